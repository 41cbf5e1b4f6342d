#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The in-memory table the programs keep all their data in: typed named
// fields, a current row, editing, a filter, named indexes and locate.
namespace toolkit::data {

// Date: a calendar date without time (the desktop module's date fields).
enum class FieldType { Integer, Float, Text, Date };

struct FieldDef
{
    QString name;
    FieldType type = FieldType::Text;
    int size = 0; // characters, text fields only; longer texts are cut on assignment
    bool required = false;

    bool operator==(const FieldDef &) const = default;
};

enum class TableState { Inactive, Browse, Edit, Insert };

class MemTable;
class BulkAppend;

// A handle on one field of a table, reading and writing the current row
// (or the row being edited). Cheap to copy; valid while the table's field
// definitions stay.
class Field
{
public:
    Field() = default;
    Field(MemTable *table, int column)
        : m_table(table)
        , m_column(column)
    {
    }

    const QString &name() const;
    FieldType type() const;
    int size() const;
    int column() const { return m_column; }

    bool isNull() const;
    // Integer: decimal digits; Float: general form with the program's decimal
    // separator; Text: as held; Date: the system's short date form; null: empty text.
    QString asString() const;
    // Integer: the value; Text: converted strictly (throws); Float: truncated; null: 0.
    std::int32_t asInteger() const;
    double asFloat() const;
    // Date: the value; Text: read in the system's short date form (throws); others and null: an invalid date.
    QDate asDate() const;
    // Integer and Float fields convert text strictly and throw toolkit::Error;
    // Text fields take the text cut to their size.
    void setAsString(const QString &value) const;
    void setAsInteger(std::int32_t value) const;
    void setAsFloat(double value) const;
    // Date fields only (others throw); an invalid date sets null.
    void setAsDate(QDate value) const;
    void clear() const; // sets null

private:
    MemTable *m_table = nullptr;
    int m_column = -1;
};

enum LocateOption { NoLocateOptions = 0, CaseInsensitive = 1 };

class MemTable : public QObject
{
    Q_OBJECT

public:
    explicit MemTable(QObject *parent = nullptr);
    ~MemTable() override;

    // --- field definitions (only while closed) ---
    void addFieldDef(const QString &name, FieldType type, int size = 0, bool required = false);
    void setFieldDefs(const QList<FieldDef> &defs);
    const QList<FieldDef> &fieldDefs() const { return m_defs; }
    int fieldCount() const { return static_cast<int>(m_defs.size()); }
    // -1 when the table has no such field.
    int fieldIndex(const QString &name) const;
    // Throws toolkit::Error("Field not found: NAME") when missing.
    Field fieldByName(const QString &name);
    Field field(int column) { return Field(this, column); }

    // --- life cycle ---
    // Opens the table (empty the first time; rows kept across close/open
    // only while the definitions stay). Needs at least one field definition.
    void open();
    void close();  // keeps definitions and rows
    bool isOpen() const { return m_open; }
    // Rows and field definitions go, indexes go, the table is closed.
    void clear();
    // Room for this many rows (a loader that knows its size avoids regrowing).
    void reserve(int rows);
    // Every row goes; the definitions, the indexes, the index field list and
    // the filter stay. The table stays open (or closed) as it was.
    void emptyTable();

    // --- cursor; every position is among the rows that pass the filter, in the current order ---
    void first();
    void last();
    void next();  // on the last row: stays there and sets eof
    void prior(); // on the first row: stays there and sets bof
    bool eof() const;
    bool bof() const;
    int recordCount() const; // rows that pass the filter
    bool isEmpty() const { return recordCount() == 0; }
    // Position of the current row in the visible order, or -1 when none.
    int recNo() const;
    // Moves to the visible row at this position (0-based); emits afterScroll.
    void moveTo(int position);

    // --- editing ---
    TableState state() const { return m_state; }
    void append(); // new empty row, in Insert state until post
    void edit();   // current row, in Edit state until post
    void post();
    void cancel();
    void deleteRecord(); // current row; the cursor stays at the same position

    // --- values of the current row (or the edit buffer) by column ---
    bool isNull(int column) const;
    std::int32_t integerAt(int column) const;
    double floatAt(int column) const;
    QString textAt(int column) const;
    // A text field's stored bytes, UTF-8, without making a QString (null and
    // other field types: empty). Valid until the table next changes.
    std::string_view textUtf8(int column) const;
    QDate dateAt(int column) const; // invalid when null or not a date field
    void setInteger(int column, std::int32_t value);
    void setFloat(int column, double value);
    void setText(int column, const QString &value); // cut to size
    // The same from well-formed UTF-8 (a text field's textUtf8() of another row or table).
    void setTextUtf8(int column, std::string_view utf8);
    void setNull(int column);
    void setDate(int column, QDate value); // date fields; an invalid date sets null
    // Convenience by name for code that reads like the forms.
    Field operator[](const QString &name) { return fieldByName(name); }

    // --- values of a visible row, without moving the cursor (for views) ---
    QVariant valueAt(int position, int column) const;
    // A text field's stored UTF-8 bytes at a visible row (empty when null,
    // out of range or not a text field). Valid until the table next changes.
    std::string_view textUtf8At(int position, int column) const;

    // --- filter: "FIELD = 123 AND FIELD2='S'" (only this grammar) ---
    // Throws toolkit::Error on any other text, naming what was not understood.
    void setFilter(const QString &filterText);
    const QString &filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool filtered() const { return m_filtered; }

    // --- indexes ---
    void setMaxIndexesCount(int count) { m_maxIndexes = count; }
    int maxIndexesCount() const { return m_maxIndexes; }
    // Ascending over the ';'-separated fields; integers and floats by value,
    // texts by UTF-16 code unit; equal keys keep their insertion order.
    void addIndex(const QString &name, const QString &fields);
    // "" selects the default (insertion) order.
    void setIndexName(const QString &name);
    const QString &indexName() const { return m_indexName; }
    QStringList indexNames() const;
    // An unnamed index over the ';'-separated fields (ascending, as addIndex),
    // made the current order in place of any named index; "" returns to the
    // default order. The table keeps it up to date until the list changes;
    // it counts against no index limit and is not among indexNames().
    void setIndexFieldNames(const QString &fields);
    const QString &indexFieldNames() const { return m_indexFieldNames; }

    // --- locate: first visible row, in the current order, whose fields equal
    // the values (whole values; CaseInsensitive for texts); moves there and
    // returns true, or stays and returns false.
    bool locate(const QString &fields, const QVariantList &values, int options = NoLocateOptions);

signals:
    // The current row changed (moves, opens, and a row appearing or going).
    void afterScroll();
    // The visible rows changed wholesale (filter, index, open, close, clear, append, delete).
    void rowsReset();
    // One visible row's values changed (post of an edit).
    void rowChanged(int position);

private:
    friend class Field;
    friend class BulkAppend;
    bool beginMove();
    struct Impl;
    std::unique_ptr<Impl> d;

    QList<FieldDef> m_defs;
    QString m_filterText;
    QString m_indexName;
    QString m_indexFieldNames;
    TableState m_state = TableState::Inactive;
    bool m_open = false;
    bool m_filtered = false;
    int m_maxIndexes = 2;
};

// Appends rows that a loader knows to be whole straight into a table's
// storage: no edit buffer, no post and no signal per row. The table must be
// open; a row being edited or inserted is posted first. Until finish() (or
// the end of the appender) the table is only written through it: the new
// rows join the indexes and the visible rows at finish(), which leaves the
// cursor where appending and posting each row would have left it (on the
// last row appended, when it passes the filter) and signals once.
//
//     BulkAppend rows(table, expectedRows);
//     for (each record) { rows.setInteger(0, ...); rows.setText(1, utf8); rows.commit(); }
//     rows.finish();
class BulkAppend
{
public:
    explicit BulkAppend(MemTable &table, int expectedRows = 0);
    ~BulkAppend(); // finishes, if finish() was not called
    BulkAppend(const BulkAppend &) = delete;
    BulkAppend &operator=(const BulkAppend &) = delete;

    // The fields of the row being built; a field not set stays null. Each
    // takes its field's own type (another throws toolkit::Error), as the
    // table's setters do; texts are cut to the field's size.
    void setInteger(int column, std::int32_t value);
    void setFloat(int column, double value);
    void setText(int column, std::string_view utf8); // well-formed UTF-8
    void setText(int column, QStringView value);
    void setDate(int column, QDate value); // an invalid date sets null
    void setNull(int column);

    // The row being built goes into the table and the next one starts, all
    // null. A required field left null throws toolkit::Error, as post does,
    // and leaves the row being built as it was.
    void commit();
    // The row being built is dropped and the next one starts, all null.
    void discard();
    // Rows committed so far.
    int count() const { return m_committed; }
    void finish();

private:
    MemTable &m_table;
    std::size_t m_firstInsertion = 0; // where its rows begin in the order of appending
    int m_committed = 0;
    bool m_finished = false;
};

} // namespace toolkit::data

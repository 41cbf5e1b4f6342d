#pragma once

#include "toolkit/core/error.h"
#include "toolkit/data/memtable.h"
#include "toolkit/xml/reader.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The desktop module's exchange tables: the bale records of one
// synchronisation run, filled from an exchange file, looked up by key and
// written back as an exchange file.
namespace sincronizador {

// The file cannot be read or is not well-formed XML. The run ends and the
// message goes to the standard error box.
class DocumentFailure : public toolkit::Error
{
public:
    using toolkit::Error::Error;
};

// A record that does not load: an attribute missing or not convertible, or a
// child of the root that is no element. The loading step fails with the
// message (shown in a plain box where the workflow says so).
class RecordFailure : public toolkit::Error
{
public:
    using toolkit::Error::Error;
};

// The exchange file could not be written; the former file stays whole.
class WriteFailure : public toolkit::Error
{
public:
    using toolkit::Error::Error;
};

// How an attribute's text becomes its field's value on loading.
enum class Reading {
    Integer, // the regional whole number, else plain decimal digits
    Number, // the regional number, else "." as decimal point and no grouping
    PointNumber, // "." as decimal point only
    Weight, // ConvertePeso
    Date, // the regional short date form only
    Text, // as it stands, cut to the field's size
};

struct FieldSpec
{
    const char *name;
    toolkit::data::FieldType type;
    int size; // text fields: characters
    Reading reading;
};

// How a key value is read from an element for a lookup.
enum class KeyReading {
    Integer, // as Reading::Integer
    Int64, // a plain whole number first, else the regional number to the nearest whole number
    FullText, // the whole attribute text, not cut to the field's size
};

struct KeySpec
{
    int field; // position in the family's fields
    KeyReading reading;
};

// What tells the shipping and the blocking tables apart.
struct Family
{
    const char *exchangeFile; // FARDOS_EMBARCADOS.xml, FARDOS_EMBLOCADOS.xml
    const char *rootElement; // written root: NOTASAIDA, EMBLOCAMENTO
    const char *recordElement; // written record: NOTA, BLOCO
    const char *keyFields; // the index while records are matched
    const char *outputOrder; // the index while the file is written
    std::span<const FieldSpec> fields; // in the order of the written attributes
    std::span<const KeySpec> key; // in the order of keyFields
    // The key field a lookup compares by value rather than as it is written
    // (the shipping order: padded or not, 9 is 9), or -1 for none.
    int comparedField;
    // The record's two statuses, marked and closed (the closed one tells
    // whether its load or block is closed); both "N" while it is open.
    std::array<int, 2> status;
};

const Family &shippingFamily();
const Family &blockingFamily();

// One record of an exchange file as the single pass reads it: a child of
// the root, an element with its attributes or any other node (which has
// none). The views are valid during the call it is handed to only.
class ExchangeRecord
{
public:
    ExchangeRecord(bool element, std::span<const toolkit::xml::ReadAttribute> attributes)
        : m_element(element)
        , m_attributes(attributes)
    {
    }
    bool isElement() const { return m_element; }
    std::span<const toolkit::xml::ReadAttribute> attributes() const { return m_attributes; }

private:
    bool m_element;
    std::span<const toolkit::xml::ReadAttribute> m_attributes;
};

// A record of a file kept beyond the pass that read it: its attributes'
// names and values one after the other.
class KeptRecord
{
public:
    explicit KeptRecord(const ExchangeRecord &record);
    // The record again, its views into this object and into `attributes`.
    ExchangeRecord view(std::vector<toolkit::xml::ReadAttribute> &attributes) const;

private:
    bool m_element;
    std::string m_bytes;
    std::vector<std::pair<std::size_t, std::size_t>> m_sizes;
};

// Reads an exchange file in one strict pass and hands each record to `each`
// in file order as it is read; white space between records is none. Throws
// DocumentFailure when the file cannot be read or is not well-formed XML,
// also when a record failed before the fault was reached (a document's
// failure wins over any record's). Otherwise the first exception `each`
// threw ends the reading of records: no record after it is handed over,
// and it is rethrown once the pass has shown the rest to be well-formed.
void forEachRecord(const QString &path, const std::function<void(const ExchangeRecord &)> &each);

// The attribute of a record by its exact name; data() == nullptr when the
// element lacks it. A record that is no element throws RecordFailure
// ("Attributes are not supported on this node type").
std::string_view recordAttribute(const ExchangeRecord &record, std::string_view name);

// The four tables of the main window and the procedures on them. The main
// window holds one; every procedure runs on its thread and reports failures
// by the exceptions above (any other toolkit::Error is a fault of the caller,
// such as a table of another kind).
class TabelasSincronizacao final
{
public:
    // regional: the user's number and short date formats (the system locale,
    // from LC_ALL, LC_NUMERIC, LC_TIME and LANG, unless given).
    explicit TabelasSincronizacao(const QLocale &regional = QLocale::system());
    ~TabelasSincronizacao();
    TabelasSincronizacao(const TabelasSincronizacao &) = delete;
    TabelasSincronizacao &operator=(const TabelasSincronizacao &) = delete;

    toolkit::data::MemTable cdsFardosEmbarcados; // shipping main table
    toolkit::data::MemTable cdsFardosEmbTemp; // shipping return table
    toolkit::data::MemTable cdsFardosEmblocados; // blocking main table
    toolkit::data::MemTable cdsFardosEmblocTemp; // blocking return table

    // Throws toolkit::Error for a table that is none of the four.
    const Family &familyOf(const toolkit::data::MemTable &table) const;
    const QLocale &regional() const { return m_regional; }

    // Open and empty, with its fields; its index field list stays.
    void PreparaTabela(toolkit::data::MemTable &table);
    // Appends one record per record of the file, in one strict pass.
    // DocumentFailure with no record of the file kept; RecordFailure at the
    // first record that does not load (the records before it stay, it does
    // not).
    // With `collapsed` (a handheld's file), two records whose keys are equal
    // as a lookup compares them but are written differently (the shipping
    // order with and without its blanks) are kept once: the one whose
    // statuses are not both "N", else the first. What was dropped is added
    // to `collapsed`, one line for the run's log each.
    void CarregaArquivo(toolkit::data::MemTable &table, const QString &path, QStringList *collapsed = nullptr);
    // Appends and posts one record from all attributes of the element.
    // RecordFailure leaves the appended record unposted (in insert state).
    void AnexaRegistro(toolkit::data::MemTable &table, const ExchangeRecord &element);
    // Whether the table holds a record with the element's key; if so it is the
    // current record (the first in key order). The table's index field list
    // must be its key field list (the lookup is served from that index). The
    // shipping order is compared as a whole number when both sides are one,
    // else as text without its leading and trailing blanks.
    // RecordFailure for a missing or unconvertible key attribute.
    bool LocalizaRegistro(toolkit::data::MemTable &table, const ExchangeRecord &element);
    // The key a lookup compares, as bytes: two records give the same bytes
    // exactly when LocalizaRegistro takes them for one key. RecordFailure for
    // a missing or unconvertible key attribute.
    QByteArray ChaveComparada(const toolkit::data::MemTable &table, const ExchangeRecord &record);
    // The same bytes for the table's current record, as the lookups read it
    // from the table; empty when a key field is null (no lookup finds it).
    QByteArray ChaveComparada(const toolkit::data::MemTable &table) const;
    // Every record, in the table's current order, as an exchange file in the
    // desktop layout; the former file is replaced only by the complete new
    // one. Throws WriteFailure. Afterwards the current record is the last.
    void GravaArquivo(toolkit::data::MemTable &table, const QString &path);
    // The weight of a text: blank gives 0, the first "," becomes "."; a text
    // that is still no number gives 0.
    static double ConvertePeso(QStringView text);
    static double ConvertePeso(std::string_view utf8);

    // Fields of the table's family by name, for AtribuiCampos (resolved once
    // per run, not per record). Throws toolkit::Error for an unknown name.
    std::vector<int> SelecionaCampos(const toolkit::data::MemTable &table, const QStringList &names) const;
    // Sets the selected fields of the record being edited or appended from the
    // element's attributes of the same names, with the conversions of loading
    // (the export's refresh of open records, the import's status fields).
    // RecordFailure as AnexaRegistro.
    void AtribuiCampos(toolkit::data::MemTable &table, const ExchangeRecord &element, const std::vector<int> &fields);

    // The export's merge of the exchange folder's file into the table of the
    // handheld's records, indexed by its key field list: each record whose
    // closed field is exactly "N" is added when the table lacks its key and
    // refreshes the found record (the refreshed fields) when that record's
    // two statuses are both "N"; other found records stay as they are.
    // DocumentFailure when the file does not parse; any other failure
    // (RecordFailure, a field not found) ends the merge at that record.
    void Agrupa(toolkit::data::MemTable &table, const QString &path, const QStringList &refreshedFields);
    // The import's split of the handheld's file: a record whose closed field
    // is exactly "S" gives its two statuses to its match in the main table
    // (indexed by its key field list; none: it is dropped), any other is
    // appended to the return table. Pairs are kept once as CarregaArquivo
    // keeps them; the lines for the log of what was dropped are returned.
    // DocumentFailure when the file does not parse; RecordFailure at the
    // first record that does not load.
    QStringList Separa(toolkit::data::MemTable &main, toolkit::data::MemTable &back, const QString &path);

private:
    struct Reader;
    struct Matches;
    Reader &readerOf(const toolkit::data::MemTable &table);
    void assign(toolkit::data::MemTable &table, Reader &reader, const std::vector<int> &fields);
    bool locate(toolkit::data::MemTable &table, Reader &reader, bool byKeyIndex);
    Matches &matchesOf(const toolkit::data::MemTable &table);
    void noteAppended(toolkit::data::MemTable &table);
    void appendRead(toolkit::data::MemTable &table, Reader &reader);

    QLocale m_regional;
    std::unique_ptr<Reader> m_shipping;
    std::unique_ptr<Reader> m_blocking;
    // Each table's keys in their compared form, built again after any change
    // the procedures here do not follow themselves.
    std::array<std::unique_ptr<Matches>, 4> m_matches;
};

} // namespace sincronizador

/*
 * Shows the rows a table lets through its filter, in its current order, as a read-only Qt model.
 * The row count the views see is cached and refreshed only by reset(), which runs on the table's
 * rowsReset signal or when the table is destroyed; rowChanged repaints one row in place. For each
 * cell, data() maps the grid column to a table column through a lazily built lookup, reads the
 * value with valueAt, and formats it by field type, or turns it into a check state for check-box
 * columns.
 */
#include "toolkit/data/tablemodel.h"

#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"

#include <QLocale>

#include <utility>

namespace toolkit::data {

namespace {

// Only this exact displayFormat text selects one-decimal output; any other format, empty included,
// falls back to the general form.
const QString OneDecimalFormat = QStringLiteral("0.0");
// Only this text ticks a check-box cell; any other value, null included, shows unticked.
const QString Ticked = QStringLiteral("S");
// Must match GridColumn's default cellAlignment, since data() compares against it to decide
// whether number columns go right-aligned.
constexpr Qt::Alignment DefaultCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

TableModel::TableModel(MemTable *table, QList<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
    , m_columns(std::move(columns))
{
    // With no table the model has zero rows and connects to nothing.
    if (!m_table)
        return;
    m_rowCount = m_table->recordCount();
    connect(m_table, &MemTable::rowsReset, this, &TableModel::reset);
    connect(m_table, &MemTable::rowChanged, this, &TableModel::rowChanged);
    // A form may free its table before its grid; the grid then shows nothing rather than freed rows.
    connect(m_table, &QObject::destroyed, this, [this] {
        // Clearing the pointer first makes the reset report zero rows and every later data() call
        // return nothing.
        m_table = nullptr;
        reset();
    });
}

void TableModel::reset()
{
    // The new count is taken between begin and end so attached views rebuild from it; clearing
    // m_resolved makes the next lookup reread field positions, which may have changed.
    beginResetModel();
    m_rowCount = m_table ? m_table->recordCount() : 0;
    m_resolved = false;
    endResetModel();
}

void TableModel::rowChanged(int position)
{
    // A position at or past the count the views know would make an invalid index, and with no
    // columns the last column would be -1.
    if (position < 0 || position >= m_rowCount || m_columns.isEmpty())
        return;
    emit dataChanged(index(position, 0), index(position, columnCount() - 1));
}

int TableModel::fieldColumn(int column) const
{
    // Example: grid columns CODE and NAME over a table whose fields are NAME, CODE resolve to [1,
    // 0]; an unknown field gives -1, shown as an empty cell.
    if (!m_resolved) {
        m_fieldColumns.clear();
        for (const GridColumn &c : m_columns)
            m_fieldColumns.append(m_table ? m_table->fieldIndex(c.field) : -1);
        m_resolved = true;
    }
    return m_fieldColumns.at(column);
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes from another model or outside the current row and column counts.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_table)
        return {};
    const GridColumn &column = m_columns.at(index.column());
    const int field = fieldColumn(index.column());
    if (field < 0)
        return {};
    const FieldType type = m_table->fieldDefs().at(field).type;

    switch (role) {
    case Qt::DisplayRole: {
        if (column.checkBox)
            return {};
        const QVariant value = m_table->valueAt(index.row(), field);
        // Null shows as empty text for every type, not 0 or an invalid date.
        if (value.isNull())
            return QString();
        switch (type) {
        case FieldType::Integer:
            return QString::number(value.toInt());
        case FieldType::Float: {
            const QChar separator = text::formatSettings().decimalSeparator;
            return column.displayFormat == OneDecimalFormat ? text::formatOneDecimal(value.toDouble(), separator)
                                                            : text::formatGeneral(value.toDouble(), separator);
        }
        case FieldType::Text:
            return value.toString();
        case FieldType::Date:
            return QLocale::system().toString(value.toDate(), QLocale::ShortFormat);
        }
        return {};
    }
    case Qt::CheckStateRole:
        if (!column.checkBox)
            return {};
        return m_table->valueAt(index.row(), field).toString() == Ticked ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        // Alignments go out as plain ints, the form every view and delegate of Qt 6 reads.
        if (column.checkBox)
            return int(Qt::AlignCenter);
        // A number column left at the default alignment reads its digits right-aligned, as grids show numbers.
        if (column.cellAlignment == DefaultCellAlignment && type != FieldType::Text)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(column.cellAlignment);
    default:
        return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const GridColumn &column = m_columns.at(section);
    switch (role) {
    case Qt::DisplayRole:
        return column.title;
    case Qt::TextAlignmentRole:
        return int(column.titleAlignment);
    default:
        return {};
    }
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    // Read-only: rows change only through the forms' own handlers, never by editing in the grid.
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsEditable, views never open an editor on a cell.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace toolkit::data

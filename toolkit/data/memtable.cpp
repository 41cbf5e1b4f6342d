#include "toolkit/data/memtable.h"

#include "toolkit/core/error.h"
#include "toolkit/data/filter.h"
#include "toolkit/text/convert.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace toolkit::data {

namespace {

const QString &emptyText()
{
    static const QString empty;
    return empty;
}

// Cuts a text to n characters, counting a surrogate pair as one character.
QString cutToChars(const QString &value, int n)
{
    if (n <= 0 || value.size() <= n)
        return value;
    qsizetype units = 0;
    int chars = 0;
    while (units < value.size() && chars < n) {
        units += (value[units].isHighSurrogate() && units + 1 < value.size() && value[units + 1].isLowSurrogate()) ? 2
                                                                                                                   : 1;
        ++chars;
    }
    return units >= value.size() ? value : value.left(units);
}

QString typeName(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
        return QStringLiteral("integer");
    case FieldType::Float:
        return QStringLiteral("float");
    case FieldType::Text:
        return QStringLiteral("text");
    case FieldType::Date:
        return QStringLiteral("date");
    }
    return {};
}

// Dates are held as their Julian day number, in the whole-number storage.
bool holdsInts(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::Date;
}

[[noreturn]] void notADate(const QString &field)
{
    throw Error(QStringLiteral("O campo %1 não é uma data.").arg(field));
}

} // namespace

struct MemTable::Impl
{
    struct Column
    {
        FieldType type = FieldType::Text;
        int size = 0;
        std::vector<std::int32_t> ints; // integers, and dates as Julian days
        std::vector<double> floats;
        std::vector<QString> texts;
        std::vector<std::uint8_t> nulls; // 1 = null
    };

    struct Cell
    {
        std::int32_t i = 0;
        double f = 0;
        QString s;
        bool null = true;
    };

    struct Index
    {
        QString name;
        QList<int> columns;
        std::vector<int> order;
        bool fieldList = false; // the unnamed index of setIndexFieldNames
    };

    // A value in one column's own type, for the filter's terms and the
    // keys of a locate alike.
    struct Condition
    {
        int column = -1;
        bool null = false;
        std::int64_t i = 0;
        double f = 0;
        QString s;
    };

    std::vector<Column> columns;
    std::vector<int> insertion; // live rows in the order they were appended
    std::size_t rowSlots = 0; // rows ever stored since the last compaction
    std::vector<Index> indexes;
    int currentIndex = -1;

    // The visible rows: either a range of the current order (no filter, or a
    // filter on a prefix of the current index) or a materialised list.
    bool rangeView = true;
    std::size_t rangeBegin = 0;
    std::size_t rangeEnd = 0;
    std::vector<int> viewRows;
    int prefixColumns = 0; // index columns the range fixes (locate may use the next ones)

    bool filterActive = false;
    std::vector<Condition> terms;

    int pos = -1;
    bool eof = true;
    bool bof = true;

    std::vector<Cell> buffer;
    int editRow = -1; // row in edit; -1 while inserting

    const std::vector<int> &order() const
    {
        return currentIndex >= 0 ? indexes[static_cast<std::size_t>(currentIndex)].order : insertion;
    }

    int count() const
    {
        return rangeView ? static_cast<int>(rangeEnd - rangeBegin) : static_cast<int>(viewRows.size());
    }

    int rowAt(int p) const
    {
        return rangeView ? order()[rangeBegin + static_cast<std::size_t>(p)] : viewRows[static_cast<std::size_t>(p)];
    }

    int currentRow() const { return (pos >= 0 && pos < count()) ? rowAt(pos) : -1; }

    bool isNull(int row, int col) const { return columns[col].nulls[static_cast<std::size_t>(row)] != 0; }

    // Orders two rows by the given columns: nulls first, numbers by value,
    // texts by UTF-16 code unit. Returns <0, 0, >0.
    int compareRows(int a, int b, const QList<int> &cols, int from = 0, int to = -1) const
    {
        if (to < 0)
            to = static_cast<int>(cols.size());
        for (int k = from; k < to; ++k) {
            const Column &c = columns[cols[k]];
            const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
            const bool na = c.nulls[ua] != 0, nb = c.nulls[ub] != 0;
            if (na || nb) {
                if (na != nb)
                    return na ? -1 : 1;
                continue;
            }
            int r = 0;
            switch (c.type) {
            case FieldType::Integer:
            case FieldType::Date:
                r = c.ints[ua] < c.ints[ub] ? -1 : (c.ints[ua] > c.ints[ub] ? 1 : 0);
                break;
            case FieldType::Float:
                r = c.floats[ua] < c.floats[ub] ? -1 : (c.floats[ua] > c.floats[ub] ? 1 : 0);
                break;
            case FieldType::Text:
                r = QStringView(c.texts[ua]).compare(QStringView(c.texts[ub]), Qt::CaseSensitive);
                break;
            }
            if (r != 0)
                return r;
        }
        return 0;
    }

    void sortIndex(Index &ix) const
    {
        ix.order = insertion;
        const auto less = [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; };
        // Exchange files usually arrive in index order already: a linear check
        // saves the sort.
        if (!std::is_sorted(ix.order.begin(), ix.order.end(), less))
            std::stable_sort(ix.order.begin(), ix.order.end(), less);
    }

    void insertIntoIndexes(int row)
    {
        for (Index &ix : indexes) {
            const auto it = std::upper_bound(
                ix.order.begin(), ix.order.end(), row, [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; });
            ix.order.insert(it, row);
        }
    }

    void removeFromOrders(int row)
    {
        insertion.erase(std::find(insertion.begin(), insertion.end(), row));
        for (Index &ix : indexes)
            ix.order.erase(std::find(ix.order.begin(), ix.order.end(), row));
    }

    // A cell against a value of its column's type: nulls first, numbers by
    // value, texts by UTF-16 code unit (or ignoring case).
    int compareCell(int row, const Condition &v, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        const Column &c = columns[v.column];
        const auto r = static_cast<std::size_t>(row);
        const bool null = c.nulls[r] != 0;
        if (null || v.null)
            return null == v.null ? 0 : (null ? -1 : 1);
        switch (c.type) {
        case FieldType::Integer:
        case FieldType::Date:
            return c.ints[r] < v.i ? -1 : (c.ints[r] > v.i ? 1 : 0);
        case FieldType::Float:
            return c.floats[r] < v.f ? -1 : (c.floats[r] > v.f ? 1 : 0);
        case FieldType::Text:
            return QStringView(c.texts[r]).compare(QStringView(v.s), cs);
        }
        return 0;
    }

    // A row against the conditions on the index's columns [from, to), in
    // index order; each column's condition is found among conditions.
    int compareOnIndex(int row, const Index &ix, int from, int to, const std::vector<Condition> &conditions) const
    {
        for (int k = from; k < to; ++k) {
            const int col = ix.columns[k];
            const Condition &v = *std::find_if(
                conditions.begin(), conditions.end(), [&](const Condition &x) { return x.column == col; });
            if (const int cmp = compareCell(row, v))
                return cmp;
        }
        return 0;
    }

    bool passes(int row) const
    {
        if (!filterActive)
            return true;
        for (const Condition &t : terms)
            if (compareCell(row, t) != 0)
                return false;
        return true;
    }

    // How many leading columns of the current index the filter fixes by
    // equality (0 when it cannot be served by a range of the index).
    int filterPrefix() const
    {
        if (currentIndex < 0)
            return 0;
        const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
        if (static_cast<int>(terms.size()) > ix.columns.size())
            return 0;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            const int col = ix.columns[static_cast<int>(k)];
            if (std::none_of(terms.begin(), terms.end(), [&](const Condition &t) { return t.column == col; }))
                return 0;
        }
        for (std::size_t a = 0; a < terms.size(); ++a)
            for (std::size_t b = a + 1; b < terms.size(); ++b)
                if (terms[a].column == terms[b].column)
                    return 0;
        return static_cast<int>(terms.size());
    }

    void rebuildView()
    {
        const std::vector<int> &ord = order();
        prefixColumns = 0;
        if (!filterActive) {
            rangeView = true;
            rangeBegin = 0;
            rangeEnd = ord.size();
            viewRows.clear();
            return;
        }
        const int prefix = filterPrefix();
        if (prefix > 0) {
            const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
            const auto lo = std::partition_point(
                ord.begin(), ord.end(), [&](int row) { return compareOnIndex(row, ix, 0, prefix, terms) < 0; });
            const auto hi = std::partition_point(
                lo, ord.end(), [&](int row) { return compareOnIndex(row, ix, 0, prefix, terms) == 0; });
            rangeView = true;
            rangeBegin = static_cast<std::size_t>(lo - ord.begin());
            rangeEnd = static_cast<std::size_t>(hi - ord.begin());
            prefixColumns = prefix;
            viewRows.clear();
            return;
        }
        rangeView = false;
        viewRows.clear();
        for (int row : ord)
            if (passes(row))
                viewRows.push_back(row);
    }

    // Where a row stands in the current order, found without a scan of the
    // whole table (appends during a load must stay cheap).
    std::ptrdiff_t orderPosition(int row) const
    {
        const std::vector<int> &ord = order();
        if (currentIndex < 0) {
            if (!ord.empty() && ord.back() == row)
                return static_cast<std::ptrdiff_t>(ord.size()) - 1;
            const auto it = std::find(ord.begin(), ord.end(), row);
            return it == ord.end() ? -1 : it - ord.begin();
        }
        const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
        auto it = std::lower_bound(
            ord.begin(), ord.end(), row, [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; });
        for (; it != ord.end() && compareRows(*it, row, ix.columns) == 0; ++it)
            if (*it == row)
                return it - ord.begin();
        return -1;
    }

    int positionOf(int row) const
    {
        if (rangeView) {
            const std::ptrdiff_t p = orderPosition(row);
            if (p < static_cast<std::ptrdiff_t>(rangeBegin) || p >= static_cast<std::ptrdiff_t>(rangeEnd))
                return -1;
            return static_cast<int>(p - static_cast<std::ptrdiff_t>(rangeBegin));
        }
        const auto it = std::find(viewRows.begin(), viewRows.end(), row);
        return it == viewRows.end() ? -1 : static_cast<int>(it - viewRows.begin());
    }

    void loadBuffer(int row)
    {
        buffer.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            Cell &cell = buffer[c];
            const Column &col = columns[c];
            if (row < 0 || col.nulls[static_cast<std::size_t>(row)]) {
                cell = Cell {};
                continue;
            }
            const auto r = static_cast<std::size_t>(row);
            cell.null = false;
            cell.i = holdsInts(col.type) ? col.ints[r] : 0;
            cell.f = col.type == FieldType::Float ? col.floats[r] : 0;
            cell.s = col.type == FieldType::Text ? col.texts[r] : QString();
        }
    }

    void compactIfEmpty()
    {
        if (!insertion.empty())
            return;
        for (Column &c : columns) {
            c.ints.clear();
            c.floats.clear();
            c.texts.clear();
            c.nulls.clear();
        }
        for (Index &ix : indexes)
            ix.order.clear();
        rowSlots = 0;
    }
};

// ---------------------------------------------------------------- Field

const QString &Field::name() const
{
    return m_table->m_defs[m_column].name;
}

FieldType Field::type() const
{
    return m_table->m_defs[m_column].type;
}

int Field::size() const
{
    return m_table->m_defs[m_column].size;
}

bool Field::isNull() const
{
    return m_table->isNull(m_column);
}

QString Field::asString() const
{
    if (isNull())
        return {};
    switch (type()) {
    case FieldType::Integer:
        return QString::number(m_table->integerAt(m_column));
    case FieldType::Float:
        return text::formatGeneral(m_table->floatAt(m_column), text::formatSettings().decimalSeparator);
    case FieldType::Text:
        return m_table->textAt(m_column);
    case FieldType::Date:
        return QLocale::system().toString(m_table->dateAt(m_column), QLocale::ShortFormat);
    }
    return {};
}

std::int32_t Field::asInteger() const
{
    if (isNull())
        return 0;
    switch (type()) {
    case FieldType::Integer:
        return m_table->integerAt(m_column);
    case FieldType::Float:
        return static_cast<std::int32_t>(std::lround(m_table->floatAt(m_column)));
    case FieldType::Text:
        return text::strToInt(QStringView(m_table->textAt(m_column)));
    case FieldType::Date:
        return m_table->integerAt(m_column);
    }
    return 0;
}

double Field::asFloat() const
{
    if (isNull())
        return 0;
    switch (type()) {
    case FieldType::Integer:
        return m_table->integerAt(m_column);
    case FieldType::Float:
        return m_table->floatAt(m_column);
    case FieldType::Text: {
        QString t = m_table->textAt(m_column);
        t.replace(text::formatSettings().decimalSeparator, QLatin1Char('.'));
        return text::strToFloat(t);
    }
    case FieldType::Date:
        return m_table->integerAt(m_column);
    }
    return 0;
}

QDate Field::asDate() const
{
    if (isNull())
        return {};
    switch (type()) {
    case FieldType::Date:
        return m_table->dateAt(m_column);
    case FieldType::Text: {
        const QDate date = QLocale::system().toDate(m_table->textAt(m_column), QLocale::ShortFormat);
        if (!date.isValid())
            throw Error(QStringLiteral("\"%1\" is an invalid date").arg(m_table->textAt(m_column)));
        return date;
    }
    case FieldType::Integer:
    case FieldType::Float:
        break;
    }
    return {};
}

void Field::setAsDate(QDate value) const
{
    m_table->setDate(m_column, value);
}

void Field::setAsString(const QString &value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, text::strToInt(QStringView(value)));
        return;
    case FieldType::Float: {
        QString t = value;
        t.replace(text::formatSettings().decimalSeparator, QLatin1Char('.'));
        m_table->setFloat(m_column, text::strToFloat(t));
        return;
    }
    case FieldType::Text:
        m_table->setText(m_column, value);
        return;
    case FieldType::Date: {
        const QDate date = QLocale::system().toDate(value, QLocale::ShortFormat);
        if (!date.isValid())
            throw Error(QStringLiteral("\"%1\" is an invalid date").arg(value));
        m_table->setDate(m_column, date);
        return;
    }
    }
}

void Field::setAsInteger(std::int32_t value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, value);
        return;
    case FieldType::Float:
        m_table->setFloat(m_column, value);
        return;
    case FieldType::Text:
        m_table->setText(m_column, QString::number(value));
        return;
    case FieldType::Date:
        notADate(name());
    }
}

void Field::setAsFloat(double value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, static_cast<std::int32_t>(std::lround(value)));
        return;
    case FieldType::Float:
        m_table->setFloat(m_column, value);
        return;
    case FieldType::Text:
        m_table->setText(m_column, text::formatGeneral(value, text::formatSettings().decimalSeparator));
        return;
    case FieldType::Date:
        notADate(name());
    }
}

void Field::clear() const
{
    m_table->setNull(m_column);
}

// ---------------------------------------------------------------- MemTable

MemTable::MemTable(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
}

MemTable::~MemTable() = default;

void MemTable::addFieldDef(const QString &name, FieldType type, int size, bool required)
{
    if (m_open)
        throw Error(QStringLiteral("Não é possível definir campos com a tabela aberta (%1).").arg(name));
    if (fieldIndex(name) >= 0)
        throw Error(QStringLiteral("Campo duplicado: %1").arg(name));
    m_defs.append(FieldDef { name, type, type == FieldType::Text ? size : 0, required });
}

void MemTable::setFieldDefs(const QList<FieldDef> &defs)
{
    if (m_open)
        throw Error(QStringLiteral("Não é possível definir campos com a tabela aberta."));
    m_defs.clear();
    d->columns.clear();
    for (const FieldDef &f : defs)
        addFieldDef(f.name, f.type, f.size, f.required);
}

int MemTable::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Field MemTable::fieldByName(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field not found: %1").arg(name));
    return Field(this, i);
}

void MemTable::open()
{
    if (m_open)
        return;
    if (m_defs.isEmpty())
        throw Error(QStringLiteral("A tabela não tem campos definidos."));
    // The storage follows the definitions; rows survive a close/open only
    // while they stay the same.
    const bool sameShape = d->columns.size() == static_cast<std::size_t>(m_defs.size())
        && std::equal(d->columns.begin(), d->columns.end(), m_defs.begin(),
            [](const Impl::Column &c, const FieldDef &f) { return c.type == f.type && c.size == f.size; });
    if (!sameShape) {
        d->columns.clear();
        d->insertion.clear();
        d->indexes.clear();
        d->currentIndex = -1;
        m_indexName.clear();
        m_indexFieldNames.clear();
        d->rowSlots = 0;
        for (const FieldDef &f : m_defs) {
            Impl::Column c;
            c.type = f.type;
            c.size = f.size;
            d->columns.push_back(std::move(c));
        }
    }
    m_open = true;
    m_state = TableState::Browse;
    // Compiles the filter now that the fields exist, builds the view and goes to the first row.
    setFiltered(m_filtered);
}

void MemTable::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_state = TableState::Inactive;
    d->pos = -1;
    d->eof = d->bof = true;
    d->rangeView = true;
    d->rangeBegin = d->rangeEnd = 0;
    d->viewRows.clear();
    emit rowsReset();
}

void MemTable::clear()
{
    close();
    m_defs.clear();
    d = std::make_unique<Impl>();
    m_indexName.clear();
    m_indexFieldNames.clear();
    emit rowsReset();
}

void MemTable::reserve(int rows)
{
    const auto n = static_cast<std::size_t>(std::max(rows, 0));
    for (Impl::Column &c : d->columns) {
        c.nulls.reserve(n);
        if (holdsInts(c.type))
            c.ints.reserve(n);
        else if (c.type == FieldType::Float)
            c.floats.reserve(n);
        else
            c.texts.reserve(n);
    }
    d->insertion.reserve(n);
}

bool MemTable::beginMove()
{
    // A move starts from a posted row; a closed table does not move.
    if (!m_open)
        return false;
    if (m_state != TableState::Browse)
        post();
    return true;
}

void MemTable::first()
{
    if (!beginMove())
        return;
    d->pos = d->count() > 0 ? 0 : -1;
    d->bof = true;
    d->eof = d->count() == 0;
    emit afterScroll();
}

void MemTable::last()
{
    if (!beginMove())
        return;
    d->pos = d->count() - 1;
    d->bof = d->count() == 0;
    d->eof = true;
    emit afterScroll();
}

void MemTable::next()
{
    if (!beginMove())
        return;
    if (d->pos + 1 < d->count()) {
        ++d->pos;
        d->bof = false;
        d->eof = false;
        emit afterScroll();
    } else {
        d->eof = true;
    }
}

void MemTable::prior()
{
    if (!beginMove())
        return;
    if (d->pos > 0) {
        --d->pos;
        d->bof = false;
        d->eof = false;
        emit afterScroll();
    } else {
        d->bof = true;
    }
}

bool MemTable::eof() const
{
    return !m_open || d->eof;
}

bool MemTable::bof() const
{
    return !m_open || d->bof;
}

int MemTable::recordCount() const
{
    return m_open ? d->count() : 0;
}

int MemTable::recNo() const
{
    return m_open ? d->pos : -1;
}

void MemTable::moveTo(int position)
{
    if (!m_open || d->count() == 0)
        return;
    if (m_state != TableState::Browse)
        post();
    d->pos = std::clamp(position, 0, d->count() - 1);
    d->eof = false;
    d->bof = false;
    emit afterScroll();
}

void MemTable::append()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state != TableState::Browse)
        post();
    d->loadBuffer(-1);
    d->editRow = -1;
    m_state = TableState::Insert;
}

void MemTable::edit()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state == TableState::Edit)
        return;
    if (m_state == TableState::Insert)
        post();
    const int row = d->currentRow();
    if (row < 0)
        throw Error(QStringLiteral("Não há registro para editar."));
    d->loadBuffer(row);
    d->editRow = row;
    m_state = TableState::Edit;
}

void MemTable::post()
{
    if (m_state == TableState::Browse || m_state == TableState::Inactive)
        return;
    for (int c = 0; c < m_defs.size(); ++c)
        if (m_defs[c].required && d->buffer[static_cast<std::size_t>(c)].null)
            throw Error(QStringLiteral("Field %1 is required").arg(m_defs[c].name));

    const bool inserting = m_state == TableState::Insert;
    int row = d->editRow;
    bool keyChanged = inserting;
    bool filterChanged = inserting;
    if (inserting) {
        row = static_cast<int>(d->rowSlots++);
        for (Impl::Column &col : d->columns) {
            col.nulls.push_back(1);
            if (holdsInts(col.type))
                col.ints.push_back(0);
            else if (col.type == FieldType::Float)
                col.floats.push_back(0);
            else
                col.texts.emplace_back();
        }
    }
    const auto r = static_cast<std::size_t>(row);
    for (std::size_t c = 0; c < d->columns.size(); ++c) {
        Impl::Column &col = d->columns[c];
        const Impl::Cell &cell = d->buffer[c];
        bool changed = false;
        const bool wasNull = col.nulls[r] != 0;
        if (cell.null) {
            changed = !wasNull;
            col.nulls[r] = 1;
            if (col.type == FieldType::Text)
                col.texts[r] = QString();
        } else {
            switch (col.type) {
            case FieldType::Integer:
            case FieldType::Date:
                changed = wasNull || col.ints[r] != cell.i;
                col.ints[r] = cell.i;
                break;
            case FieldType::Float:
                changed = wasNull || col.floats[r] != cell.f;
                col.floats[r] = cell.f;
                break;
            case FieldType::Text:
                changed = wasNull || col.texts[r] != cell.s;
                // Runs of equal texts (a block's producer, the flags) share one copy.
                if (inserting && r > 0 && col.nulls[r - 1] == 0 && col.texts[r - 1] == cell.s)
                    col.texts[r] = col.texts[r - 1];
                else
                    col.texts[r] = cell.s;
                break;
            }
            col.nulls[r] = 0;
        }
        if (changed && !inserting) {
            for (const Impl::Index &ix : d->indexes)
                if (ix.columns.contains(static_cast<int>(c)))
                    keyChanged = true;
            for (const Impl::Condition &t : d->terms)
                if (t.column == static_cast<int>(c))
                    filterChanged = true;
        }
    }
    m_state = TableState::Browse;
    d->buffer.clear();
    d->editRow = -1;

    if (inserting) {
        d->insertion.push_back(row);
        d->insertIntoIndexes(row);
    } else if (keyChanged) {
        for (Impl::Index &ix : d->indexes) {
            ix.order.erase(std::find(ix.order.begin(), ix.order.end(), row));
            const auto it = std::upper_bound(ix.order.begin(), ix.order.end(), row,
                [&](int a, int b) { return d->compareRows(a, b, ix.columns) < 0; });
            ix.order.insert(it, row);
        }
    }

    if (!keyChanged && !filterChanged) {
        emit rowChanged(d->pos);
        return;
    }
    const int oldPos = d->pos;
    d->rebuildView();
    const int p = d->positionOf(row);
    if (p >= 0) {
        d->pos = p;
    } else {
        // The row no longer passes the filter: the cursor stays where it was.
        d->pos = std::min(oldPos, d->count() - 1);
    }
    d->eof = d->count() == 0;
    d->bof = d->count() == 0;
    emit rowsReset();
    if (inserting || d->pos != oldPos || p < 0)
        emit afterScroll();
}

void MemTable::cancel()
{
    if (m_state == TableState::Edit || m_state == TableState::Insert) {
        m_state = TableState::Browse;
        d->buffer.clear();
        d->editRow = -1;
    }
}

void MemTable::deleteRecord()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state == TableState::Insert) {
        cancel();
        return;
    }
    cancel();
    const int row = d->currentRow();
    if (row < 0)
        throw Error(QStringLiteral("Não há registro para apagar."));
    const int oldPos = d->pos;
    d->removeFromOrders(row);
    d->compactIfEmpty();
    d->rebuildView();
    d->pos = std::min(oldPos, d->count() - 1);
    d->eof = d->count() == 0;
    d->bof = d->count() == 0;
    emit rowsReset();
    emit afterScroll();
}

bool MemTable::isNull(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].null;
    const int row = m_open ? d->currentRow() : -1;
    return row < 0 || d->isNull(row, column);
}

std::int32_t MemTable::integerAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].i;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Integer)
        return 0;
    return d->columns[column].ints[static_cast<std::size_t>(row)];
}

double MemTable::floatAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].f;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Float)
        return 0;
    return d->columns[column].floats[static_cast<std::size_t>(row)];
}

const QString &MemTable::textAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].s;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Text)
        return emptyText();
    return d->columns[column].texts[static_cast<std::size_t>(row)];
}

QDate MemTable::dateAt(int column) const
{
    if (m_defs[column].type != FieldType::Date)
        return {};
    if (m_state == TableState::Edit || m_state == TableState::Insert) {
        const auto &cell = d->buffer[static_cast<std::size_t>(column)];
        return cell.null ? QDate() : QDate::fromJulianDay(cell.i);
    }
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->isNull(row, column))
        return {};
    return QDate::fromJulianDay(d->columns[column].ints[static_cast<std::size_t>(row)]);
}

namespace {
[[noreturn]] void notEditing(const QString &field)
{
    throw Error(QStringLiteral("Dataset not in edit or insert mode (field %1)").arg(field));
}
} // namespace

void MemTable::setInteger(int column, std::int32_t value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Integer) {
        Field(this, column).setAsInteger(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.i = value;
    cell.null = false;
}

void MemTable::setFloat(int column, double value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Float) {
        Field(this, column).setAsFloat(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.f = value;
    cell.null = false;
}

void MemTable::setText(int column, const QString &value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Text) {
        Field(this, column).setAsString(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.s = cutToChars(value, m_defs[column].size);
    cell.null = false;
}

void MemTable::setDate(int column, QDate value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Date)
        notADate(m_defs[column].name);
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    if (!value.isValid()) {
        cell = Impl::Cell {};
        return;
    }
    cell.i = static_cast<std::int32_t>(value.toJulianDay());
    cell.null = false;
}

void MemTable::setNull(int column)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    d->buffer[static_cast<std::size_t>(column)] = Impl::Cell {};
}

QVariant MemTable::valueAt(int position, int column) const
{
    if (!m_open || position < 0 || position >= d->count() || column < 0 || column >= m_defs.size())
        return {};
    const int row = d->rowAt(position);
    const Impl::Column &c = d->columns[column];
    const auto r = static_cast<std::size_t>(row);
    if (c.nulls[r])
        return {};
    switch (c.type) {
    case FieldType::Integer:
        return QVariant(c.ints[r]);
    case FieldType::Float:
        return QVariant(c.floats[r]);
    case FieldType::Text:
        return QVariant(c.texts[r]);
    case FieldType::Date:
        return QVariant(QDate::fromJulianDay(c.ints[r]));
    }
    return {};
}

void MemTable::setFilter(const QString &filterText)
{
    // Parse now so that a bad text fails where it is set.
    parseFilter(filterText);
    m_filterText = filterText;
    if (m_filtered)
        setFiltered(true);
}

void MemTable::setFiltered(bool on)
{
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    // Compile first: a filter that cannot apply leaves the table as it was.
    std::vector<Impl::Condition> terms;
    if (on && !m_filterText.isEmpty() && m_open) {
        for (const FilterTerm &t : parseFilter(m_filterText)) {
            const int col = fieldIndex(t.field);
            if (col < 0)
                throw Error(QStringLiteral("Filtro inválido \"%1\": campo %2 não existe.").arg(m_filterText, t.field));
            if ((t.isText && m_defs[col].type != FieldType::Text) || m_defs[col].type == FieldType::Date)
                throw Error(
                    QStringLiteral("Filtro inválido \"%1\": o campo %2 (%3) não pode ser comparado com um texto.")
                        .arg(m_filterText, t.field, typeName(m_defs[col].type)));
            // Each term in its column's own type: a number against a text
            // column is the number's text.
            Impl::Condition c { col };
            if (m_defs[col].type == FieldType::Integer)
                c.i = t.number;
            else if (m_defs[col].type == FieldType::Float)
                c.f = static_cast<double>(t.number);
            else
                c.s = t.isText ? t.text : QString::number(t.number);
            terms.push_back(std::move(c));
        }
    }
    m_filtered = on;
    d->filterActive = on && !m_filterText.isEmpty() && m_open;
    d->terms = std::move(terms);
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

namespace {
QList<int> indexColumns(const MemTable &table, const QString &fields)
{
    QList<int> columns;
    for (const QString &f : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int col = table.fieldIndex(f.trimmed());
        if (col < 0)
            throw Error(QStringLiteral("Field not found: %1").arg(f.trimmed()));
        columns.append(col);
    }
    return columns;
}
} // namespace

void MemTable::addIndex(const QString &name, const QString &fields)
{
    const auto named = static_cast<std::size_t>(
        std::count_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return !ix.fieldList; }));
    if (named + 1 >= static_cast<std::size_t>(std::max(m_maxIndexes, 2)))
        throw Error(QStringLiteral("Número máximo de índices atingido (%1).").arg(m_maxIndexes));
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    Impl::Index ix;
    ix.name = name;
    ix.columns = indexColumns(*this, fields);
    if (ix.columns.isEmpty())
        throw Error(QStringLiteral("Índice %1 sem campos.").arg(name));
    d->sortIndex(ix);
    d->indexes.push_back(std::move(ix));
}

void MemTable::setIndexName(const QString &name)
{
    int found = -1;
    if (!name.isEmpty()) {
        for (std::size_t i = 0; i < d->indexes.size(); ++i)
            if (!d->indexes[i].fieldList && d->indexes[i].name.compare(name, Qt::CaseInsensitive) == 0)
                found = static_cast<int>(i);
        if (found < 0)
            throw Error(QStringLiteral("Index %1 not found").arg(name));
    }
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    // A named index takes the place of an index field list.
    const auto fieldList
        = std::find_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return ix.fieldList; });
    if (fieldList != d->indexes.end()) {
        if (found > fieldList - d->indexes.begin())
            --found;
        d->indexes.erase(fieldList);
        m_indexFieldNames.clear();
    }
    d->currentIndex = found;
    m_indexName = name;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

QStringList MemTable::indexNames() const
{
    QStringList out;
    for (const auto &ix : d->indexes)
        if (!ix.fieldList)
            out << ix.name;
    return out;
}

void MemTable::setIndexFieldNames(const QString &fields)
{
    const QList<int> columns = indexColumns(*this, fields);
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    const auto existing
        = std::find_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return ix.fieldList; });
    const bool same = existing != d->indexes.end() && existing->columns == columns;
    if (!same) {
        // Only the current list is kept: every index costs a step on each append.
        if (existing != d->indexes.end())
            d->indexes.erase(existing);
        if (!columns.isEmpty()) {
            Impl::Index ix;
            ix.columns = columns;
            ix.fieldList = true;
            d->sortIndex(ix);
            d->indexes.push_back(std::move(ix));
        }
    }
    d->currentIndex = -1;
    for (std::size_t i = 0; i < d->indexes.size(); ++i)
        if (d->indexes[i].fieldList)
            d->currentIndex = static_cast<int>(i);
    m_indexName.clear();
    m_indexFieldNames = columns.isEmpty() ? QString() : fields;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

void MemTable::emptyTable()
{
    cancel();
    d->insertion.clear();
    d->compactIfEmpty();
    d->pos = -1;
    d->eof = d->bof = true;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    emit afterScroll();
}

bool MemTable::locate(const QString &fields, const QVariantList &values, int options)
{
    if (!m_open)
        return false;
    if (m_state != TableState::Browse)
        post();
    const QList<int> cols = indexColumns(*this, fields);
    if (cols.size() != values.size())
        throw Error(QStringLiteral("Locate: %1 campos e %2 valores.").arg(cols.size()).arg(values.size()));
    const bool ci = (options & CaseInsensitive) != 0;

    // Key values in each column's own type; a value that cannot be one never matches.
    std::vector<Impl::Condition> keys;
    for (int k = 0; k < cols.size(); ++k) {
        const QVariant &v = values[k];
        Impl::Condition key { cols[k], v.isNull() };
        bool ok = true;
        if (!key.null) {
            switch (m_defs[cols[k]].type) {
            case FieldType::Integer:
                key.i = v.toLongLong(&ok);
                break;
            case FieldType::Date: {
                const QDate date = v.toDate();
                ok = date.isValid();
                key.i = date.toJulianDay();
                break;
            }
            case FieldType::Float:
                key.f = v.toDouble(&ok);
                break;
            case FieldType::Text:
                key.s = v.toString();
                break;
            }
        }
        if (!ok)
            return false;
        keys.push_back(std::move(key));
    }

    const Qt::CaseSensitivity cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto matches = [&](int row) {
        return std::all_of(
            keys.begin(), keys.end(), [&](const Impl::Condition &key) { return d->compareCell(row, key, cs) == 0; });
    };

    int found = -1;
    const int n = d->count();
    // When the looked-up fields are the index fields right after the ones the
    // filter fixes, the visible rows are sorted by them: binary search.
    bool useIndex = d->rangeView && d->currentIndex >= 0 && !keys.empty();
    if (useIndex) {
        const Impl::Index &ix = d->indexes[static_cast<std::size_t>(d->currentIndex)];
        const int from = d->prefixColumns;
        if (from + static_cast<int>(keys.size()) > ix.columns.size())
            useIndex = false;
        for (std::size_t k = 0; useIndex && k < keys.size(); ++k) {
            const int col = ix.columns[from + static_cast<int>(k)];
            const auto it
                = std::find_if(keys.begin(), keys.end(), [&](const Impl::Condition &x) { return x.column == col; });
            if (it == keys.end() || it->null)
                useIndex = false;
            // Case-insensitive matches of a text with letters are not
            // contiguous in code-unit order.
            else if (ci && d->columns[col].type == FieldType::Text && it->s.toLower() != it->s.toUpper())
                useIndex = false;
        }
        if (useIndex) {
            const int to = from + static_cast<int>(keys.size());
            int lo = 0, hi = n;
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (d->compareOnIndex(d->rowAt(mid), ix, from, to, keys) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < n && matches(d->rowAt(lo)))
                found = lo;
        }
    }
    if (!useIndex) {
        for (int p = 0; p < n; ++p)
            if (matches(d->rowAt(p))) {
                found = p;
                break;
            }
    }
    if (found < 0)
        return false;
    d->pos = found;
    d->eof = false;
    d->bof = false;
    emit afterScroll();
    return true;
}

} // namespace toolkit::data

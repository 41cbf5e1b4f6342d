#include "exchangetables.h"

#include "desktopfiles.h"

#include "toolkit/text/convert.h"
#include "toolkit/xml/collectorwriter.h"

#include <QByteArrayView>
#include <QDate>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

namespace sincronizador {

using toolkit::data::FieldType;
using toolkit::data::MemTable;

namespace {

// The desktop tables' fields. In the shipping record SEQ_SAIDA and SEQ_BLOCO
// are texts (they sort as texts in the output order) and MOTORISTA holds 50
// characters, unlike the collector's store.
constexpr std::array<FieldSpec, 34> shippingFields { {
    { "COD_EMPRESA", FieldType::Integer, 0, Reading::Integer },
    { "COD_FILIAL", FieldType::Integer, 0, Reading::Integer },
    { "COD_SAFRA", FieldType::Integer, 0, Reading::Integer },
    { "SEQ_FARDOS", FieldType::Float, 0, Reading::Number },
    { "SEQ_SAIDA", FieldType::Text, 10, Reading::Text },
    { "SEQ_BLOCO", FieldType::Text, 10, Reading::Text },
    { "COD_MAQUINA", FieldType::Text, 3, Reading::Text },
    { "NUM_FARDO", FieldType::Text, 10, Reading::Text },
    { "PESO_FARDO", FieldType::Float, 0, Reading::Weight },
    { "NUM_BLOCO", FieldType::Float, 0, Reading::Number },
    { "PLACA_VEICULO", FieldType::Text, 7, Reading::Text },
    { "TRANSPORTADOR", FieldType::Text, 40, Reading::Text },
    { "CLIENTE", FieldType::Text, 50, Reading::Text },
    { "EMBARCADO", FieldType::Text, 1, Reading::Text },
    { "FECHADA", FieldType::Text, 1, Reading::Text },
    { "INSTRUCAO", FieldType::Text, 25, Reading::Text },
    { "CONTRATO", FieldType::Text, 15, Reading::Text },
    { "DATA_LCTO", FieldType::Date, 0, Reading::Date },
    { "ORDEM", FieldType::Float, 0, Reading::PointNumber },
    { "DESTINO", FieldType::Text, 50, Reading::Text },
    { "TRANSPORTE", FieldType::Text, 50, Reading::Text },
    { "MOTORISTA", FieldType::Text, 50, Reading::Text },
    { "PLACA_CAVALO", FieldType::Text, 7, Reading::Text },
    { "PLACA_CARRETA", FieldType::Text, 7, Reading::Text },
    { "PLACA_CARRETA2", FieldType::Text, 7, Reading::Text },
    { "OBS1", FieldType::Text, 100, Reading::Text },
    { "OBS2", FieldType::Text, 100, Reading::Text },
    { "OBS3", FieldType::Text, 100, Reading::Text },
    { "MARCACAO", FieldType::Text, 1, Reading::Text },
    { "COD_TRANSPORTE", FieldType::Text, 3, Reading::Text },
    { "SEQ_ENDERECO", FieldType::Text, 10, Reading::Text },
    { "SEQ_INSTRUCAO", FieldType::Text, 10, Reading::Text },
    { "SEQ_CONTRATO", FieldType::Text, 10, Reading::Text },
    { "QTDE_INSTRUCAO", FieldType::Float, 0, Reading::Number },
} };

constexpr std::array<FieldSpec, 13> blockingFields { {
    { "COD_EMPRESA", FieldType::Integer, 0, Reading::Integer },
    { "COD_FILIAL", FieldType::Integer, 0, Reading::Integer },
    { "COD_SAFRA", FieldType::Integer, 0, Reading::Integer },
    { "SEQ_FARDOS", FieldType::Float, 0, Reading::Number },
    { "SEQ_BLOCO", FieldType::Float, 0, Reading::Number },
    { "COD_MAQUINA", FieldType::Text, 3, Reading::Text },
    { "NUM_FARDO", FieldType::Text, 10, Reading::Text },
    { "PESO_FARDO", FieldType::Float, 0, Reading::Weight },
    { "NUM_BLOCO", FieldType::Float, 0, Reading::Number },
    { "PRODUTOR", FieldType::Text, 50, Reading::Text },
    { "ENDERECO", FieldType::Text, 50, Reading::Text },
    { "EMBLOCADO_FISICO", FieldType::Text, 1, Reading::Text },
    { "FECHADO", FieldType::Text, 1, Reading::Text },
} };

// COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_FARDOS;SEQ_SAIDA
constexpr std::array<KeySpec, 5> shippingKey { {
    { 0, KeyReading::Integer },
    { 1, KeyReading::Integer },
    { 2, KeyReading::Integer },
    { 3, KeyReading::Int64 },
    { 4, KeyReading::FullText },
} };

// COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO;SEQ_FARDOS
constexpr std::array<KeySpec, 5> blockingKey { {
    { 0, KeyReading::Integer },
    { 1, KeyReading::Integer },
    { 2, KeyReading::Integer },
    { 4, KeyReading::Int64 },
    { 3, KeyReading::Int64 },
} };

const Family shipping { "FARDOS_EMBARCADOS.xml", "NOTASAIDA", "NOTA",
    "COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_FARDOS;SEQ_SAIDA",
    "COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_SAIDA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO", shippingFields, shippingKey, 4,
    { 13, 14 } };

const Family blocking { "FARDOS_EMBLOCADOS.xml", "EMBLOCAMENTO", "BLOCO",
    "COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO;SEQ_FARDOS",
    "COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO", blockingFields, blockingKey, -1, { 11, 12 } };

QList<toolkit::data::FieldDef> fieldDefs(const Family &family)
{
    QList<toolkit::data::FieldDef> defs;
    for (const FieldSpec &f : family.fields)
        defs.append({ QString::fromLatin1(f.name), f.type, f.type == FieldType::Text ? f.size : 0, false });
    return defs;
}

QString fromUtf8(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The message of the document object model when the attributes of a node
// that is no element (a comment, text, an instruction) are asked for.
constexpr const char *notAnElement = "Attributes are not supported on this node type";

[[noreturn]] void missingAttribute(const char *name)
{
    throw RecordFailure(QStringLiteral("O registro não tem o atributo %1.").arg(QLatin1String(name)));
}

// The conversions' own texts, as the toolkit's conversions word them.
[[noreturn]] void invalidInteger(std::string_view text)
{
    throw RecordFailure(QStringLiteral("\"%1\" is an invalid integer").arg(fromUtf8(text)));
}

[[noreturn]] void invalidFloat(std::string_view text)
{
    throw RecordFailure(QStringLiteral("\"%1\" is an invalid floating point number").arg(fromUtf8(text)));
}

[[noreturn]] void invalidDate(std::string_view text)
{
    throw RecordFailure(QStringLiteral("\"%1\" is an invalid date").arg(fromUtf8(text)));
}

// Optional "-" and 1 to maxDigits decimal digits, nothing else: a text that
// every locale and the plain form read alike, so the regional conversion can
// be skipped (the usual case: sequences, codes, block numbers).
bool isPlainDigits(std::string_view text, std::size_t maxDigits)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > maxDigits)
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

std::int64_t plainDigitsValue(std::string_view text)
{
    const bool negative = text[0] == '-';
    std::int64_t v = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i)
        v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

// A whole number of 64 bits in Val's grammar: blanks or tabs, a sign, digits.
std::optional<std::int64_t> plainInt64(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    std::uint64_t v = 0;
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (v > (limit - digit) / 10)
            return std::nullopt;
        v = v * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// The general form with "." of the values the files mostly hold, without
// the formatting of fifteen digits: whole numbers (sequences, block numbers,
// quantities) and tenths (weights). A double equal to n / 10 for a whole n of
// at most 14 digits has that decimal as its 15-digit form, so the text is the
// same as the general form gives.
void appendNumber(std::string &out, double value)
{
    if (std::abs(value) < 1e14) {
        const double tenths = std::nearbyint(value * 10);
        if (tenths / 10 == value) {
            const auto n = static_cast<std::int64_t>(tenths);
            if (n < 0)
                out += '-';
            const std::int64_t magnitude = n < 0 ? -n : n;
            toolkit::text::appendInt(out, magnitude / 10);
            if (magnitude % 10 != 0) {
                out += '.';
                out += static_cast<char>('0' + magnitude % 10);
            }
            return;
        }
    }
    toolkit::text::appendGeneral(out, value, '.');
}

} // namespace

const Family &shippingFamily()
{
    return shipping;
}

const Family &blockingFamily()
{
    return blocking;
}

KeptRecord::KeptRecord(const ExchangeRecord &record)
    : m_element(record.isElement())
{
    std::size_t size = 0;
    for (const toolkit::xml::ReadAttribute &a : record.attributes())
        size += a.name.size() + a.value.size();
    m_bytes.reserve(size);
    for (const toolkit::xml::ReadAttribute &a : record.attributes()) {
        m_bytes.append(a.name);
        m_bytes.append(a.value);
        m_sizes.push_back({ a.name.size(), a.value.size() });
    }
}

ExchangeRecord KeptRecord::view(std::vector<toolkit::xml::ReadAttribute> &attributes) const
{
    attributes.clear();
    const char *at = m_bytes.data();
    for (const auto &[name, value] : m_sizes) {
        attributes.push_back({ std::string_view(at, name), std::string_view(at + name, value) });
        at += name + value;
    }
    return ExchangeRecord(m_element, attributes);
}

std::string_view recordAttribute(const ExchangeRecord &record, std::string_view name)
{
    if (!record.isElement())
        throw RecordFailure(QString::fromLatin1(notAnElement));
    for (const toolkit::xml::ReadAttribute &a : record.attributes())
        if (a.name == name)
            return a.value;
    return {};
}

namespace {

// Hands the root's children to the caller as the pass reads them. The
// first failure ends the handing over; it waits until the pass has shown
// the rest of the text to be well-formed.
class RecordPass final : public toolkit::xml::Reader::Handler
{
public:
    explicit RecordPass(const std::function<void(const ExchangeRecord &)> &each)
        : m_each(each)
    {
    }

    void startElement(int depth, std::string_view, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        if (depth == 2)
            record(ExchangeRecord(true, attributes));
    }

    void otherNode(int depth, toolkit::xml::NodeKind kind, bool blank) override
    {
        if (depth == 2 && !(kind == toolkit::xml::NodeKind::Text && blank))
            record(ExchangeRecord(false, {}));
    }

    std::exception_ptr failure;

private:
    void record(const ExchangeRecord &r)
    {
        if (failure)
            return;
        try {
            m_each(r);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    const std::function<void(const ExchangeRecord &)> &m_each;
};

} // namespace

void forEachRecord(const QString &path, const std::function<void(const ExchangeRecord &)> &each)
{
    RecordPass pass(each);
    try {
        // Mapped, and given back to the system as the pass goes on.
        toolkit::xml::MappedFile file(path);
        file.reader(path).parse(pass);
    } catch (const toolkit::Error &e) {
        throw DocumentFailure(e.message());
    }
    if (pass.failure)
        std::rethrow_exception(pass.failure);
}

// ---------------------------------------------------------------- Reader

// The reading of one family's records: the attribute values of the element
// at hand, found in one walk, and caches that keep a large file quick.
struct TabelasSincronizacao::Reader
{
    explicit Reader(const Family &f)
        : family(f)
        , values(f.fields.size())
        , numbers(f.fields.size())
    {
        for (const FieldSpec &spec : f.fields)
            nameLengths.push_back(std::strlen(spec.name));
        all.resize(f.fields.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<int>(i);
    }

    const Family &family;
    std::vector<std::size_t> nameLengths;
    std::vector<std::string_view> values; // per field; data() == nullptr when absent
    std::vector<double> numbers; // per number field, as the last conversion gave it
    // Exchange files keep one attribute order from element to element: each
    // position remembers which field it held last time. The names compared
    // are the family's own, so nothing points into a freed document.
    std::vector<int> fieldAt;
    std::vector<int> all;
    std::unordered_map<std::string, std::int32_t> dates; // text -> Julian day
    std::unordered_map<std::int32_t, std::string> dateTexts;

    // Converts the fields' attributes into the sink (a record being edited or
    // appended, or a bulk append), each as its field is read.
    template <class Sink> void convert(Sink &sink, const QLocale &regional, const std::vector<int> &fields);

    bool named(int field, std::string_view name) const
    {
        const auto f = static_cast<std::size_t>(field);
        return nameLengths[f] == name.size() && std::memcmp(family.fields[f].name, name.data(), name.size()) == 0;
    }

    int find(std::string_view name) const
    {
        for (std::size_t f = 0; f < family.fields.size(); ++f)
            if (named(static_cast<int>(f), name))
                return static_cast<int>(f);
        return -1;
    }

    void read(const ExchangeRecord &record)
    {
        if (!record.isElement())
            throw RecordFailure(QString::fromLatin1(notAnElement));
        std::fill(values.begin(), values.end(), std::string_view());
        std::size_t position = 0;
        for (const toolkit::xml::ReadAttribute &a : record.attributes())
            take(position++, a.name, a.value);
    }

    void take(std::size_t position, std::string_view name, std::string_view value)
    {
        if (position >= fieldAt.size())
            fieldAt.resize(position + 1, -1);
        int f = fieldAt[position];
        if (f < 0 || !named(f, name)) {
            f = find(name);
            fieldAt[position] = f;
        }
        // Of a repeated attribute the first counts.
        if (f >= 0 && values[static_cast<std::size_t>(f)].data() == nullptr)
            values[static_cast<std::size_t>(f)] = value;
    }

    // A status as its one-character field holds it is "N".
    bool isNo(int field) const
    {
        const std::string_view v = values[static_cast<std::size_t>(field)];
        return !v.empty() && v.front() == 'N';
    }

    std::string_view value(int field) const
    {
        const std::string_view v = values[static_cast<std::size_t>(field)];
        if (v.data() == nullptr)
            missingAttribute(family.fields[static_cast<std::size_t>(field)].name);
        return v;
    }
};

// ---------------------------------------------------------------- conversions

namespace {

std::optional<std::int32_t> regionalInteger(const QLocale &regional, std::string_view text)
{
    if (isPlainDigits(text, 9))
        return static_cast<std::int32_t>(plainDigitsValue(text));
    bool ok = false;
    const int v = regional.toInt(fromUtf8(text), &ok);
    if (ok)
        return v;
    return toolkit::text::tryStrToInt(text);
}

std::optional<double> regionalNumber(const QLocale &regional, std::string_view text)
{
    if (isPlainDigits(text, 15))
        return static_cast<double>(plainDigitsValue(text));
    bool ok = false;
    const double v = regional.toDouble(fromUtf8(text), &ok);
    // Qt's reading also takes "nan" and "inf", which no number field holds.
    if (ok && std::isfinite(v))
        return v;
    return toolkit::text::tryStrToFloat(text);
}

std::optional<std::int64_t> regionalInt64(const QLocale &regional, std::string_view text)
{
    if (auto v = plainInt64(text))
        return v;
    bool ok = false;
    const double v = regional.toDouble(fromUtf8(text), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    const double whole = std::nearbyint(v);
    // 2^63 itself does not fit.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

} // namespace

double TabelasSincronizacao::ConvertePeso(std::string_view utf8)
{
    // The reading takes the first "," as the decimal point and trims the
    // blanks; a blank text is no number, and gives 0 like any other.
    return toolkit::text::tryReadWeight(utf8).value_or(0.0);
}

double TabelasSincronizacao::ConvertePeso(QStringView text)
{
    return toolkit::text::tryReadWeight(text).value_or(0.0);
}

// ---------------------------------------------------------------- converting into a table

template <class Sink>
void TabelasSincronizacao::Reader::convert(Sink &sink, const QLocale &regional, const std::vector<int> &fields)
{
    for (const int f : fields) {
        const auto i = static_cast<std::size_t>(f);
        const FieldSpec &spec = family.fields[i];
        const std::string_view text = value(f);
        // The table's fields stand in the family's order (PreparaTabela).
        switch (spec.reading) {
        case Reading::Integer: {
            const auto v = regionalInteger(regional, text);
            if (!v)
                invalidInteger(text);
            sink.setInteger(f, *v);
            numbers[i] = *v;
            break;
        }
        case Reading::Number: {
            const auto v = regionalNumber(regional, text);
            if (!v)
                invalidFloat(text);
            sink.setFloat(f, *v);
            numbers[i] = *v;
            break;
        }
        case Reading::PointNumber: {
            const auto v = toolkit::text::tryStrToFloat(text);
            if (!v)
                invalidFloat(text);
            sink.setFloat(f, *v);
            break;
        }
        case Reading::Weight:
            sink.setFloat(f, ConvertePeso(text));
            break;
        case Reading::Date: {
            // One load's records share a few dates: each text is read once.
            std::string key(text);
            auto it = dates.find(key);
            if (it == dates.end()) {
                const QDate date = regional.toDate(fromUtf8(text), QLocale::ShortFormat);
                if (!date.isValid())
                    invalidDate(text);
                if (dates.size() > 4096)
                    dates.clear();
                it = dates.emplace(std::move(key), static_cast<std::int32_t>(date.toJulianDay())).first;
            }
            sink.setDate(f, QDate::fromJulianDay(it->second));
            break;
        }
        case Reading::Text:
            sink.setText(f, text);
            break;
        }
    }
}

namespace {

// The record being edited or appended in the usual way.
struct RecordSink
{
    MemTable &table;
    void setInteger(int f, std::int32_t v) { table.setInteger(f, v); }
    void setFloat(int f, double v) { table.setFloat(f, v); }
    void setDate(int f, QDate v) { table.setDate(f, v); }
    void setText(int f, std::string_view utf8) { table.setTextUtf8(f, utf8); }
};

// A row of a bulk append: the texts go in as the file holds them.
struct BulkSink
{
    toolkit::data::BulkAppend &rows;
    void setInteger(int f, std::int32_t v) { rows.setInteger(f, v); }
    void setFloat(int f, double v) { rows.setFloat(f, v); }
    void setDate(int f, QDate v) { rows.setDate(f, v); }
    void setText(int f, std::string_view utf8) { rows.setText(f, utf8); }
};

// Room for every record a file of this size can hold: only address space
// until rows are written.
int expectedRecords(const Family &family, const QString &path)
{
    std::size_t smallest = 4; // "<X" and "/>"
    for (const FieldSpec &f : family.fields)
        smallest += std::strlen(f.name) + 4; // a blank, "=" and two quotes
    // A file that cannot be looked at is one the load then fails to open.
    const DesktopLook look = lookAtDesktopFile(path);
    const qint64 size = look.found() ? static_cast<qint64>(look.st.st_size) : 0;
    return static_cast<int>(std::min<qint64>(size / static_cast<qint64>(smallest) + 1, 1 << 26));
}

// ---------------------------------------------------------------- keys as a lookup compares them

// The shipping order as a lookup compares it: a whole number when its text,
// without leading and trailing blanks, is one; else that text.
struct Compared
{
    bool number = false;
    std::int64_t value = 0;
    std::string text; // UTF-8

    bool operator==(const Compared &) const = default;
};

Compared comparedForm(std::string_view utf8)
{
    const char *begin = utf8.data();
    const char *end = begin + utf8.size();
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const char *p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    bool whole = p < end;
    std::uint64_t v = 0;
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (; whole && p < end; ++p) {
        if (*p < '0' || *p > '9') {
            whole = false;
            break;
        }
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (v > (limit - digit) / 10) {
            whole = false;
            break;
        }
        v = v * 10 + digit;
    }
    if (whole)
        return { true, negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v), {} };
    return { false, 0, std::string(begin, end) };
}

bool isNo(std::string_view status)
{
    return status == "N";
}

// The first n characters of a UTF-8 text, as a text field keeps it.
std::string_view firstCharacters(std::string_view utf8, int n)
{
    std::size_t i = 0;
    for (int count = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && count++ == n)
            break;
    }
    return utf8.substr(0, i);
}

// A record's key with its compared field in its compared form; the other
// key fields are numbers and compare by value anyway.
struct MatchKey
{
    std::array<double, 5> numbers {}; // the key fields but the compared one, in key order
    Compared compared;

    bool operator==(const MatchKey &) const = default;
};

struct MatchKeyHash
{
    std::size_t operator()(const MatchKey &k) const noexcept
    {
        std::size_t h = 0;
        for (const double n : k.numbers)
            h = h * 1000003u ^ std::hash<double>()(n == 0 ? 0.0 : n);
        return h * 1000003u
            ^ (k.compared.number ? std::hash<std::int64_t>()(k.compared.value)
                                 : std::hash<std::string>()(k.compared.text));
    }
};

// The key of the current record; nullopt when a key field is null, which no
// lookup finds.
std::optional<MatchKey> rowKey(const MemTable &table, const Family &family)
{
    MatchKey k;
    std::size_t n = 0;
    for (const KeySpec &spec : family.key) {
        if (table.isNull(spec.field))
            return std::nullopt;
        if (spec.field == family.comparedField)
            k.compared = comparedForm(table.textUtf8(spec.field));
        else if (family.fields[static_cast<std::size_t>(spec.field)].type == FieldType::Integer)
            k.numbers[n++] = table.integerAt(spec.field);
        else
            k.numbers[n++] = table.floatAt(spec.field);
    }
    return k;
}

// What a record looks like in the log: its key as it is written.
QString describe(const Family &family, const MatchKey &key, const std::string &text)
{
    QStringList parts;
    std::size_t n = 0;
    for (const KeySpec &spec : family.key) {
        const QLatin1String name(family.fields[static_cast<std::size_t>(spec.field)].name);
        if (spec.field == family.comparedField)
            parts.append(QStringLiteral("%1 \"%2\"").arg(name, QString::fromStdString(text)));
        else
            parts.append(
                QStringLiteral("%1 %2").arg(name, toolkit::text::formatGeneral(key.numbers[n++], QLatin1Char('.'))));
    }
    return QStringLiteral("Registro repetido do dispositivo móvel descartado: %1.")
        .arg(parts.join(QStringLiteral(", ")));
}

// The records of a handheld's file seen so far by their compared key, where
// pairs under two texts are looked for.
struct Kept
{
    std::string text; // the compared field as written
    bool open; // both statuses "N"
    int position; // in the table it went to, -1: none
};
using KeptRecords = std::unordered_map<MatchKey, Kept, MatchKeyHash>;

// A record's key as a lookup reads it from its attributes' texts.
template <class Value> MatchKey readMatchKey(const Family &family, const QLocale &regional, Value value)
{
    MatchKey key;
    std::size_t n = 0;
    for (const KeySpec &k : family.key) {
        const std::string_view text = value(k.field);
        switch (k.reading) {
        case KeyReading::Integer: {
            const auto v = regionalInteger(regional, text);
            if (!v)
                invalidInteger(text);
            key.numbers[n++] = *v;
            break;
        }
        case KeyReading::Int64: {
            const auto v = regionalInt64(regional, text);
            if (!v)
                invalidInteger(text);
            key.numbers[n++] = static_cast<double>(*v);
            break;
        }
        case KeyReading::FullText:
            key.compared = comparedForm(text);
            break;
        }
    }
    return key;
}

} // namespace

// For each key of a table in its compared form, where the first record in
// key order that has it stands in the table's visible order. Only a hash of
// the key is held: the record a position names is read to tell keys apart.
struct TabelasSincronizacao::Matches
{
    bool valid = false;
    int following = 0; // a procedure here keeps the positions in step itself
    std::unordered_multimap<std::size_t, int> first;

    // The position of the record with the key, the cursor on it; -1 when none.
    int find(MemTable &table, const Family &family, const MatchKey &key)
    {
        const auto [from, to] = first.equal_range(MatchKeyHash()(key));
        for (auto it = from; it != to; ++it) {
            table.moveTo(it->second);
            if (rowKey(table, family) == key)
                return it->second;
        }
        return -1;
    }

    // The record at the cursor, at this position, with this key: it becomes
    // the first of its key unless one before it in key order has the key.
    void offer(MemTable &table, const Family &family, const MatchKey &key, int position)
    {
        const auto [from, to] = first.equal_range(MatchKeyHash()(key));
        for (auto it = from; it != to; ++it) {
            table.moveTo(it->second);
            if (rowKey(table, family) != key)
                continue;
            // Of two texts of one compared key the lesser comes first; of the
            // same text the one already there.
            if (family.comparedField >= 0) {
                const QString earlier = QString::fromUtf8(table.textUtf8(family.comparedField));
                table.moveTo(position);
                if (QString::fromUtf8(table.textUtf8(family.comparedField)).compare(earlier) < 0)
                    it->second = position;
            }
            table.moveTo(position);
            return;
        }
        table.moveTo(position);
        first.emplace(MatchKeyHash()(key), position);
    }

    void build(MemTable &table, const Family &family)
    {
        first.clear();
        const int n = table.recordCount();
        first.reserve(static_cast<std::size_t>(n));
        for (int position = 0; position < n; ++position) {
            table.moveTo(position);
            if (const auto k = rowKey(table, family))
                offer(table, family, *k, position);
        }
        valid = true;
    }
};

namespace {

// While it lives, the procedure that made it keeps the table's compared keys
// in step itself.
class Following
{
public:
    explicit Following(int *counter)
        : m_matches(counter)
    {
        if (m_matches)
            ++*m_matches;
    }
    ~Following()
    {
        if (m_matches)
            --*m_matches;
    }
    Following(const Following &) = delete;
    Following &operator=(const Following &) = delete;

private:
    int *m_matches;
};

} // namespace

// ---------------------------------------------------------------- TabelasSincronizacao

TabelasSincronizacao::TabelasSincronizacao(const QLocale &regional)
    : m_regional(regional)
    , m_shipping(std::make_unique<Reader>(shipping))
    , m_blocking(std::make_unique<Reader>(blocking))
{
    // Closed until a run prepares them.
    cdsFardosEmbarcados.setObjectName(QStringLiteral("cdsFardosEmbarcados"));
    cdsFardosEmbTemp.setObjectName(QStringLiteral("cdsFardosEmbTemp"));
    cdsFardosEmblocados.setObjectName(QStringLiteral("cdsFardosEmblocados"));
    cdsFardosEmblocTemp.setObjectName(QStringLiteral("cdsFardosEmblocTemp"));
    for (MemTable *t : { &cdsFardosEmbarcados, &cdsFardosEmbTemp })
        t->setFieldDefs(fieldDefs(shipping));
    for (MemTable *t : { &cdsFardosEmblocados, &cdsFardosEmblocTemp })
        t->setFieldDefs(fieldDefs(blocking));
    // Any change made from outside may move a key: the compared keys are
    // then built again at the next lookup.
    const std::array<MemTable *, 4> tables { &cdsFardosEmbarcados, &cdsFardosEmbTemp, &cdsFardosEmblocados,
        &cdsFardosEmblocTemp };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        MemTable *t = tables[i];
        Matches *m = (m_matches[i] = std::make_unique<Matches>()).get();
        QObject::connect(t, &MemTable::rowsReset, t, [m] {
            if (m->following == 0)
                m->valid = false;
        });
        QObject::connect(t, &MemTable::rowChanged, t, [m] {
            if (m->following == 0)
                m->valid = false;
        });
    }
}

TabelasSincronizacao::~TabelasSincronizacao() = default;

const Family &TabelasSincronizacao::familyOf(const MemTable &table) const
{
    if (&table == &cdsFardosEmbarcados || &table == &cdsFardosEmbTemp)
        return shipping;
    if (&table == &cdsFardosEmblocados || &table == &cdsFardosEmblocTemp)
        return blocking;
    throw toolkit::Error(QStringLiteral("A tabela %1 não é uma tabela de sincronização.").arg(table.objectName()));
}

TabelasSincronizacao::Reader &TabelasSincronizacao::readerOf(const MemTable &table)
{
    return &familyOf(table) == &shipping ? *m_shipping : *m_blocking;
}

TabelasSincronizacao::Matches &TabelasSincronizacao::matchesOf(const MemTable &table)
{
    familyOf(table);
    const std::size_t slot = &table == &cdsFardosEmbarcados ? 0
        : &table == &cdsFardosEmbTemp                       ? 1
        : &table == &cdsFardosEmblocados                    ? 2
                                                            : 3;
    return *m_matches[slot];
}

void TabelasSincronizacao::PreparaTabela(MemTable &table)
{
    const Family &family = familyOf(table);
    if (table.isOpen())
        table.close();
    // Made anew from its fields, open and empty.
    const QList<toolkit::data::FieldDef> defs = fieldDefs(family);
    if (table.fieldDefs() != defs)
        table.setFieldDefs(defs);
    table.open();
    table.emptyTable();
}

void TabelasSincronizacao::CarregaArquivo(MemTable &table, const QString &path, QStringList *collapsed)
{
    const Family &family = familyOf(table);
    Reader &reader = readerOf(table);
    const int before = table.recordCount();
    // The order the table keeps is built once after the load instead of on
    // every append: the back office's files come in any order.
    const QString order = table.indexFieldNames();
    if (!order.isEmpty())
        table.setIndexFieldNames(QString());
    KeptRecords kept;
    std::vector<int> replaced; // rows that a later record of their pair took the place of
    const bool pairs = collapsed && family.comparedField >= 0;
    const int comparedSize = pairs ? family.fields[static_cast<std::size_t>(family.comparedField)].size : 0;
    // Known-good rows go straight into the table's storage.
    toolkit::data::BulkAppend rows(table, expectedRecords(family, path));
    BulkSink sink { rows };
    const auto finish = [&] {
        rows.discard();
        rows.finish();
        if (!order.isEmpty())
            table.setIndexFieldNames(order);
    };
    try {
        forEachRecord(path, [&](const ExchangeRecord &record) {
            reader.read(record);
            reader.convert(sink, m_regional, reader.all);
            if (pairs) {
                MatchKey k;
                std::size_t n = 0;
                for (const KeySpec &spec : family.key)
                    if (spec.field != family.comparedField)
                        k.numbers[n++] = reader.numbers[static_cast<std::size_t>(spec.field)];
                const std::string_view written = firstCharacters(reader.value(family.comparedField), comparedSize);
                k.compared = comparedForm(written);
                const bool open = reader.isNo(family.status[0]) && reader.isNo(family.status[1]);
                const auto it = kept.find(k);
                if (it != kept.end() && it->second.text != written) {
                    if (!(it->second.open && !open)) {
                        collapsed->append(describe(family, k, std::string(written)));
                        rows.discard();
                        return;
                    }
                    // This one takes the place of the earlier one.
                    collapsed->append(describe(family, k, it->second.text));
                    replaced.push_back(it->second.position);
                    it->second = Kept { std::string(written), open, before + rows.count() };
                } else if (it == kept.end()) {
                    kept.emplace(std::move(k), Kept { std::string(written), open, before + rows.count() });
                }
            }
            rows.commit();
        });
    } catch (const DocumentFailure &) {
        finish();
        // Nothing of a file that is not well-formed is kept.
        if (before == 0) {
            table.emptyTable();
        } else {
            if (!order.isEmpty())
                table.setIndexFieldNames(QString());
            while (table.recordCount() > before) {
                table.last();
                table.deleteRecord();
            }
            if (!order.isEmpty())
                table.setIndexFieldNames(order);
        }
        throw;
    } catch (...) {
        // The failing record is never kept; the workflow abandons the table.
        finish();
        throw;
    }
    rows.finish();
    std::sort(replaced.begin(), replaced.end(), std::greater<>());
    for (const int position : replaced) {
        table.moveTo(position);
        table.deleteRecord();
    }
    if (!order.isEmpty())
        table.setIndexFieldNames(order);
}

void TabelasSincronizacao::AnexaRegistro(MemTable &table, const ExchangeRecord &element)
{
    Reader &reader = readerOf(table);
    table.append();
    reader.read(element);
    appendRead(table, reader);
}

void TabelasSincronizacao::appendRead(MemTable &table, Reader &reader)
{
    assign(table, reader, reader.all);
    Matches &matches = matchesOf(table);
    {
        const Following following(&matches.following);
        table.post();
    }
    noteAppended(table);
}

std::vector<int> TabelasSincronizacao::SelecionaCampos(const MemTable &table, const QStringList &names) const
{
    const Family &family = familyOf(table);
    std::vector<int> fields;
    for (const QString &name : names) {
        const QByteArray latin = name.toLatin1();
        int found = -1;
        for (std::size_t f = 0; f < family.fields.size(); ++f)
            if (latin == family.fields[f].name)
                found = static_cast<int>(f);
        if (found < 0)
            throw toolkit::Error(QStringLiteral("Field not found: %1").arg(name));
        fields.push_back(found);
    }
    return fields;
}

void TabelasSincronizacao::AtribuiCampos(MemTable &table, const ExchangeRecord &element, const std::vector<int> &fields)
{
    Reader &reader = readerOf(table);
    reader.read(element);
    assign(table, reader, fields);
}

void TabelasSincronizacao::assign(MemTable &table, Reader &reader, const std::vector<int> &fields)
{
    RecordSink sink { table };
    reader.convert(sink, m_regional, fields);
}

void TabelasSincronizacao::noteAppended(MemTable &table)
{
    Matches &m = matchesOf(table);
    if (!m.valid)
        return;
    if (table.filtered()) {
        // The record may stand outside the visible ones.
        m.valid = false;
        return;
    }
    // The record appended stands at the cursor; those from there on moved
    // one place down.
    const int position = table.recNo();
    if (position < table.recordCount() - 1)
        for (auto &entry : m.first)
            if (entry.second >= position)
                ++entry.second;
    const Family &family = familyOf(table);
    if (const auto k = rowKey(table, family))
        m.offer(table, family, *k, position);
}

bool TabelasSincronizacao::LocalizaRegistro(MemTable &table, const ExchangeRecord &element)
{
    Reader &reader = readerOf(table);
    reader.read(element);
    return locate(table, reader, true);
}

bool TabelasSincronizacao::locate(MemTable &table, Reader &reader, bool byKeyIndex)
{
    const Family &family = reader.family;
    // Matching runs once per record of a whole file: it must be a search of
    // an index, never a walk of the table.
    if (byKeyIndex && table.indexFieldNames() != QLatin1String(family.keyFields))
        throw toolkit::Error(QStringLiteral("LocalizaRegistro: a tabela %1 não está indexada por \"%2\".")
                                 .arg(table.objectName(), QLatin1String(family.keyFields)));
    const MatchKey key = readMatchKey(family, m_regional, [&reader](int field) { return reader.value(field); });
    Matches &matches = matchesOf(table);
    if (!matches.valid)
        matches.build(table, family);
    if (matches.find(table, family, key) >= 0)
        return true;
    table.first();
    return false;
}

namespace {

QByteArray keyBytes(const MatchKey &key)
{
    QByteArray bytes;
    for (const double n : key.numbers) {
        const double v = n == 0 ? 0.0 : n; // -0 and 0 are one key
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    if (key.compared.number) {
        bytes.append('#');
        bytes.append(reinterpret_cast<const char *>(&key.compared.value), sizeof key.compared.value);
    } else {
        bytes.append('"');
        bytes.append(key.compared.text.data(), static_cast<qsizetype>(key.compared.text.size()));
    }
    return bytes;
}

} // namespace

QByteArray TabelasSincronizacao::ChaveComparada(const MemTable &table, const ExchangeRecord &record)
{
    Reader &reader = readerOf(table);
    reader.read(record);
    return keyBytes(readMatchKey(reader.family, m_regional, [&reader](int field) { return reader.value(field); }));
}

QByteArray TabelasSincronizacao::ChaveComparada(const MemTable &table) const
{
    const std::optional<MatchKey> key = rowKey(table, familyOf(table));
    return key ? keyBytes(*key) : QByteArray();
}

void TabelasSincronizacao::Agrupa(MemTable &table, const QString &path, const QStringList &refreshedFields)
{
    const Family &family = familyOf(table);
    Reader &reader = readerOf(table);
    const std::vector<int> refreshed = SelecionaCampos(table, refreshedFields);
    const std::string_view closedField(family.fields[static_cast<std::size_t>(family.status[1])].name);
    if (table.indexFieldNames() != QLatin1String(family.keyFields))
        throw toolkit::Error(QStringLiteral("Agrupa: a tabela %1 não está indexada por \"%2\".")
                                 .arg(table.objectName(), QLatin1String(family.keyFields)));
    // The records are found through the compared keys alone; while the merge
    // lasts the table keeps the order of appending, so that a record added
    // moves none, and its key order is built once at the end.
    table.setIndexFieldNames(QString());
    struct KeyOrder
    {
        MemTable &table;
        const char *fields;
        ~KeyOrder()
        {
            // A record that failed half-way is not posted by the reordering.
            table.cancel();
            table.setIndexFieldNames(QLatin1String(fields));
        }
    } keyOrder { table, family.keyFields };
    Matches &matches = matchesOf(table);
    matches.build(table, family);
    const Following following(&matches.following);
    forEachRecord(path, [&](const ExchangeRecord &record) {
        const std::string_view closed = recordAttribute(record, closedField);
        if (closed.data() == nullptr || closed != "N")
            return;
        reader.read(record);
        if (locate(table, reader, false)) {
            if (isNo(table.textUtf8(family.status[0])) && isNo(table.textUtf8(family.status[1]))) {
                table.edit();
                assign(table, reader, refreshed);
                table.post();
            }
        } else {
            table.append();
            appendRead(table, reader);
        }
    });
}

QStringList TabelasSincronizacao::Separa(MemTable &main, MemTable &back, const QString &path)
{
    const Family &family = familyOf(main);
    if (&familyOf(back) != &family)
        throw toolkit::Error(QStringLiteral("Separa: as tabelas %1 e %2 não são da mesma família.")
                                 .arg(main.objectName(), back.objectName()));
    Reader &reader = readerOf(main);
    const std::vector<int> status(family.status.begin(), family.status.end());
    const std::string_view closedField(family.fields[static_cast<std::size_t>(family.status[1])].name);
    Matches &matches = matchesOf(main);
    const Following following(&matches.following);
    // The records going back are appended in the handheld's order; a record
    // that a later one of its pair replaces is taken out at the end.
    back.setIndexFieldNames(QString());
    const int before = back.recordCount();
    toolkit::data::BulkAppend rows(back, expectedRecords(family, path));
    BulkSink sink { rows };
    KeptRecords kept;
    std::vector<int> replaced;
    QStringList dropped;
    try {
        forEachRecord(path, [&](const ExchangeRecord &record) {
            const std::string_view closed = recordAttribute(record, closedField);
            reader.read(record);
            std::optional<MatchKey> k;
            std::string_view text;
            bool open = false;
            if (family.comparedField >= 0) {
                // Only a record whose key reads can be one of a pair; any other
                // fails where it is handled, with its own message.
                k = MatchKey {};
                std::size_t n = 0;
                for (const KeySpec &spec : family.key) {
                    const std::string_view v = reader.values[static_cast<std::size_t>(spec.field)];
                    std::optional<double> number;
                    if (v.data() == nullptr) {
                        k.reset();
                        break;
                    }
                    if (spec.field == family.comparedField) {
                        text = v;
                        k->compared = comparedForm(v);
                        continue;
                    }
                    if (spec.reading == KeyReading::Integer) {
                        if (const auto i = regionalInteger(m_regional, v))
                            number = *i;
                    } else if (const auto i = regionalInt64(m_regional, v)) {
                        number = static_cast<double>(*i);
                    }
                    if (!number) {
                        k.reset();
                        break;
                    }
                    k->numbers[n++] = *number;
                }
                open = reader.isNo(family.status[0]) && reader.isNo(family.status[1]);
            }
            const auto it = k ? kept.find(*k) : kept.end();
            const bool pair = it != kept.end() && it->second.text != text;
            if (pair) {
                if (!(it->second.open && !open && it->second.position >= 0)) {
                    dropped.append(describe(family, *k, std::string(text)));
                    return;
                }
                // This one takes the place of the earlier one.
                dropped.append(describe(family, *k, it->second.text));
                replaced.push_back(it->second.position);
            }
            int position = -1;
            if (closed.data() != nullptr && closed == "S") {
                if (locate(main, reader, true)) {
                    main.edit();
                    assign(main, reader, status);
                    main.post();
                }
            } else {
                reader.convert(sink, m_regional, reader.all);
                position = before + rows.count();
                rows.commit();
            }
            if (pair)
                it->second = Kept { std::string(text), open, position };
            else if (k && it == kept.end())
                kept.emplace(std::move(*k), Kept { std::string(text), open, position });
        });
    } catch (...) {
        rows.discard();
        rows.finish();
        throw;
    }
    rows.finish();
    std::sort(replaced.begin(), replaced.end(), std::greater<>());
    for (const int position : replaced) {
        back.moveTo(position);
        back.deleteRecord();
    }
    return dropped;
}

void TabelasSincronizacao::GravaArquivo(MemTable &table, const QString &path)
{
    Reader &reader = readerOf(table);
    const Family &family = reader.family;
    // A closed table has no records to walk; written, it would replace the
    // file with an empty one.
    if (!table.isOpen())
        throw WriteFailure(
            QStringLiteral("Cannot perform this operation on a closed dataset (%1)").arg(table.objectName()));
    QList<QByteArray> names;
    std::vector<int> columns;
    for (const FieldSpec &spec : family.fields) {
        names.append(QByteArray(spec.name));
        columns.push_back(table.fieldIndex(QLatin1String(spec.name)));
        if (columns.back() < 0)
            throw WriteFailure(QStringLiteral("Field not found: %1").arg(QLatin1String(spec.name)));
    }
    // The output goes out in chunks to a temporary beside the file, which
    // takes the file's place only once it is whole: a failure (the folder
    // gone, a full disk, a size limit) leaves the former file as it was.
    try {
        toolkit::xml::CollectorWriter document(path, QByteArray(family.rootElement), QByteArray(family.recordElement),
            names, toolkit::xml::CollectorWriter::Layout::Desktop);
        std::string number;
        // Each value as its type gives it: a null number is 0, a null date the
        // day zero of the desktop's calendar, a null text empty.
        static const std::int32_t dayZero = static_cast<std::int32_t>(QDate(1899, 12, 30).toJulianDay());
        table.first();
        while (!table.eof()) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const int column = columns[i];
                const int attribute = static_cast<int>(i);
                switch (family.fields[i].type) {
                case FieldType::Integer:
                    document.setAttributeInteger(attribute, table.isNull(column) ? 0 : table.integerAt(column));
                    break;
                case FieldType::Float:
                    number.clear();
                    appendNumber(number, table.isNull(column) ? 0.0 : table.floatAt(column));
                    document.setAttributeUtf8(attribute, number);
                    break;
                case FieldType::Date: {
                    const QDate date = table.dateAt(column);
                    const std::int32_t day = date.isValid() ? static_cast<std::int32_t>(date.toJulianDay()) : dayZero;
                    auto it = reader.dateTexts.find(day);
                    if (it == reader.dateTexts.end()) {
                        if (reader.dateTexts.size() > 4096)
                            reader.dateTexts.clear();
                        it = reader.dateTexts
                                 .emplace(day,
                                     m_regional.toString(QDate::fromJulianDay(day), QLocale::ShortFormat).toStdString())
                                 .first;
                    }
                    document.setAttributeUtf8(attribute, it->second);
                    break;
                }
                case FieldType::Text: {
                    // The stored bytes as they are: no text made and taken apart again.
                    const std::string_view text = table.textUtf8(column);
                    document.setAttributeUtf8(attribute, text.data() ? text : std::string_view("", 0));
                    break;
                }
                }
            }
            document.endElement();
            table.next();
        }
        document.commit();
    } catch (const toolkit::Error &e) {
        throw WriteFailure(e.message());
    }
}

} // namespace sincronizador

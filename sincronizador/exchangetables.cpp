#include "exchangetables.h"


#include "toolkit/text/convert.h"
#include "toolkit/xml/attributes.h"
#include "toolkit/xml/collectorwriter.h"

#include <QByteArrayView>
#include <QDate>
#include <QFile>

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
using toolkit::xml::Node;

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

// ---------------------------------------------------------------- ExchangeFile

ExchangeFile::ExchangeFile(toolkit::xml::Document document)
    : m_document(std::move(document))
{
}

ExchangeFile ExchangeFile::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DocumentFailure(QStringLiteral("Não foi possível abrir o arquivo \"%1\"").arg(path));
    QByteArray bytes(file.size(), Qt::Uninitialized);
    const qint64 read = file.read(bytes.data(), bytes.size());
    if (read < 0 || file.error() != QFileDevice::NoError)
        throw DocumentFailure(QStringLiteral("Não foi possível abrir o arquivo \"%1\"").arg(path));
    bytes.truncate(read);
    file.close();
    // The toolkit's reader refuses whatever is not well-formed XML (a raw
    // "<" in a value, an undeclared entity, a control character, bytes that
    // are not UTF-8) before a record is read.
    try {
        return ExchangeFile(toolkit::xml::Document::parseBytes(std::move(bytes), path));
    } catch (const toolkit::Error &e) {
        throw DocumentFailure(e.message());
    }
}

namespace {
// White space between elements is no node of the document.
Node skipWhitespace(Node n)
{
    while (!n.isNull() && n.isWhitespace())
        n = n.nextSibling();
    return n;
}
} // namespace

Node ExchangeFile::firstRecord() const
{
    return skipWhitespace(m_document.root().firstChild());
}

Node ExchangeFile::nextRecord(const Node &record)
{
    return skipWhitespace(record.nextSibling());
}

int ExchangeFile::recordCount() const
{
    int n = 0;
    for (Node r = firstRecord(); !r.isNull(); r = nextRecord(r))
        ++n;
    return n;
}

std::string_view recordAttribute(const Node &record, std::string_view name)
{
    if (record.kind() != toolkit::xml::NodeKind::Element)
        throw RecordFailure(QString::fromLatin1(notAnElement));
    return record.attribute(name);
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
        , texts(f.fields.size())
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
    // Exchange files keep one attribute order from element to element: each
    // position remembers which field it held last time. The names compared
    // are the family's own, so nothing points into a freed document.
    std::vector<int> fieldAt;
    std::vector<toolkit::xml::TextDecoder> texts;
    std::vector<int> all;
    std::unordered_map<std::string, std::int32_t> dates; // text -> Julian day
    std::unordered_map<std::int32_t, std::string> dateTexts;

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

    void read(const Node &element)
    {
        if (element.kind() != toolkit::xml::NodeKind::Element)
            throw RecordFailure(QString::fromLatin1(notAnElement));
        std::fill(values.begin(), values.end(), std::string_view());
        std::size_t position = 0;
        for (toolkit::xml::Attribute a = element.firstAttribute(); !a.isNull(); a = a.next(), ++position)
            take(position, a.name(), a.value());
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


// ---------------------------------------------------------------- keys as a lookup compares them

namespace {

// The shipping order as a lookup compares it: a whole number when its text,
// without leading and trailing blanks, is one; else that text.
struct Compared
{
    bool number = false;
    std::int64_t value = 0;
    QString text;

    bool operator==(const Compared &) const = default;
};

bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

Compared comparedForm(QStringView s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && isBlankChar(s[from]))
        ++from;
    while (to > from && isBlankChar(s[to - 1]))
        --to;
    const QStringView t = s.sliced(from, to - from);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    bool whole = i < t.size();
    std::uint64_t v = 0;
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (; whole && i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') {
            whole = false;
            break;
        }
        const auto digit = static_cast<std::uint64_t>(c - u'0');
        if (v > (limit - digit) / 10) {
            whole = false;
            break;
        }
        v = v * 10 + digit;
    }
    if (whole)
        return { true, negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v), {} };
    return { false, 0, t.toString() };
}

// A record's key with its compared field in its compared form (the other
// key fields are numbers and compare by value anyway).
struct MatchKey
{
    std::array<double, 4> numbers {}; // the key fields but the compared one, in key order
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
        return h * 1000003u ^ (k.compared.number ? std::hash<std::int64_t>()(k.compared.value) : qHash(k.compared.text));
    }
};

// The key of the current record (or the one being edited or appended);
// nullopt when a key field is null, which no lookup finds.
std::optional<MatchKey> rowKey(const MemTable &table, const Family &family, QString *text = nullptr)
{
    MatchKey k;
    std::size_t n = 0;
    for (const KeySpec &spec : family.key) {
        if (table.isNull(spec.field))
            return std::nullopt;
        if (spec.field == family.comparedField) {
            k.compared = comparedForm(table.textAt(spec.field));
            if (text)
                *text = table.textAt(spec.field);
        } else if (family.fields[static_cast<std::size_t>(spec.field)].type == FieldType::Integer) {
            k.numbers[n++] = table.integerAt(spec.field);
        } else {
            k.numbers[n++] = table.floatAt(spec.field);
        }
    }
    return k;
}

bool isNo(const QString &status)
{
    return status.size() == 1 && status[0] == QLatin1Char('N');
}

// What a record looks like in the log: its key as it is written.
QString describe(const Family &family, const MatchKey &key, const QString &text)
{
    QStringList parts;
    std::size_t n = 0;
    for (const KeySpec &spec : family.key) {
        const QLatin1String name(family.fields[static_cast<std::size_t>(spec.field)].name);
        if (spec.field == family.comparedField)
            parts.append(QStringLiteral("%1 \"%2\"").arg(name, text));
        else
            parts.append(QStringLiteral("%1 %2").arg(name, toolkit::text::formatGeneral(key.numbers[n++], QLatin1Char('.'))));
    }
    return QStringLiteral("Registro repetido do dispositivo móvel descartado: %1.").arg(parts.join(QStringLiteral(", ")));
}

} // namespace

// For each compared key of a shipping table, the compared field's text of
// the first record in key order that has it: an exact lookup of that text
// then finds the record through the table's own index.
struct TabelasSincronizacao::Matches
{
    bool valid = false;
    int following = 0; // a procedure here keeps the map in step itself
    std::unordered_map<MatchKey, QString, MatchKeyHash> first;

    void build(MemTable &table, const Family &family)
    {
        first.clear();
        first.reserve(static_cast<std::size_t>(table.recordCount()));
        for (table.first(); !table.eof(); table.next())
            if (auto k = rowKey(table, family))
                first.try_emplace(std::move(*k), table.textAt(family.comparedField));
        valid = true;
    }

    void add(const MatchKey &key, const QString &text)
    {
        auto [it, added] = first.try_emplace(key, text);
        if (!added && QStringView(text).compare(QStringView(it->second)) < 0)
            it->second = text;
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
    , m_shippingMain(std::make_unique<Matches>())
    , m_shippingBack(std::make_unique<Matches>())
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
    for (const auto &[t, m] : { std::pair(&cdsFardosEmbarcados, m_shippingMain.get()),
             std::pair(&cdsFardosEmbTemp, m_shippingBack.get()) }) {
        const auto stale = [m = m] {
            if (m->following == 0)
                m->valid = false;
        };
        QObject::connect(t, &MemTable::rowsReset, t, stale);
        QObject::connect(t, &MemTable::rowChanged, t, stale);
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

TabelasSincronizacao::Matches *TabelasSincronizacao::matchesOf(const MemTable &table)
{
    if (&table == &cdsFardosEmbarcados)
        return m_shippingMain.get();
    if (&table == &cdsFardosEmbTemp)
        return m_shippingBack.get();
    return nullptr;
}

void TabelasSincronizacao::noteAppended(MemTable &table)
{
    Matches *m = matchesOf(table);
    if (!m || !m->valid)
        return;
    QString text;
    if (const auto k = rowKey(table, readerOf(table).family, &text))
        m->add(*k, text);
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
    // The records of this file kept so far by their compared key, where
    // pairs are looked for: position in the file's order, written text and
    // whether both statuses are "N".
    struct Kept
    {
        int position;
        QString text;
        bool open;
    };
    std::unordered_map<MatchKey, Kept, MatchKeyHash> kept;
    const bool pairs = collapsed && family.comparedField >= 0;
    try {
        forEachRecord(path, [&](const ExchangeRecord &record) {
            table.append();
            reader.read(record);
            assign(table, reader, reader.all);
            if (pairs) {
                QString text;
                const std::optional<MatchKey> k = rowKey(table, family, &text);
                const bool open = isNo(table.textAt(family.status[0])) && isNo(table.textAt(family.status[1]));
                const auto it = k ? kept.find(*k) : kept.end();
                if (it != kept.end() && it->second.text != text) {
                    table.cancel();
                    if (it->second.open && !open) {
                        // This one takes the place of the earlier one.
                        collapsed->append(describe(family, *k, it->second.text));
                        table.moveTo(it->second.position);
                        table.edit();
                        assign(table, reader, reader.all);
                        table.post();
                        it->second.text = text;
                        it->second.open = open;
                    } else {
                        collapsed->append(describe(family, *k, text));
                    }
                    return;
                }
                if (k && it == kept.end())
                    kept.emplace(*k, Kept { table.recordCount(), text, open });
            }
            table.post();
        });
    } catch (const DocumentFailure &) {
        // Nothing of a file that is not well-formed is kept.
        table.cancel();
        if (before == 0) {
            table.emptyTable();
        } else {
            while (table.recordCount() > before) {
                table.last();
                table.deleteRecord();
            }
        }
        if (!order.isEmpty())
            table.setIndexFieldNames(order);
        throw;
    } catch (...) {
        // The failing record is never posted; the workflow abandons the table.
        table.cancel();
        if (!order.isEmpty())
            table.setIndexFieldNames(order);
        throw;
    }
    if (!order.isEmpty())
        table.setIndexFieldNames(order);
}

void TabelasSincronizacao::AnexaRegistro(MemTable &table, const ExchangeRecord &element)
{
    Reader &reader = readerOf(table);
    table.append();
    reader.read(element);
    assign(table, reader, reader.all);
    table.post();
}

void TabelasSincronizacao::AnexaRegistro(MemTable &table, const Node &element)
{
    Reader &reader = readerOf(table);
    table.append();
    reader.read(element);
    assign(table, reader, reader.all);
    table.post();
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

void TabelasSincronizacao::AtribuiCampos(MemTable &table, const Node &element, const std::vector<int> &fields)
{
    Reader &reader = readerOf(table);
    reader.read(element);
    assign(table, reader, fields);
}

void TabelasSincronizacao::assign(MemTable &table, Reader &reader, const std::vector<int> &fields)
{
    const Family &family = reader.family;
    for (const int f : fields) {
        const FieldSpec &spec = family.fields[static_cast<std::size_t>(f)];
        const std::string_view text = reader.value(f);
        // The table's fields stand in the family's order (PreparaTabela).
        switch (spec.reading) {
        case Reading::Integer: {
            const auto v = regionalInteger(m_regional, text);
            if (!v)
                invalidInteger(text);
            table.setInteger(f, *v);
            break;
        }
        case Reading::Number: {
            const auto v = regionalNumber(m_regional, text);
            if (!v)
                invalidFloat(text);
            table.setFloat(f, *v);
            break;
        }
        case Reading::PointNumber: {
            const auto v = toolkit::text::tryStrToFloat(text);
            if (!v)
                invalidFloat(text);
            table.setFloat(f, *v);
            break;
        }
        case Reading::Weight:
            table.setFloat(f, ConvertePeso(text));
            break;
        case Reading::Date: {
            // One load's records share a few dates: each text is read once.
            std::string key(text);
            auto it = reader.dates.find(key);
            if (it == reader.dates.end()) {
                const QDate date = m_regional.toDate(fromUtf8(text), QLocale::ShortFormat);
                if (!date.isValid())
                    invalidDate(text);
                if (reader.dates.size() > 4096)
                    reader.dates.clear();
                it = reader.dates.emplace(std::move(key), static_cast<std::int32_t>(date.toJulianDay())).first;
            }
            table.setDate(f, QDate::fromJulianDay(it->second));
            break;
        }
        case Reading::Text:
            table.setText(f, reader.texts[static_cast<std::size_t>(f)].decode(text));
            break;
        }
    }
}

bool TabelasSincronizacao::LocalizaRegistro(MemTable &table, const ExchangeRecord &element)
{
    Reader &reader = readerOf(table);
    reader.read(element);
    return locate(table, reader);
}

bool TabelasSincronizacao::LocalizaRegistro(MemTable &table, const Node &element)
{
    Reader &reader = readerOf(table);
    reader.read(element);
    return locate(table, reader);
}

bool TabelasSincronizacao::locate(MemTable &table, Reader &reader)
{
    const Family &family = reader.family;
    // Matching runs once per record of a whole file: it must be a search of
    // the key index, never a walk of the table.
    if (table.indexFieldNames() != QLatin1String(family.keyFields))
        throw toolkit::Error(QStringLiteral("LocalizaRegistro: a tabela %1 não está indexada por \"%2\".")
                                 .arg(table.objectName(), QLatin1String(family.keyFields)));
    QVariantList key;
    MatchKey compared;
    std::size_t n = 0;
    for (const KeySpec &k : family.key) {
        const std::string_view text = reader.value(k.field);
        switch (k.reading) {
        case KeyReading::Integer: {
            const auto v = regionalInteger(m_regional, text);
            if (!v)
                invalidInteger(text);
            key.append(*v);
            compared.numbers[n++] = *v;
            break;
        }
        case KeyReading::Int64: {
            const auto v = regionalInt64(m_regional, text);
            if (!v)
                invalidInteger(text);
            key.append(static_cast<qlonglong>(*v));
            compared.numbers[n++] = static_cast<double>(*v);
            break;
        }
        case KeyReading::FullText:
            key.append(fromUtf8(text));
            break;
        }
    }
    Matches *matches = matchesOf(table);
    if (matches && family.comparedField >= 0) {
        // The record, if any, is found by the text its own file wrote.
        const auto at = static_cast<qsizetype>(
            std::find_if(family.key.begin(), family.key.end(), [&](const KeySpec &k) { return k.field == family.comparedField; })
            - family.key.begin());
        compared.compared = comparedForm(key[at].toString());
        if (!matches->valid)
            matches->build(table, family);
        const auto it = matches->first.find(compared);
        if (it == matches->first.end()) {
            table.first();
            return false;
        }
        key[at] = it->second;
    }
    table.first();
    return table.locate(QLatin1String(family.keyFields), key);
}

void TabelasSincronizacao::Agrupa(MemTable &table, const QString &path, const QStringList &refreshedFields)
{
    const Family &family = familyOf(table);
    Reader &reader = readerOf(table);
    const std::vector<int> refreshed = SelecionaCampos(table, refreshedFields);
    const std::string_view closedField(family.fields[static_cast<std::size_t>(family.status[1])].name);
    Matches *matches = matchesOf(table);
    const Following following(matches ? &matches->following : nullptr);
    forEachRecord(path, [&](const ExchangeRecord &record) {
        const std::string_view closed = recordAttribute(record, closedField);
        if (closed.data() == nullptr || closed != "N")
            return;
        reader.read(record);
        if (locate(table, reader)) {
            if (isNo(table.textAt(family.status[0])) && isNo(table.textAt(family.status[1]))) {
                table.edit();
                assign(table, reader, refreshed);
                table.post();
            }
        } else {
            table.append();
            assign(table, reader, reader.all);
            table.post();
            noteAppended(table);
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
    Matches *matches = matchesOf(main);
    const Following following(matches ? &matches->following : nullptr);
    // The records going back are appended in the handheld's order; a record
    // that a later one of its pair replaces is taken out at the end.
    back.setIndexFieldNames(QString());
    struct Kept
    {
        QString text;
        bool open;
        int backPosition; // -1: not in the return table
    };
    std::unordered_map<MatchKey, Kept, MatchKeyHash> kept;
    std::vector<int> replaced;
    QStringList dropped;
    forEachRecord(path, [&](const ExchangeRecord &record) {
        const std::string_view closed = recordAttribute(record, closedField);
        reader.read(record);
        std::optional<MatchKey> k;
        QString text;
        bool open = false;
        if (family.comparedField >= 0) {
            // Only a record whose key reads can be one of a pair; any other
            // fails where it is handled, with its own message.
            k = MatchKey {};
            std::size_t n = 0;
            for (const KeySpec &spec : family.key) {
                const std::string_view v = reader.values[static_cast<std::size_t>(spec.field)];
                if (v.data() == nullptr) {
                    k.reset();
                    break;
                }
                if (spec.field == family.comparedField) {
                    text = fromUtf8(v);
                    k->compared = comparedForm(text);
                } else if (spec.reading == KeyReading::Integer) {
                    const auto i = regionalInteger(m_regional, v);
                    if (!i) {
                        k.reset();
                        break;
                    }
                    k->numbers[n++] = *i;
                } else {
                    const auto i = regionalInt64(m_regional, v);
                    if (!i) {
                        k.reset();
                        break;
                    }
                    k->numbers[n++] = static_cast<double>(*i);
                }
            }
            open = reader.isNo(family.status[0]) && reader.isNo(family.status[1]);
        }
        const auto it = k ? kept.find(*k) : kept.end();
        const bool pair = it != kept.end() && it->second.text != text;
        if (pair) {
            if (!(it->second.open && !open && it->second.backPosition >= 0)) {
                dropped.append(describe(family, *k, text));
                return;
            }
            // This one takes the place of the earlier one.
            dropped.append(describe(family, *k, it->second.text));
            replaced.push_back(it->second.backPosition);
        }
        int backPosition = -1;
        if (closed.data() != nullptr && closed == "S") {
            if (locate(main, reader)) {
                main.edit();
                assign(main, reader, status);
                main.post();
            }
        } else {
            back.append();
            assign(back, reader, reader.all);
            back.post();
            backPosition = back.recordCount() - 1;
        }
        if (pair)
            it->second = Kept { text, open, backPosition };
        else if (k && it == kept.end())
            kept.emplace(*k, Kept { text, open, backPosition });
    });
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
    toolkit::xml::CollectorWriter document(QByteArray(family.rootElement), QByteArray(family.recordElement), names,
        toolkit::xml::CollectorWriter::Layout::Desktop);
    document.reserve(static_cast<std::size_t>(table.recordCount()));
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
                number.clear();
                toolkit::text::appendInt(number, table.isNull(column) ? 0 : table.integerAt(column));
                document.setAttributeUtf8(attribute, number);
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
            case FieldType::Text:
                document.setAttribute(attribute, table.textAt(column));
                break;
            }
        }
        document.endElement();
        table.next();
    }
    try {
        toolkit::xml::writeFileAtomically(path, document.finish());
    } catch (const toolkit::Error &e) {
        throw WriteFailure(e.message());
    }
}

} // namespace sincronizador

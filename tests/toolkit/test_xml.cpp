/*
 * Tests for the XML toolkit. It covers the collectors' writer, which builds a root of like
 * elements in memory or streams it to a file in chunks; the single-pass Reader, which hands events
 * to a handler; AttributeReader, TextDecoder and NumberTexts; atomic file writes; and MappedFile.
 * Reader events are recorded as Event values and compared through their one-line form against
 * tables. Documents for the file writer are rebuilt here one character at a time, and the same
 * elements are written to memory and to a file so the bytes can be compared. Fault tests use the
 * write-fault helpers (file-size limits, a small file system) to check that the former file
 * survives and no temporary is left.
 */
#include "toolkit/core/error.h"
#include "toolkit/xml/attributes.h"
#include "toolkit/xml/collectorwriter.h"
#include "toolkit/xml/reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "qtprint.h"
#include "writefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace toolkit::xml;
using namespace std::string_literals;

namespace {

// The blocking record's names in the caller's order: the writer tests bind the value at index i to
// the name at index i, and each row of fixtureBales follows this order.
const QList<QByteArray> blockingFields = { "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_FARDOS", "SEQ_BLOCO",
    "COD_MAQUINA", "NUM_FARDO", "PESO_FARDO", "NUM_BLOCO", "PRODUTOR", "ENDERECO", "EMBLOCADO_FISICO", "FECHADO" };

// Thirty-four names, so the last one, QTDE_INSTRUCAO, sits at index 33; the large-file test relies
// on that index to predict its value.
const QList<QByteArray> shippingFields = { "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_FARDOS", "SEQ_SAIDA",
    "SEQ_BLOCO", "COD_MAQUINA", "NUM_FARDO", "PESO_FARDO", "NUM_BLOCO", "PLACA_VEICULO", "TRANSPORTADOR", "CLIENTE",
    "EMBARCADO", "FECHADA", "INSTRUCAO", "CONTRATO", "DATA_LCTO", "ORDEM", "DESTINO", "TRANSPORTE", "MOTORISTA",
    "PLACA_CAVALO", "PLACA_CARRETA", "PLACA_CARRETA2", "OBS1", "OBS2", "OBS3", "MARCACAO", "COD_TRANSPORTE",
    "SEQ_ENDERECO", "SEQ_INSTRUCAO", "SEQ_CONTRATO", "QTDE_INSTRUCAO" };

using testsupport::errorOf;

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one; tests that need content assert that the result is not empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The ASSERTs here return only from this helper: a failure marks the test as failed, but the
// caller goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// FIXTURES_DIR is a string literal macro, joined to "/toolkit/" at compile time.
QString fixture(const char *name)
{
    return QStringLiteral(FIXTURES_DIR "/toolkit/") + QString::fromLatin1(name);
}

// What the single pass hands over, one event each: an element's start (its
// name and its attributes in the order of the file), its end ("/") or
// another node ("#text", "#blank", "#comment", "#cdata", "#pi").
struct Event
{
    int depth;
    std::string what;
    std::vector<std::pair<std::string, std::string>> attributes;

    // Returns the first attribute with that name, or nullopt when there is none; an absent
    // attribute can thus be told from one that is present but empty.
    std::optional<std::string> attribute(std::string_view name) const
    {
        for (const auto &[n, v] : attributes)
            if (n == name)
                return v;
        return std::nullopt;
    }

    // "2 E A=1 B=2", for tables of what is expected.
    std::string line() const
    {
        // An element E at depth 2 with A=1 and B=2 gives "2 E A=1 B=2"; the end of the root gives
        // "1 /".
        std::string out = std::to_string(depth) + " " + what;
        for (const auto &[n, v] : attributes)
            out += " " + n + "=" + v;
        return out;
    }
};

// Records every callback as an Event in `seen`, in the order the reader makes them.
class Events final : public Reader::Handler
{
public:
    void startElement(int depth, std::string_view name, std::span<const ReadAttribute> attributes) override
    {
        // Name and values are copied into std::string, so each Event owns its text rather than
        // holding views into the reader's input.
        Event e { depth, std::string(name), {} };
        for (const ReadAttribute &a : attributes)
            e.attributes.emplace_back(a.name, a.value);
        seen.push_back(std::move(e));
    }
    void endElement(int depth) override { seen.push_back({ depth, "/", {} }); }
    void otherNode(int depth, NodeKind kind, bool blank) override
    {
        // Built once. map::at throws for any kind not listed, so an unexpected kind fails the test
        // instead of being recorded under a wrong name.
        static const std::map<NodeKind, std::string> names
            = { { NodeKind::Text, "#text" }, { NodeKind::CData, "#cdata" }, { NodeKind::Comment, "#comment" },
                  { NodeKind::ProcessingInstruction, "#pi" } };
        // Blank text is recorded as "#blank" whatever its kind, ahead of the name lookup.
        seen.push_back({ depth, blank ? "#blank" : names.at(kind), {} });
    }
    std::vector<Event> seen;
};

// Parses bytes held in memory; "m" is the name the reader gives the text, and BadXmlTest shows
// that this name is the one quoted in error messages.
std::vector<Event> readEvents(const QByteArray &text)
{
    Events events;
    Reader(text.constData(), static_cast<std::size_t>(text.size()), QStringLiteral("m")).parse(events);
    return events.seen;
}

std::vector<Event> readEvents(const std::string &text)
{
    return readEvents(QByteArray::fromStdString(text));
}

// The MappedFile is declared before the parse and lives until the return, so the reader it makes
// can use the mapping for the whole pass.
std::vector<Event> readFileEvents(const QString &path)
{
    MappedFile file(path);
    Events events;
    file.reader(path).parse(events);
    return events.seen;
}

std::vector<std::string> lines(const std::vector<Event> &events)
{
    std::vector<std::string> out;
    for (const Event &e : events)
        out.push_back(e.line());
    return out;
}

// The root's child elements, in document order.
std::vector<Event> records(const std::vector<Event> &events)
{
    // Keeps elements at depth 2 only: end events start with '/' and other nodes with '#', so
    // "#blank" and "/" are both dropped.
    std::vector<Event> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
        [](const Event &e) { return e.depth == 2 && e.what.front() != '/' && e.what.front() != '#'; });
    return out;
}

// The two bales of the fixture files, in field order.
const std::vector<std::vector<std::string>> fixtureBales = {
    { "1", "2", "2023", "987654", "501", "007", "      1234", "215.3", "12", "Fazenda Boa Vista & Cia",
        "Rod. BR-163, km 5 <sul>", "S", "N" },
    { "1", "2", "2023", "987655", "501", "007", "     12345", "0.5", "12", "Jos\xC3\xA9 \"Z\xC3\xA9\" Ara\xC3\xBAjo",
        " Linha 2\tfim ", "N", "N" },
};

} // namespace

// --- attribute order ----------------------------------------------------------------

TEST(CollectorAttributeOrder, shouldSortTheBlockingRecordAsTheHandheldWritesIt)
{
    // The expected order goes by name length, ties broken alphabetically. FECHADO (7 letters)
    // comes first, ENDERECO comes before PRODUTOR at 8, and EMBLOCADO_FISICO (16) comes last.
    const QList<QByteArray> expected = { "FECHADO", "ENDERECO", "PRODUTOR", "COD_SAFRA", "NUM_BLOCO", "NUM_FARDO",
        "SEQ_BLOCO", "COD_FILIAL", "PESO_FARDO", "SEQ_FARDOS", "COD_EMPRESA", "COD_MAQUINA", "EMBLOCADO_FISICO" };
    EXPECT_EQ(collectorAttributeOrder(blockingFields), expected);
}

TEST(CollectorAttributeOrder, shouldSortTheShippingRecordAsTheHandheldWritesIt)
{
    // The same rule again: the four- and five-letter names OBS1, OBS2, OBS3 and ORDEM lead, and
    // the fourteen-letter names close the list.
    const QList<QByteArray> expected = { "OBS1", "OBS2", "OBS3", "ORDEM", "CLIENTE", "DESTINO", "FECHADA", "CONTRATO",
        "MARCACAO", "COD_SAFRA", "DATA_LCTO", "EMBARCADO", "INSTRUCAO", "MOTORISTA", "NUM_BLOCO", "NUM_FARDO",
        "SEQ_BLOCO", "SEQ_SAIDA", "COD_FILIAL", "PESO_FARDO", "SEQ_FARDOS", "TRANSPORTE", "COD_EMPRESA", "COD_MAQUINA",
        "PLACA_CAVALO", "SEQ_CONTRATO", "SEQ_ENDERECO", "PLACA_CARRETA", "PLACA_VEICULO", "SEQ_INSTRUCAO",
        "TRANSPORTADOR", "COD_TRANSPORTE", "PLACA_CARRETA2", "QTDE_INSTRUCAO" };
    EXPECT_EQ(collectorAttributeOrder(shippingFields), expected);
}

// --- the collectors' writer ---------------------------------------------------------

TEST(CollectorWriter, shouldWriteAnEmptyRootAsOneEmptyElement)
{
    // With no element ended, finish gives the declaration and a self-closing root, each line ended
    // by CRLF.
    CollectorWriter w("EMBLOCAMENTO", "BLOCO", blockingFields);
    EXPECT_EQ(w.finish(), "<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n");
    CollectorWriter s("NOTASSAIDAS", "NOTA", shippingFields);
    EXPECT_EQ(s.finish(), "<?xml version=\"1.0\"?>\r\n<NOTASSAIDAS/>\r\n");
}

TEST(CollectorWriter, shouldWriteTheHandheldsFileByteForByte)
{
    CollectorWriter w("EMBLOCAMENTO", "BLOCO", blockingFields);
    w.reserve(fixtureBales.size());
    for (const auto &bale : fixtureBales) {
        // The index picks the name from blockingFields. The attributes' order in the output comes
        // from collectorAttributeOrder, not from the order of these calls.
        for (int i = 0; i < blockingFields.size(); ++i)
            w.setAttributeUtf8(i, bale[i]);
        w.endElement();
    }
    const QByteArray expected = readAll(fixture("blocos_handheld.xml"));
    // Guards against a missing fixture, which readAll would turn into an empty array.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(w.finish(), expected.toStdString());
}

TEST(CollectorWriter, shouldGiveTheSameBytesFromUtf16Values)
{
    // Two writers fed the same values, one as UTF-8 and one as QString, must give identical
    // documents.
    CollectorWriter a("EMBLOCAMENTO", "BLOCO", blockingFields);
    CollectorWriter b("EMBLOCAMENTO", "BLOCO", blockingFields);
    for (const auto &bale : fixtureBales) {
        for (int i = 0; i < blockingFields.size(); ++i) {
            a.setAttributeUtf8(i, bale[i]);
            b.setAttribute(i, QString::fromStdString(bale[i]));
        }
        a.endElement();
        b.endElement();
    }
    EXPECT_EQ(a.finish(), b.finish());
}

TEST(CollectorWriter, shouldLayOutElementsOnePerLineWithTwoBlanks)
{
    // Index 0 is B and index 1 is A, yet the output puts A first. The second element is set in
    // reverse order with empty strings, and empty values are still written as A="".
    CollectorWriter w("R", "E", { "B", "A" });
    w.setAttribute(0, u"1");
    w.setAttribute(1, u"2");
    w.endElement();
    w.setAttribute(1, u"");
    w.setAttribute(0, u"");
    w.endElement();
    EXPECT_EQ(
        w.finish(), "<?xml version=\"1.0\"?>\r\n<R>\r\n  <E A=\"2\" B=\"1\"/>\r\n  <E A=\"\" B=\"\"/>\r\n</R>\r\n");
}

TEST(CollectorWriter, shouldEscapeTheSixCharactersAndNothingElse)
{
    // The escaped set is &, <, the double quote, tab, LF and CR. The characters > and ' are
    // written as they are, through both the UTF-16 and the UTF-8 setters.
    CollectorWriter w("R", "E", { "V" });
    w.setAttribute(0, u"a&b<c>d\"e'f\tg\nh\ri");
    w.endElement();
    w.setAttributeUtf8(0, "a&b<c>d\"e'f\tg\nh\ri");
    w.endElement();
    const std::string escaped = "a&amp;b&lt;c>d&quot;e'f&#x9;g&#xA;h&#xD;i";
    EXPECT_EQ(w.finish(),
        "<?xml version=\"1.0\"?>\r\n<R>\r\n  <E V=\"" + escaped + "\"/>\r\n  <E V=\"" + escaped + "\"/>\r\n</R>\r\n");
}

TEST(CollectorWriter, shouldWriteOtherCharactersAsUtf8)
{
    CollectorWriter w("R", "E", { "V" });
    // é (2 bytes), – (3 bytes), an emoji (a surrogate pair, 4 bytes), a lone surrogate (U+FFFD).
    QString value = QStringLiteral("S\u00E3o \u2013 ");
    value += QString::fromUcs4(U"\U0001F600");
    // A high surrogate followed by '!' cannot form a pair, so it is written as U+FFFD.
    value += QChar(0xD800);
    value += QLatin1Char('!');
    w.setAttribute(0, value);
    w.endElement();
    EXPECT_EQ(w.finish(),
        "<?xml version=\"1.0\"?>\r\n<R>\r\n  <E V=\"S\xC3\xA3o \xE2\x80\x93 "
        "\xF0\x9F\x98\x80\xEF\xBF\xBD!\"/>\r\n</R>\r\n");
}

TEST(CollectorWriter, shouldLeaveOutAnAttributeNotSetAndForgetValuesBetweenElements)
{
    // Values are cleared by each endElement: the second element has only B, and the third, with
    // nothing set, is a bare <E/>.
    CollectorWriter w("R", "E", { "A", "B" });
    w.setAttribute(0, u"x");
    w.setAttribute(0, u"y"); // set twice: the last value counts
    w.setAttribute(1, u"z");
    w.endElement();
    w.setAttribute(1, u"w");
    w.endElement();
    w.endElement();
    EXPECT_EQ(
        w.finish(), "<?xml version=\"1.0\"?>\r\n<R>\r\n  <E A=\"y\" B=\"z\"/>\r\n  <E B=\"w\"/>\r\n  <E/>\r\n</R>\r\n");
}

TEST(CollectorWriter, shouldRefuseAttributesOutOfRangeAndWritesAfterFinish)
{
    // With one name, the only valid index is 0, so 1 and -1 are refused. After finish, setting or
    // ending throws, while finish keeps returning the first text.
    CollectorWriter w("R", "E", { "A" });
    EXPECT_FALSE(errorOf([&] { w.setAttribute(1, u"x"); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { w.setAttribute(-1, u"x"); }).isEmpty());
    const std::string first = w.finish();
    EXPECT_EQ(w.finish(), first); // finishing again changes nothing
    EXPECT_FALSE(errorOf([&] { w.setAttribute(0, u"x"); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { w.endElement(); }).isEmpty());
    EXPECT_EQ(w.finish(), first);
}

TEST(CollectorWriter, shouldReadBackEveryValueUnchanged)
{
    // The writer escapes CR and LF as character references, so the reader's normalisation of
    // literal breaks leaves them as they were. QString() reads back as an empty string, which
    // QString's equality treats as equal.
    const std::vector<QString> values
        = { QStringLiteral("a & b"), QStringLiteral("<tag>"), QStringLiteral("say \"hi\""), QStringLiteral("it's"),
              QStringLiteral("tab\there"), QStringLiteral("line\nbreak\r\nand CR\r"), QStringLiteral("  blanks  "),
              QString(), QStringLiteral("Jos\u00E9 Ara\u00FAjo"), QStringLiteral("&amp; literal") };
    CollectorWriter w("ROOT", "ITEM", { "V" });
    for (const QString &v : values) {
        w.setAttribute(0, v);
        w.endElement();
    }
    // records() keeps only the ITEM elements, one per value, in writing order.
    const std::vector<Event> items = records(readEvents(w.finish()));
    ASSERT_EQ(items.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(items[i].attribute("V")) << i;
        EXPECT_EQ(QString::fromStdString(*items[i].attribute("V")), values[i]) << i;
    }
}

TEST(CollectorWriter, shouldWriteALargeFileThatReadsBackWhole)
{
    // Twenty thousand records of 34 values. Value i of record r is r*100+i, so record 5 holds
    // "500" in COD_EMPRESA and "533" in QTDE_INSTRUCAO.
    constexpr int count = 20000;
    CollectorWriter w("NOTASSAIDAS", "NOTA", shippingFields);
    w.reserve(count);
    for (int r = 0; r < count; ++r) {
        for (int i = 0; i < shippingFields.size(); ++i)
            w.setAttributeUtf8(i, std::to_string(r * 100 + i));
        w.endElement();
    }
    int n = 0;
    for (const Event &e : readEvents(w.finish())) {
        // Skips the root, the end events and the blank text between records; every other event
        // must be a NOTA in writing order.
        if (e.depth != 2 || e.what == "/" || e.what == "#blank")
            continue;
        ASSERT_EQ(e.what, "NOTA");
        ASSERT_EQ(e.attribute("QTDE_INSTRUCAO"), std::to_string(n * 100 + 33));
        ASSERT_EQ(e.attribute("COD_EMPRESA"), std::to_string(n * 100));
        ++n;
    }
    EXPECT_EQ(n, count);
}

// --- the writer into a file, chunk by chunk -------------------------------------------

namespace {

// One element of a document for the file tests: A from UTF-16, B from UTF-8,
// CC from a number; a missing value is not set.
struct TestElement
{
    std::optional<std::u16string> a;
    std::optional<std::string> b;
    // Written through setAttributeInteger and expected as std::to_string gives it, minus sign
    // included.
    std::optional<long long> cc;
};

// What the format makes of a value, worked out here one character at a time
// with Qt's own UTF-8 encoder.
std::string expectedValue(std::u16string_view v)
{
    // Rebuilds the writer's output from first principles. It pairs surrogates, maps unpaired ones
    // to U+FFFD, escapes the six characters and UTF-8-encodes the rest one code point at a time.
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char32_t c = v[i];
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i also
        // consumes the low half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (v[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // The same six escapes the writer test checks; '>' and '\'' are not listed, so they fall
        // through to plain UTF-8.
        static const std::map<char32_t, std::string> escapes = { { '&', "&amp;" }, { '<', "&lt;" }, { '"', "&quot;" },
            { '\t', "&#x9;" }, { '\n', "&#xA;" }, { '\r', "&#xD;" } };
        if (const auto e = escapes.find(c); e != escapes.end())
            out += e->second;
        else
            out += QString::fromUcs4(&c, 1).toStdString();
    }
    return out;
}

// Each element starts with CRLF and two blanks, and its attributes come in file order A, B, CC. B,
// given as UTF-8, goes through UTF-16 so the same rules escape it.
std::string expectedElement(const TestElement &e)
{
    std::string out = "\r\n  <E";
    if (e.a)
        out += " A=\"" + expectedValue(*e.a) + "\"";
    if (e.b)
        out += " B=\"" + expectedValue(QString::fromStdString(*e.b).toStdU16String()) + "\"";
    if (e.cc)
        out += " CC=\"" + std::to_string(*e.cc) + "\"";
    return out + "/>";
}

// Ends before the root's closing bracket, so an empty document can finish with "/>" and a full one
// with ">".
const std::string testHeader = "<?xml version=\"1.0\"?>\r\n<R";

// With no elements the result is the header plus "/>\r\n"; otherwise every element is followed by
// "\r\n</R>\r\n".
std::string expectedDocument(const std::vector<TestElement> &elements)
{
    if (elements.empty())
        return testHeader + "/>\r\n";
    std::string out = testHeader + ">";
    for (const TestElement &e : elements)
        out += expectedElement(e);
    return out + "\r\n</R>\r\n";
}

// The caller's order; the file's is A, B, CC.
const QList<QByteArray> testNames = { "CC", "B", "A" };
// Indexes into testNames: CC is 0, B is 1 and A is 2.
constexpr int CC = 0, B = 1, A = 2;

// Sets CC, then B, then A, the reverse of the file order, so that the writer's own reordering is
// what the expected bytes check. Each kind of value uses its own setter.
void writeElements(CollectorWriter &w, const std::vector<TestElement> &elements)
{
    for (const TestElement &e : elements) {
        if (e.cc)
            w.setAttributeInteger(CC, *e.cc);
        if (e.b)
            w.setAttributeUtf8(B, *e.b);
        if (e.a)
            w.setAttributeUtf16(A, *e.a);
        w.endElement();
    }
}

// Values that mix plain runs, every escape and characters of every UTF-8
// length, lone surrogates included, so that chunk ends fall inside them.
class ValueMaker
{
public:
    // Appends `pieces` parts drawn by next(); zero pieces give an empty value.
    std::u16string value(std::size_t pieces, bool loneSurrogates = true)
    {
        static const std::u16string_view parts[] = { u"a", u"Z9", u" ", u"plain ASCII text of a long run, ", u"\u00E9",
            u"\u00E3o", u"\u2013", u"\u20AC", u"\U0001F600", u"&", u"<", u">", u"\"", u"'", u"\t", u"\n", u"\r",
            u"\x01", std::u16string_view(u"\xD800", 1), std::u16string_view(u"\xDC00", 1) };
        // There are twenty parts, and the last two are the lone surrogates. Without them only 18
        // are drawn from, which keeps B's values to text that can be held as UTF-8 in a
        // std::string.
        const std::size_t n = std::size(parts) - (loneSurrogates ? 0 : 2);
        std::u16string v;
        for (std::size_t i = 0; i < pieces; ++i)
            v += parts[next() % n];
        return v;
    }
    unsigned next()
    {
        // A 64-bit linear congruential step from a fixed seed, so every run makes the same
        // elements. The top 31 bits are returned.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(m_state >> 33);
    }

private:
    unsigned long long m_state = 12345;
};

// Some megabytes of elements; with `huge`, one value longer than two chunks.
std::vector<TestElement> testElements(std::size_t bytes, bool huge)
{
    ValueMaker make;
    std::vector<TestElement> out;
    std::size_t size = 0;
    while (size < bytes) {
        TestElement e;
        if (make.next() % 8 != 0)
            e.a = make.value(make.next() % 40);
        if (make.next() % 8 != 0)
            e.b = QString::fromStdU16String(make.value(make.next() % 40, false)).toStdString();
        if (make.next() % 4 != 0)
            e.cc = static_cast<long long>(make.next()) * (make.next() % 2 ? -1 : 1) * 1000003;
        if (huge && out.size() == 1000)
            e.a = make.value(CollectorWriter::chunkSize / 4);
        // Counts the expected bytes, so the loop stops at the first element that takes the
        // document past `bytes`.
        size += expectedElement(e).size();
        out.push_back(std::move(e));
    }
    // A last element holding only the smallest long long, whose magnitude has no long long of its
    // own, to test the integer setter at its extreme.
    out.push_back({ std::nullopt, std::nullopt, std::numeric_limits<long long>::min() });
    return out;
}

// An element of plain text that brings the document to exactly `target` bytes.
TestElement plainElementTo(std::size_t target, const std::vector<TestElement> &before)
{
    // With elements before, `now` is the document's size up to the end of the last element,
    // without the root's closing lines.
    const std::size_t now
        = expectedDocument(before).size() - std::string("\r\n</R>\r\n").size() + (before.empty() ? 1 : 0);
    // The size of an element with an empty A: CRLF, two blanks, <E, A="" and /> make 13 bytes.
    const std::size_t bare = expectedElement(TestElement { u"", {}, {} }).size();
    // Fills the gap with 'x'. With now = 100 and target = 200, the value has 87 x's, so the new
    // element ends at byte 200. `target` must exceed now + bare, as the sizes are unsigned.
    return TestElement { std::u16string(target - now - bare, u'x'), {}, {} };
}

void writeDocument(const QString &path, const std::vector<TestElement> &elements)
{
    // A writer given a path writes to a temporary and puts the document in place only at commit;
    // the tests below check that a writer dropped before commit leaves the file as it was.
    CollectorWriter w(path, "R", "E", testNames);
    writeElements(w, elements);
    w.commit();
}

} // namespace

TEST(CollectorWriterIntoAFile, shouldWriteTheSameBytesAcrossChunkEndsWhereverTheyFall)
{
    // Elements that end exactly at a chunk's end and one byte short of it,
    // a value longer than two chunks, and megabytes of mixed values.
    std::vector<TestElement> elements;
    elements.push_back(plainElementTo(CollectorWriter::chunkSize, elements));
    // A short element with a four-byte character, an escape and a two-byte character, just after a
    // chunk's end.
    elements.push_back({ u"\U0001F600&\u00E9", {}, {} });
    elements.push_back(plainElementTo(2 * CollectorWriter::chunkSize - 1, elements));
    // All three attributes at once, with a B that needs escaping and a negative CC.
    elements.push_back({ u"\u20AC", "\xC3\xA9<", -1 });
    for (TestElement &e : testElements(4 * CollectorWriter::chunkSize, true))
        elements.push_back(std::move(e));
    const std::string expected = expectedDocument(elements);
    // Guards the test's premise: the document must span more than four chunks.
    ASSERT_GT(expected.size(), 4 * CollectorWriter::chunkSize);

    QTemporaryDir dir;
    const QString path = dir.filePath("FARDOS_EMBARCADOS.xml");
    // Existing content, to show the file is replaced only at commit.
    writeBytes(path, "former");
    {
        CollectorWriter w(path, "R", "E", testNames);
        writeElements(w, elements);
        // The bytes go out as the document is made: the temporary holds all
        // the chunks before the last already, and the file is as it was.
        const QStringList temporaries = testsupport::strayFiles(dir.path(), { "FARDOS_EMBARCADOS.xml" });
        // strayFiles lists the folder's other files; exactly one, the temporary, must exist while
        // writing.
        ASSERT_EQ(temporaries.size(), 1);
        // Everything but at most the last chunk, with 64 bytes of slack, must already be in the
        // temporary.
        EXPECT_GE(
            QFileInfo(dir.filePath(temporaries[0])).size(), qint64(expected.size() - CollectorWriter::chunkSize - 64));
        EXPECT_EQ(readAll(path), QByteArray("former"));
        w.commit();
    }
    const QByteArray written = readAll(path);
    EXPECT_EQ(written.size(), qsizetype(expected.size()));
    // On a mismatch, the offset of the first differing byte is printed instead of two
    // multi-megabyte strings.
    EXPECT_TRUE(written.toStdString() == expected)
        << "first difference at byte "
        << std::mismatch(expected.begin(), expected.end(), written.begin(), written.end()).first - expected.begin();
    EXPECT_EQ(testsupport::strayFiles(dir.path(), { "FARDOS_EMBARCADOS.xml" }), QStringList());

    // The same bytes into memory.
    CollectorWriter memory("R", "E", testNames);
    writeElements(memory, elements);
    EXPECT_TRUE(memory.finish() == expected);
}

TEST(CollectorWriterIntoAFile, shouldWriteAnEmptyRootAndRefuseTheWrongEnding)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("FARDOS_EMBLOCADOS.xml");
    {
        CollectorWriter w(path, "EMBLOCAMENTO", "BLOCO", blockingFields);
        // A file writer refuses finish and accepts commit only once. After commit it refuses
        // endElement and setting values too; commit writes the empty root.
        EXPECT_FALSE(errorOf([&] { w.finish(); }).isEmpty());
        w.commit();
        EXPECT_FALSE(errorOf([&] { w.commit(); }).isEmpty());
        EXPECT_FALSE(errorOf([&] { w.endElement(); }).isEmpty());
        EXPECT_FALSE(errorOf([&] { w.setAttributeInteger(0, 1); }).isEmpty());
    }
    EXPECT_EQ(readAll(path), QByteArray("<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n"));
    CollectorWriter memory("R", "E", { "A" });
    // A writer into memory has nothing to commit, so commit throws.
    EXPECT_FALSE(errorOf([&] { memory.commit(); }).isEmpty());

    // The desktop's layout into a file.
    const QString desktop = dir.filePath("FARDOS_EMBARCADOS.xml");
    {
        // The desktop layout puts the encoding in the declaration, ends lines with LF, indents
        // nothing and keeps the caller's order, so ZZ comes before A.
        CollectorWriter w(desktop, "NOTASAIDA", "NOTA", { "ZZ", "A" }, CollectorWriter::Layout::Desktop);
        w.setAttributeInteger(0, -7);
        w.setAttributeUtf8(1, "a&b");
        w.endElement();
        w.commit();
    }
    EXPECT_EQ(readAll(desktop),
        QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOTASAIDA><NOTA ZZ=\"-7\" A=\"a&amp;b\"/></NOTASAIDA>\n"));
    ASSERT_TRUE(QFile::remove(desktop));

    // A writer dropped before its commit, as when the walk of the store
    // throws, leaves the file and no temporary.
    {
        CollectorWriter w(path, "R", "E", testNames);
        writeElements(w, testElements(3 * CollectorWriter::chunkSize, false));
    }
    // The dropped writer had three chunks' worth of elements; the file still holds the empty root
    // committed above.
    EXPECT_EQ(readAll(path), QByteArray("<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n"));
    EXPECT_EQ(testsupport::strayFiles(dir.path(), { "FARDOS_EMBLOCADOS.xml" }), QStringList());

    // A folder that is not there: the message names the file.
    const QString missing = dir.filePath("missing/FARDOS_EMBLOCADOS.xml");
    EXPECT_TRUE(errorOf([&] {
        // The constructor already throws, which shows the temporary is opened when the writer is
        // made.
        CollectorWriter(missing, "R", "E", testNames);
    }).startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(missing)));
}

class CollectorWriterFault : public ::testing::TestWithParam<testsupport::WriteFaultCase>
{
};

// A full disk or a size limit met in the first chunk, in the middle or in
// the last: the error names the file, the former file stays whole and no
// temporary is left; with room again the whole document is written.
TEST_P(CollectorWriterFault, shouldKeepTheFormerFileWhenAChunkCannotBeWritten)
{
    using testsupport::WriteFault;
    // Each row names a fault kind and a place in the document, through c.fault and c.at.
    const testsupport::WriteFaultCase c = GetParam();
    // One document for every row: made once.
    static const std::vector<TestElement> elements = testElements(3 * CollectorWriter::chunkSize, false);
    static const std::string expected = expectedDocument(elements);
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::unique_ptr<testsupport::SmallFileSystem> fs;
    if (c.fault == WriteFault::FullDisk) {
        // A 16 MiB file system for the full-disk rows; the row is skipped with the reason when it
        // cannot be mounted.
        fs = std::make_unique<testsupport::SmallFileSystem>(folder, qint64(16) << 20);
        if (!fs->mounted())
            GTEST_SKIP() << fs->why().toStdString();
    }
    const QString path = QDir(folder).filePath("FARDOS_EMBARCADOS.xml");
    const QByteArray former(5000, 'f');
    writeBytes(path, former);

    QString message;
    if (c.fault == WriteFault::FullDisk) {
        // Leaves just enough free pages, worked out from c.at and the document's size, for the
        // disk to fill at the chosen place.
        ASSERT_TRUE(fs->leaveFreePages(testsupport::freePagesFor(c.at, qint64(expected.size()))));
        message = errorOf([&] { writeDocument(path, elements); });
    } else {
        // Runs the write under a file-size limit worked out the same way. The lambda reports
        // whether an error was seen, and the message comes back through the last argument.
        EXPECT_TRUE(testsupport::runWithFileSizeLimit(
            testsupport::sizeLimitFor(c.at, qint64(expected.size())),
            [&](QString &m) {
                m = errorOf([&] { writeDocument(path, elements); });
                return !m.isEmpty();
            },
            &message));
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path)))
        << message.toStdString();
    // The 5000 'f' bytes must be intact, and their size is printed on failure.
    EXPECT_TRUE(readAll(path) == former) << readAll(path).size() << " bytes";
    EXPECT_EQ(testsupport::strayFiles(folder, { "FARDOS_EMBARCADOS.xml" }), QStringList());

    // Frees the space taken; the same document is then written again outside the fault and must
    // arrive whole.
    if (fs)
        fs->removeFiller();
    writeDocument(path, elements);
    EXPECT_TRUE(readAll(path).toStdString() == expected);
    EXPECT_EQ(testsupport::strayFiles(folder, { "FARDOS_EMBARCADOS.xml" }), QStringList());
}

// One row per fault from allWriteFaults, each named by writeFaultName so a failing row says which
// fault and where.
INSTANTIATE_TEST_SUITE_P(EveryWay, CollectorWriterFault, ::testing::ValuesIn(testsupport::allWriteFaults()),
    [](const auto &info) { return testsupport::writeFaultName(info.param); });

TEST(NumberTexts, shouldGiveEachNumberTheTextItsFormatGives)
{
    // Static so the capture-less lambda can count the formatter's calls.
    static int calls = 0;
    NumberTexts texts([](std::string &out, double v) {
        ++calls;
        out += std::to_string(v);
    });
    // Far more numbers than the memory holds, each asked for twice.
    for (int round = 0; round < 2; ++round)
        for (int i = -20000; i < 20000; ++i) {
            const double v = i / 10.0;
            ASSERT_EQ(texts(v), std::to_string(v)) << v;
        }
    // -0.0 compares equal to 0.0, yet std::to_string writes a minus sign for it, so the two must
    // not share a cached text.
    EXPECT_EQ(texts(-0.0), std::to_string(-0.0));
    EXPECT_EQ(texts(0.0), std::to_string(0.0));
    // A small set of repeating values is formatted once each.
    calls = 0;
    // Fifty distinct values repeated 100 times; at most 60 calls leaves room for a few formatted
    // again.
    for (int round = 0; round < 100; ++round)
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(texts(200.0 + i / 10.0), std::to_string(200.0 + i / 10.0));
    EXPECT_LE(calls, 60);
}

// --- reading documents ----------------------------------------------------------------

TEST(Reader, shouldReadTheHandheldsAndTheDesktopsFilesAlike)
{
    // The handheld fixture and the desktop one must read as the same two bales despite their
    // layouts.
    for (const char *name : { "blocos_handheld.xml", "blocos_desktop.xml" }) {
        SCOPED_TRACE(name);
        const std::vector<Event> events = readFileEvents(fixture(name));
        ASSERT_FALSE(events.empty());
        // The root is the first event and its end the last, both at depth 1.
        EXPECT_EQ(events.front().line(), "1 EMBLOCAMENTO");
        EXPECT_EQ(events.back().line(), "1 /");
        const std::vector<Event> bales = records(events);
        ASSERT_EQ(bales.size(), fixtureBales.size());
        for (std::size_t b = 0; b < bales.size(); ++b) {
            EXPECT_EQ(bales[b].what, "BLOCO");
            EXPECT_EQ(bales[b].attributes.size(), std::size_t(blockingFields.size()));
            for (int i = 0; i < blockingFields.size(); ++i) {
                const std::string attr = blockingFields[i].toStdString();
                EXPECT_EQ(bales[b].attribute(attr), fixtureBales[b][i]) << attr;
            }
        }
    }
}

// Every start, end and other node, at its depth: the loaders take the
// root's children at depth 2 and refuse whatever there is not an element
// or blank text.
TEST(Reader, shouldHandOverEveryNodeAtItsDepth)
{
    // The whitespace between tags comes out as "#blank", while " text \n" is "#text". Comments and
    // PIs outside the root, and any DOCTYPE, make no event.
    const struct
    {
        const char *text;
        std::vector<std::string> events;
    } cases[] = {
        { "<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n", { "1 EMBLOCAMENTO", "1 /" } },
        { "<EMBLOCAMENTO></EMBLOCAMENTO>", { "1 EMBLOCAMENTO", "1 /" } },
        { "<EMBLOCAMENTO>\r\n  \r\n</EMBLOCAMENTO>", { "1 EMBLOCAMENTO", "2 #blank", "1 /" } },
        { "<?xml version=\"1.0\"?><NOTASAIDA><NOTA A=\"1\"/><OUTRO A=\"2\" B=\"\"/></NOTASAIDA>",
            { "1 NOTASAIDA", "2 NOTA A=1", "2 /", "2 OUTRO A=2 B=", "2 /", "1 /" } },
        { "<R>\r\n  <A/>\r\n  <!-- a comment -->\n  text \n<?pi data?><![CDATA[raw <x>]]>\t<B/>\r\n</R>",
            { "1 R", "2 #blank", "2 A", "2 /", "2 #blank", "2 #comment", "2 #text", "2 #pi", "2 #cdata", "2 #blank",
                "2 B", "2 /", "2 #blank", "1 /" } },
        // Nodes of a child are a level deeper; those around the root are not handed over.
        { "<!-- before --><?pi?><R><E V=\"1\"> <F/>x<!--c--></E></R><!-- after -->",
            { "1 R", "2 E V=1", "3 #blank", "3 F", "3 /", "3 #text", "3 #comment", "2 /", "1 /" } },
        { "<!DOCTYPE R><R/>", { "1 R", "1 /" } },
        { "<!DOCTYPE R SYSTEM \"r.dtd\" ><R/>", { "1 R", "1 /" } },
        { "<?xml version=\"1.0\"?>\n<!DOCTYPE R PUBLIC \"-//x//y\" 'r.dtd'>\n<R/>", { "1 R", "1 /" } },
    };
    // The input text is printed with a failing row.
    for (const auto &c : cases)
        EXPECT_EQ(lines(readEvents(QByteArray(c.text))), c.events) << c.text;
}

TEST(Reader, shouldNormaliseLiteralLineBreaksInValuesButKeepEscapedOnes)
{
    // XML's attribute-value normalisation: a literal tab or line break reads as
    // a blank, its character reference as itself.
    const std::vector<Event> e = records(
        readEvents(QByteArray("<R><E A=\"x\ty\r\nz\" B=\"x&#x9;y&#xD;&#xA;z\" C=\"&lt;&gt;&amp;&quot;&apos;&#233;\" "
                              "D='a\"b' F=\"x\ny\rz\"/></R>")));
    // The literal tab and CRLF in A each become one blank, so a CRLF counts as a single break. In
    // F a lone LF and a lone CR each become a blank. C decodes the five predefined entities and a
    // decimal reference. D shows that a single-quoted value may hold '"'.
    ASSERT_EQ(e.size(), 1u);
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "A", "x y z" }, { "B", "x\ty\r\nz" }, { "C", "<>&\"'\xC3\xA9" }, { "D", "a\"b" }, { "F", "x y z" } };
    EXPECT_EQ(e[0].attributes, expected);
}

TEST(Reader, shouldReadUtf8WithOrWithoutItsByteOrderMarkOrDeclaredEncoding)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bom.xml");
    // A byte order mark alone, a lowercase encoding declaration, and a mark together with a
    // single-quoted declaration carrying standalone.
    for (const char *text :
        { "\xEF\xBB\xBF<R A=\"S\xC3\xA3o\"/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?><R A=\"S\xC3\xA3o\"/>",
            "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<R A=\"S\xC3\xA3o\"/>" }) {
        SCOPED_TRACE(text);
        writeBytes(path, text);
        EXPECT_EQ(lines(readFileEvents(path)), std::vector<std::string>({ "1 R A=S\xC3\xA3o", "1 /" }));
    }
}

struct BadXmlCase
{
    const char *text;
    // `where` only needs to be part of the message, so "(linha 4, coluna" fixes the line alone.
    const char *where; // "(linha L, coluna C)"
    // May be empty; every message contains an empty string, so such a row checks only the place.
    const char *what; // a part of the reason
};

// gtest prints the parameter with this, showing the bad text instead of raw struct bytes.
void PrintTo(const BadXmlCase &c, std::ostream *os)
{
    *os << c.text;
}

class BadXmlTest : public ::testing::TestWithParam<BadXmlCase>
{
};

TEST_P(BadXmlTest, shouldRefuseTextThatIsNotWellFormedNamingLineAndColumn)
{
    const BadXmlCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("FARDOS_EMBARCADOS.xml");
    writeBytes(path, c.text);
    // Read through a mapped file, where the message must start with the path and carry both the
    // place and the reason.
    const QString fromFile = errorOf([&] { readFileEvents(path); });
    EXPECT_TRUE(fromFile.startsWith(QStringLiteral("O arquivo \"%1\" não é um XML válido ").arg(path)))
        << fromFile.toStdString();
    EXPECT_TRUE(fromFile.contains(QString::fromUtf8(c.where))) << fromFile.toStdString();
    EXPECT_TRUE(fromFile.contains(QString::fromUtf8(c.what))) << fromFile.toStdString();
    // The same when the text is only checked, from bytes in memory.
    const QByteArray bytes(c.text);
    // Only checked, from memory, under the same name: the message must be identical, so it depends
    // only on the name and the bytes.
    EXPECT_EQ(
        errorOf([&] { Reader(bytes.constData(), static_cast<std::size_t>(bytes.size()), path).check(); }), fromFile);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadXmlTest,
    ::testing::Values(BadXmlCase { "", "(linha 1, coluna 1)", "não tem elemento raiz" },
        BadXmlCase { "\r\n\r\n", "(linha 3, coluna 1)", "não tem elemento raiz" },
        BadXmlCase { "<?xml version=\"1.0\"?>\r\n", "(linha 2, coluna 1)", "não tem elemento raiz" },
        BadXmlCase {
            "<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO>\r\n  <BLOCO A=\"1\"/>\r\n  <BLO", "(linha 4, coluna", "" },
        BadXmlCase { "<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO>\r\n  <BLOCO A=\"1\"/>\r\n", "(linha 3, coluna 18)",
            "não fechado" },
        BadXmlCase { "<R>\n  <E A=\"1/>\n</R>\n", "(linha ", "atributo inválido" },
        BadXmlCase { "<R></S>", "(linha 1, coluna", "não corresponde" },
        BadXmlCase { "hello world", "(linha 1, coluna 1)", "texto fora do elemento raiz" },
        BadXmlCase { "<A/>\n<B/>", "(linha 2, coluna 2)", "mais de um elemento raiz" },
        BadXmlCase { "<A/>\njunk", "(linha 2, coluna 1)", "texto fora do elemento raiz" },
        BadXmlCase { "junk<A/>", "(linha 1, coluna 1)", "texto fora do elemento raiz" },
        BadXmlCase { "<R>\n<E\nA=\"1\"\n/>\n<E B=\"\xC3\xA9\xC3\xA9\" <", "(linha 5, coluna 11)", "" },
        BadXmlCase { "\x01\x02\x03\xFF\xFE garbage", "(linha 1, coluna 1)", "texto fora do elemento raiz" },
        // What a lenient parser lets through and XML does not.
        BadXmlCase { "<R>\n<E A=\"a<b\"/></R>", "(linha 2, coluna 8)", "atributo inválido: \"<\" dentro do valor" },
        BadXmlCase { "<R>\n<E A=\"a&nbsp;b\"/></R>", "(linha 2, coluna 8)", "entidade não declarada (&nbsp;)" },
        BadXmlCase { "<R>&nbsp;</R>", "(linha 1, coluna 4)", "entidade não declarada (&nbsp;)" },
        BadXmlCase { "<R>\n<E A=\"1\" B=\"2\" A=\"3\"/></R>", "(linha 2, coluna 16)", "atributo repetido (A)" },
        BadXmlCase { "<R>\n<E A=\"1\x01\"/></R>", "(linha 2, coluna 8)",
            "caractere de controle que o XML não permite (U+0001)" },
        BadXmlCase { "<R>\x1F</R>", "(linha 1, coluna 4)", "(U+001F)" },
        BadXmlCase { "<R><!-- \x02 --></R>", "(linha 1, coluna 9)", "(U+0002)" },
        BadXmlCase { "<R>\n<E A=\"&#x1;\"/></R>", "(linha 2, coluna 7)", "caractere que o XML não permite (&#x1;)" },
        BadXmlCase { "<R A=\"&#0;\"/>", "(linha 1, coluna 7)", "(&#0;)" },
        BadXmlCase { "<R>&#xFFFE;</R>", "(linha 1, coluna 4)", "(&#xFFFE;)" },
        BadXmlCase { "<R A=\"&#xD800;\"/>", "(linha 1, coluna 7)", "(&#xD800;)" },
        BadXmlCase { "<R A=\"&#x110000;\"/>", "(linha 1, coluna 7)", "(&#x110000;)" },
        BadXmlCase { "<R A=\"&#12a;\"/>", "(linha 1, coluna 7)", "referência a caractere inválida" },
        BadXmlCase { "<R A=\"a & b\"/>", "(linha 1, coluna 9)", "\"&\" que não começa uma referência" },
        BadXmlCase { "<R>\n<E A=\"S\xE3o\"/></R>", "(linha 2, coluna 8)", "bytes que não são UTF-8" },
        BadXmlCase { "<R>\xC3\xA3\xC0\x80</R>", "(linha 1, coluna 5)", "bytes que não são UTF-8" },
        BadXmlCase { "<R>\xED\xA0\x80</R>", "(linha 1, coluna 4)", "bytes que não são UTF-8" },
        BadXmlCase { "<R>\xF4\x90\x80\x80</R>", "(linha 1, coluna 4)", "bytes que não são UTF-8" },
        BadXmlCase { "<R>\xC3</R>", "(linha 1, coluna 4)", "bytes que não são UTF-8" },
        BadXmlCase { "<R>\xEF\xBF\xBE</R>", "(linha 1, coluna 4)", "(U+FFFE)" },
        BadXmlCase { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R A=\"S\xE3o\"/>", "(linha 1, coluna 31)",
            "codificação ISO-8859-1 não suportada" },
        BadXmlCase { "\xFF\xFE<\0R\0/\0>\0", "(linha 1, coluna 1)", "UTF-16" },
        BadXmlCase { "<R>]]></R>", "(linha 1, coluna 4)", "\"]]>\"" },
        BadXmlCase { "<R><!-- a -- b --></R>", "(linha 1, coluna 11)", "comentário inválido" },
        BadXmlCase { "<R/>\n<?xml version=\"1.0\"?>", "(linha 2, coluna 1)", "declaração inválida" },
        BadXmlCase { "<R A=\"1\"B=\"2\"/>", "(linha 1, coluna 9)", "falta um espaço" },
        BadXmlCase { "<R><1/></R>", "(linha 1, coluna 5)", "marca de abertura de elemento inválida" },
        // Found by fuzzing: markup inside a document type declaration.
        BadXmlCase { "<!DOCTYPE\rE<\nQD<?xml version=\"1.0\"?>\r\n<E/>", "(linha 1, coluna 12)",
            "declaração de tipo de documento inválida" },
        BadXmlCase { "<!DOCTYPE R [<!ENTITY e \"x\">]><R>&e;</R>", "(linha 1, coluna 13)", "subconjunto interno" },
        BadXmlCase { "<!DOCTYPE R SYSTEM><R/>", "(linha 1, coluna 19)", "declaração de tipo de documento inválida" },
        BadXmlCase {
            "<!DOCTYPE R><!DOCTYPE R><R/>", "(linha 1, coluna 13)", "declaração de tipo de documento inválida" }));

// --- atomic file writes --------------------------------------------------------------

TEST(WriteFileAtomically, shouldCreateAndReplaceTheWholeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("FARDOS_EMBLOCADOS.xml");
    // Replacing with shorter content must leave no tail, and empty content still leaves an
    // existing, empty file.
    writeFileAtomically(path, "first, the longer content");
    EXPECT_EQ(readAll(path), QByteArray("first, the longer content"));
    writeFileAtomically(path, "second");
    EXPECT_EQ(readAll(path), QByteArray("second"));
    writeFileAtomically(path, "");
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(readAll(path), QByteArray());
    // Hidden files are listed too, so no temporary is left next to the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "FARDOS_EMBLOCADOS.xml" });
}

TEST(WriteFileAtomically, shouldNameThePathAndTheReasonWhenTheFolderIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/FARDOS_EMBLOCADOS.xml");
    const QString message = errorOf([&] { writeFileAtomically(path, "x"); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path)))
        << message.toStdString();
    // The message must go past its prefix, so a reason follows the path.
    EXPECT_GT(message.size(), QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path).size());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(WriteFileAtomically, shouldRefuseToReplaceAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("target"));
    const QString path = dir.filePath("target");
    EXPECT_FALSE(errorOf([&] { writeFileAtomically(path, "x"); }).isEmpty());
    // The folder must still be there after the refused write.
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(WriteFileAtomically, shouldLeaveTheFormerFileWholeWhenAWriteFailsPartWay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("FARDOS_EMBARCADOS.xml");
    const QByteArray former(1000, 'a');
    writeFileAtomically(path, former.toStdString());

    // A file-size limit makes the write fail after 4096 bytes, as a full disk would.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; once it is
    // ignored, the write fails with an error instead.
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so setrlimit can restore it afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string big(1 << 20, 'b');
    const QString message = errorOf([&] { writeFileAtomically(path, big); });
    // Restores the limit and the handler before any check, so a failing expectation cannot leave
    // them set for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(message.startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path)))
        << message.toStdString();
    EXPECT_EQ(readAll(path), former);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "FARDOS_EMBARCADOS.xml" });
}

// ---------------------------------------------------------------------------
// AttributeReader: one walk per element, whatever the order of the attributes.

namespace {

// Each child of the root through one AttributeReader in the single pass, a
// row of its values ("<none>" for a missing one) joined by commas.
QStringList attributeRows(const QByteArray &file, const std::vector<std::string_view> &names)
{
    class Rows final : public Reader::Handler
    {
    public:
        // One AttributeReader serves every element, given the names once.
        explicit Rows(const std::vector<std::string_view> &names)
            : m_reader(names)
            , m_count(names.size())
        {
        }
        void startElement(int depth, std::string_view, std::span<const ReadAttribute> attributes) override
        {
            // Only the root's children make rows; the root itself is skipped.
            if (depth != 2)
                return;
            m_reader.read(attributes);
            QStringList row;
            for (std::size_t i = 0; i < m_count; ++i) {
                const std::string_view v = m_reader.value(i);
                row << (v.data() ? toQString(v) : QStringLiteral("<none>"));
            }
            rows << row.join(',');
        }
        QStringList rows;

    private:
        AttributeReader m_reader;
        std::size_t m_count;
    } rows(names);
    Reader(file.constData(), static_cast<std::size_t>(file.size()), QStringLiteral("t.xml")).parse(rows);
    return rows.rows;
}

} // namespace

TEST(AttributeReader, shouldFindEveryNameWhateverTheOrderAndTellWhichAreMissing)
{
    // Four elements: names in order, names out of order with an unknown X, two names missing, and
    // an A that is present but empty.
    const QByteArray file = "<R>"
                            "<E A=\"1\" B=\"2\" C=\"3\"/>"
                            "<E C=\"30\" A=\"10\" X=\"?\" B=\"20\"/>"
                            "<E B=\"200\" D=\"201\"/>"
                            "<E A=\"\" B=\"b\" C=\"c\"/>"
                            "</R>";
    // C is asked for twice: both positions see the same value.
    EXPECT_EQ(attributeRows(file, { "A", "B", "C", "C" }),
        QStringList({ "1,2,3,3", "10,20,30,30", "<none>,200,<none>,<none>", ",b,c,c" }));
}

TEST(AttributeReader, shouldTakeOnlyTheExactNameAskedFor)
{
    // A name asked for as a view that is not NUL-terminated is compared by its length.
    const char longer[] = "CODX";
    // Names match exactly and by case: COD_EMPRES does not match COD_EMPRESA, cod_empresa matches
    // nothing, and EMPTY gives an empty field. The three-character view of "CODX" matches COD and
    // reads 2.
    EXPECT_EQ(attributeRows("<R><E COD_EMPRESA=\"1\" EMPTY=\"\" COD=\"2\"/><E COD_EMPRESA_X=\"3\" CO=\"4\"/></R>",
                  { "COD_EMPRESA", "COD", "COD_EMPRESA_X", "COD_EMPRES", "cod_empresa", "MISSING", "EMPTY",
                      std::string_view(longer, 3) }),
        QStringList({ "1,2,<none>,<none>,<none>,<none>,,2", "<none>,<none>,3,<none>,<none>,<none>,<none>,<none>" }));
}

TEST(TextDecoder, shouldShareTheTextOfRepeatedValues)
{
    toolkit::xml::TextDecoder decoder;
    // The second call takes a std::string, yet it must return a QString sharing the first one's
    // data.
    const QString first = decoder.decode("FAZENDA ÁGUA");
    const QString again = decoder.decode(std::string("FAZENDA ÁGUA"));
    EXPECT_EQ(first, QString::fromUtf8("FAZENDA ÁGUA"));
    EXPECT_TRUE(first.isSharedWith(again));
    EXPECT_EQ(decoder.decode("OUTRA"), "OUTRA");
    EXPECT_EQ(decoder.decode(""), "");
}

TEST(CollectorWriterDesktopLayout, shouldWriteTheDeclarationWithItsEncodingAndAttributesInTheirOrder)
{
    using toolkit::xml::CollectorWriter;
    // In the desktop layout, attributes keep the caller's order ZZ, A, MM, and an empty value is
    // still written.
    CollectorWriter w("NOTASAIDA", "NOTA", { "ZZ", "A", "MM" }, CollectorWriter::Layout::Desktop);
    w.setAttribute(0, u"a&b");
    w.setAttribute(1, u"<\"");
    w.setAttribute(2, u"");
    w.endElement();
    w.setAttribute(0, u"2");
    w.setAttribute(1, u"x");
    w.setAttribute(2, u"y");
    w.endElement();
    EXPECT_EQ(w.finish(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOTASAIDA>"
        "<NOTA ZZ=\"a&amp;b\" A=\"&lt;&quot;\" MM=\"\"/><NOTA ZZ=\"2\" A=\"x\" MM=\"y\"/></NOTASAIDA>\n");
    CollectorWriter empty("EMBLOCAMENTO", "BLOCO", { "A" }, CollectorWriter::Layout::Desktop);
    EXPECT_EQ(empty.finish(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EMBLOCAMENTO/>\n");
}

// --- the single pass over a mapped file ------------------------------------------

namespace {

class CountElements final : public toolkit::xml::Reader::Handler
{
public:
    // Counts the root's children and keeps the first attribute's value of the last one. It reads
    // attributes[0] without a check, so every child here carries one.
    void startElement(int depth, std::string_view, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        if (depth == 2) {
            ++count;
            last = std::string(attributes[0].value);
        }
    }
    int count = 0;
    std::string last;
};

} // namespace

TEST(MappedFile, shouldReadALargeFileWholeAndNameTheLineOfAFaultPastWhatWasGivenBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("FARDOS_EMBLOCADOS.xml");
    // Three times the stretch given back at once, one element a line, and
    // the last line without a line break after it.
    QByteArray text = "<?xml version=\"1.0\"?>\r\n<R>";
    // The declaration and the <R> line come before the first element.
    int lines = 2;
    int elements = 0;
    // Grows the text until it spans three times MappedFile::releaseEvery, one element a line,
    // numbered from 1.
    while (text.size() < qsizetype(3 * toolkit::xml::MappedFile::releaseEvery)) {
        text += "\r\n  <E N=\"" + QByteArray::number(++elements) + "\" T=\"Fiação &amp; filhos\"/>";
        ++lines;
    }
    writeBytes(path, text + "\r\n</R>\r\n");
    {
        toolkit::xml::MappedFile file(path);
        CountElements seen;
        file.reader(path).parse(seen);
        EXPECT_EQ(seen.count, elements);
        // Elements are numbered from 1, so the last N equals the count.
        EXPECT_EQ(seen.last, std::to_string(elements));
    }
    // The same with an undeclared entity on the last line, past every release.
    writeBytes(path, text + "\r\n  <E N=\"x&nbsp;\"/>\r\n</R>\r\n");
    toolkit::xml::MappedFile file(path);
    CountElements seen;
    const QString error = errorOf([&] { file.reader(path).parse(seen); });
    // The bad element sits on the line after the last good one. Its '&' is at column 10, after two
    // blanks and <E N="x.
    EXPECT_EQ(error,
        QStringLiteral("O arquivo \"%1\" não é um XML válido (linha %2, coluna 10): referência a entidade não "
                       "declarada (&nbsp;)")
            .arg(path)
            .arg(lines + 1));
    // Every good child was handed over before the fault was found.
    EXPECT_EQ(seen.count, elements);
}

TEST(MappedFile, shouldCountTheColumnOfAFaultOnOneLongLineAcrossWhatWasGivenBack)
{
    // The desktop's layout: every element on one line, several stretches
    // given back before the fault; two- and three-byte characters count one
    // column each, and a CR alone starts no line.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("FARDOS_EMBLOCADOS.xml");
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>";
    while (text.size() < qsizetype(3 * toolkit::xml::MappedFile::releaseEvery))
        text += "<E T=\"Fia\xC3\xA7\xC3\xA3o \xE2\x80\x93 Ara\xC3\xBAjo\"\r/>";
    const QByteArray line = text.mid(text.indexOf('\n') + 1) + "<E N=\"x";
    writeBytes(path, text + "<E N=\"x&nbsp;\"/></R>\n");
    toolkit::xml::MappedFile file(path);
    CountElements seen;
    EXPECT_EQ(errorOf([&] { file.reader(path).parse(seen); }),
        QStringLiteral("O arquivo \"%1\" não é um XML válido (linha 2, coluna %2): referência a entidade não "
                       "declarada (&nbsp;)")
            .arg(path)
            .arg(QString::fromUtf8(line).size() + 1));
}

// A reader that gives back what it has read after every child of the root
// names the place of a fault as one that does not; a text cut off right
// after a child has just been given back whole.
TEST(Reader, shouldNameTheSamePlaceOfAFaultWhetherOrNotItGivesBackWhatItRead)
{
    const struct
    {
        const char *text, *where;
    } cases[] = {
        { "<R><E/><E/>", "(linha 1, coluna 11)" },
        { "<R>\r\n  <E A=\"1\"/>\r\n  <E/>", "(linha 3, coluna 6)" },
        { "<R><E/>\n<F/>", "(linha 2, coluna 4)" },
        { "<R><E/><E>\xC3\xA9</E>", "(linha 1, coluna 15)" },
        { "<R><E/><E A=\"1\" A=\"2\"/></R>", "(linha 1, coluna 17)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t size = std::strlen(c.text);
        // The message from a reader without a release hook is the reference.
        const QString kept = errorOf([&] { Reader(c.text, size, QStringLiteral("m")).check(); });
        EXPECT_TRUE(kept.contains(QString::fromUtf8(c.where))) << kept.toStdString();
        std::vector<std::size_t> givenBack;
        Reader giving(c.text, size, QStringLiteral("m"));
        // Records each offset handed to the hook. The same message must come back, and the hook
        // must have been called at least once.
        giving.setReleaseHook([&](std::size_t upTo) { givenBack.push_back(upTo); }, 1);
        EXPECT_EQ(errorOf([&] { giving.check(); }), kept);
        EXPECT_FALSE(givenBack.empty());
    }
}

TEST(MappedFile, shouldSayThatAMissingFileOrAFolderCannotBeOpenedAndWhy)
{
    QTemporaryDir dir;
    // A missing file must give ENOENT's text and a folder EISDIR's, each after the quoted path.
    const std::pair<QString, int> cases[]
        = { { dir.filePath("FARDOS_EMBLOCADOS.xml"), ENOENT }, { dir.path(), EISDIR } };
    for (const auto &[path, error] : cases)
        EXPECT_EQ(errorOf([&] { toolkit::xml::MappedFile file(path); }),
            QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

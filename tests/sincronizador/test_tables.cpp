// The desktop module's exchange tables: the four tables, loading both
// layouts, every conversion, lookup by key, writing byte for byte.
#include "sincronizador/exchangetables.h"

#include "toolkit/text/convert.h"
#include "toolkit/xml/collectorwriter.h"
#include "toolkit/xml/reader.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using sincronizador::DocumentFailure;
using sincronizador::RecordFailure;
using sincronizador::TabelasSincronizacao;
using sincronizador::WriteFailure;
using toolkit::data::FieldType;
using toolkit::data::MemTable;

namespace {

// The locale every TablesTest gives its tables. Under it the tests feed texts such as "1.234"
// (grouping), "12,5" (decimal comma) and "15/03/2024" and expect them read as regional forms,
// while the C and de_DE cases further down build their own tables.
const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);

// Joins the compile-time FIXTURES_DIR with the family subfolder and the name. For example,
// fixture("emblocados_desktop.xml") gives FIXTURES_DIR "/sincronizador/emblocados_desktop.xml".
// Nothing checks that the file exists: a missing fixture shows up later as an empty read or a load
// failure.
QString fixture(const char *name)
{
    return QStringLiteral(FIXTURES_DIR "/sincronizador/") + QLatin1String(name);
}

// A file that cannot be opened gives an empty array, the same as an empty file. A caller that
// needs real content, like the layout test, asserts that the result is not empty before comparing
// bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The ASSERTs here return only from this helper, not from the calling test. A failed write is
// recorded, but the test goes on with whatever the file holds. Truncate makes a second write under
// the same name replace the first.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Every visible row in the current order, every field.
std::vector<std::vector<QVariant>> rows(const MemTable &t)
{
    // Gives plain vectors so that two tables can be compared whole with ==. A mismatch in row
    // count, field count, order or any QVariant value fails the comparison.
    std::vector<std::vector<QVariant>> out;
    // recordCount and valueAt follow the table's current index. The same records under another
    // index order give a different result, which is why the layout test sets the output order on
    // both tables before comparing.
    for (int r = 0; r < t.recordCount(); ++r) {
        std::vector<QVariant> row;
        for (int c = 0; c < t.fieldCount(); ++c)
            row.push_back(t.valueAt(r, c));
        out.push_back(std::move(row));
    }
    return out;
}

// Reads one field of one visible row by name, going through fieldIndex on each call.
QVariant value(MemTable &t, int row, const char *field)
{
    return t.valueAt(row, t.fieldIndex(QLatin1String(field)));
}

// One desktop-layout record, every attribute set; changes replace or (with
// nullopt) remove attributes.
using Changes = std::map<std::string, std::optional<std::string>>;

// Builds one element with its attributes in the family's field order. Each value comes from the
// defaults, else "x", and a change replaces it or, when nullopt, drops it. For example,
// record(blockingFamily(), {{"COD_FILIAL","dois"}}) gives <R ... COD_FILIAL="dois" ...> with every
// other attribute at its default.
std::string record(const sincronizador::Family &family, const Changes &changes, const char *element = "R")
{
    // The padded texts keep the width of a ten-character text field. "        10" is eight blanks
    // and two digits, and "    123456" is four blanks and six digits, so the lookup tests can
    // compare padded and unpadded forms against them.
    static const std::map<std::string, std::string> defaults = { { "COD_EMPRESA", "1" }, { "COD_FILIAL", "2" },
        { "COD_SAFRA", "2023" }, { "SEQ_FARDOS", "5001" }, { "SEQ_SAIDA", "        10" }, { "SEQ_BLOCO", "7" },
        { "COD_MAQUINA", "001" }, { "NUM_FARDO", "    123456" }, { "PESO_FARDO", "245.5" }, { "NUM_BLOCO", "507" },
        { "DATA_LCTO", "15/03/2024" }, { "ORDEM", "88" }, { "QTDE_INSTRUCAO", "3" }, { "EMBARCADO", "N" },
        { "FECHADA", "N" }, { "EMBLOCADO_FISICO", "N" }, { "FECHADO", "N" } };
    // The element name defaults to "R". The tests pass "BLOCO", "QUALQUER" or "NOTA" where the
    // name itself is under test.
    std::string out = std::string("<") + element;
    for (const sincronizador::FieldSpec &f : family.fields) {
        // Any field of the family without an entry in the defaults gets the text "x".
        std::string v = defaults.count(f.name) ? defaults.at(f.name) : "x";
        if (auto it = changes.find(f.name); it != changes.end()) {
            // A nullopt change leaves the attribute out entirely; this is how the tests build
            // records that lack one attribute.
            if (!it->second)
                continue;
            v = *it->second;
        }
        // The value goes in unescaped. A change can therefore close the quote and add attributes
        // of its own, as the "extraAttribute" case does with 1" EXTRA="y.
        out += std::string(" ") + f.name + "=\"" + v + "\"";
    }
    return out + "/>";
}

// Wraps the records in a UTF-8 declaration and one root, one record per line. An empty list gives
// "<root>\n</root>\n".
std::string file(const std::string &root, const std::vector<std::string> &records)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">";
    for (const std::string &r : records)
        out += "\n" + r;
    return out + "\n</" + root + ">\n";
}

// The records of a file as the runs' single pass hands them over, kept past
// the pass so that a test can give them to the procedures in any order.
class ReadRecords
{
public:
    // forEachRecord hands each record over only inside its callback, so each is copied into a
    // KeptRecord first. The views are made only after m_kept and m_attributes have reached their
    // final sizes, so neither vector grows after a view was taken from one of its elements.
    explicit ReadRecords(const QString &path)
    {
        // The callback just keeps each record. Any failure that forEachRecord throws while reading
        // leaves the constructor, and no ReadRecords object exists.
        sincronizador::forEachRecord(path, [&](const sincronizador::ExchangeRecord &r) { m_kept.emplace_back(r); });
        // One attribute buffer per kept record, sized before any view is built.
        m_attributes.resize(m_kept.size());
        for (std::size_t i = 0; i < m_kept.size(); ++i)
            m_records.push_back(m_kept[i].view(m_attributes[i]));
    }
    // Copying is deleted because every ExchangeRecord in m_records was built from elements of this
    // object's own vectors.
    ReadRecords(const ReadRecords &) = delete;
    ReadRecords &operator=(const ReadRecords &) = delete;

    std::size_t size() const { return m_records.size(); }
    // at() makes an index past the records throw std::out_of_range, for example read[0] on a file
    // with no child.
    const sincronizador::ExchangeRecord &operator[](std::size_t i) const { return m_records.at(i); }

private:
    // The copies that outlive the single pass.
    std::vector<sincronizador::KeptRecord> m_kept;
    // Attribute storage filled by each record's view, one vector per kept record.
    std::vector<std::vector<toolkit::xml::ReadAttribute>> m_attributes;
    // The records as the procedures take them, in file order.
    std::vector<sincronizador::ExchangeRecord> m_records;
};

// gtest builds a new fixture for every test, so each test starts with four closed tables and an
// empty temporary folder.
class TablesTest : public ::testing::Test
{
protected:
    // Built with the Brazilian locale, so conversions in these tests do not depend on the
    // machine's locale.
    TabelasSincronizacao tabelas { brazil };
    QTemporaryDir dir;

    // Writes the bytes under the given name in the test's folder and returns the path. Reusing a
    // name, such as "k.xml" in the lookup lambda, overwrites the earlier file.
    QString put(const std::string &bytes, const char *name = "in.xml")
    {
        // All files of one test share the folder. The layout test checks this folder afterwards
        // for leftover temporary files.
        const QString path = dir.filePath(QLatin1String(name));
        writeAll(path, QByteArray::fromStdString(bytes));
        return path;
    }

    // true picks the shipping table cdsFardosEmbarcados, false the blocking table
    // cdsFardosEmblocados.
    MemTable &table(bool shippingFamily)
    {
        // Returns a reference, so the test works on the tabelas member itself.
        return shippingFamily ? tabelas.cdsFardosEmbarcados : tabelas.cdsFardosEmblocados;
    }

    const sincronizador::Family &family(bool shippingFamily)
    {
        // The family that matches table() for the same flag; record() uses it to lay out
        // attributes.
        return shippingFamily ? sincronizador::shippingFamily() : sincronizador::blockingFamily();
    }

    // Loads one record into a prepared table of the family.
    void loadOne(bool shippingFamily, const Changes &changes)
    {
        MemTable &t = table(shippingFamily);
        // The table is prepared before loading, because loading into the closed table is not what
        // these tests exercise.
        tabelas.PreparaTabela(t);
        // The root name "ROOT" is arbitrary; GoodFileTest shows that any root is accepted.
        tabelas.CarregaArquivo(t, put(file("ROOT", { record(family(shippingFamily), changes) })));
    }
};

// ---------------------------------------------------------------- the tables

struct FieldCase
{
    // The object name of one of the four tables, used as the key into byName.
    const char *table;
    const char *field;
    // The expected field type.
    FieldType type;
    // A size in characters for Text fields; 0 for every other type.
    int size;
};

// Checks the four tables' definitions: closed at first, open and empty once prepared, with the
// expected field counts, types and sizes.
TEST_F(TablesTest, shouldDefineEveryTableWithTheDesktopTypesAndSizesClosedUntilPrepared)
{
    // A sample of fields per table, not all of them.
    const std::vector<FieldCase> cases = {
        { "cdsFardosEmbarcados", "SEQ_FARDOS", FieldType::Float, 0 },
        { "cdsFardosEmbarcados", "SEQ_SAIDA", FieldType::Text, 10 },
        { "cdsFardosEmbarcados", "SEQ_BLOCO", FieldType::Text, 10 },
        { "cdsFardosEmbarcados", "MOTORISTA", FieldType::Text, 50 },
        { "cdsFardosEmbarcados", "TRANSPORTADOR", FieldType::Text, 40 },
        { "cdsFardosEmbarcados", "DATA_LCTO", FieldType::Date, 0 },
        { "cdsFardosEmbarcados", "ORDEM", FieldType::Float, 0 },
        { "cdsFardosEmbarcados", "OBS3", FieldType::Text, 100 },
        { "cdsFardosEmbTemp", "COD_SAFRA", FieldType::Integer, 0 },
        { "cdsFardosEmbTemp", "QTDE_INSTRUCAO", FieldType::Float, 0 },
        { "cdsFardosEmblocados", "SEQ_BLOCO", FieldType::Float, 0 },
        { "cdsFardosEmblocados", "NUM_BLOCO", FieldType::Float, 0 },
        { "cdsFardosEmblocTemp", "PRODUTOR", FieldType::Text, 50 },
        { "cdsFardosEmblocTemp", "FECHADO", FieldType::Text, 1 },
    };
    // std::map iterates by name, so the tables are prepared in alphabetical order.
    std::map<std::string, MemTable *> byName = { { "cdsFardosEmbarcados", &tabelas.cdsFardosEmbarcados },
        { "cdsFardosEmbTemp", &tabelas.cdsFardosEmbTemp }, { "cdsFardosEmblocados", &tabelas.cdsFardosEmblocados },
        { "cdsFardosEmblocTemp", &tabelas.cdsFardosEmblocTemp } };
    // Each table must be closed before PreparaTabela and open with no records after it.
    for (auto &[name, t] : byName) {
        EXPECT_FALSE(t->isOpen()) << name;
        EXPECT_EQ(t->objectName().toStdString(), name);
        tabelas.PreparaTabela(*t);
        EXPECT_TRUE(t->isOpen()) << name;
        EXPECT_EQ(t->recordCount(), 0) << name;
        // Every name contains "Emb", so the test turns on "Embloc". "cdsFardosEmbarcados" and
        // "cdsFardosEmbTemp" (the shipping pair) expect 34 fields, while "cdsFardosEmblocados" and
        // "cdsFardosEmblocTemp" expect 13.
        EXPECT_EQ(t->fieldCount(),
            name.find("Emb") != std::string::npos && name.find("Embloc") == std::string::npos ? 34 : 13)
            << name;
    }
    // Runs after the loop, when every table is already prepared and its field definitions are in
    // place.
    for (const FieldCase &c : cases) {
        MemTable *t = byName.at(c.table);
        const int i = t->fieldIndex(QLatin1String(c.field));
        // ASSERT so that a missing field never indexes fieldDefs with a negative value.
        ASSERT_GE(i, 0) << c.table << " " << c.field;
        EXPECT_EQ(t->fieldDefs()[i].type, c.type) << c.table << " " << c.field;
        EXPECT_EQ(t->fieldDefs()[i].size, c.size) << c.table << " " << c.field;
        // No field is marked required in the table, even though the loading below refuses a record
        // that lacks any attribute.
        EXPECT_FALSE(t->fieldDefs()[i].required);
    }
}

// PreparaTabela is used as a reset: it empties the records but keeps the chosen index, whether the
// table was open or closed.
TEST_F(TablesTest, shouldEmptyATableButKeepItsIndexFieldListWhenPrepared)
{
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t, fixture("emblocados_desktop.xml"));
    // The fixture's three records, loaded into a table with no index.
    ASSERT_EQ(t.recordCount(), 3);
    t.setIndexFieldNames(QLatin1String(sincronizador::blockingFamily().outputOrder));
    // A second prepare on an open, loaded table.
    tabelas.PreparaTabela(t);
    EXPECT_TRUE(t.isOpen());
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(t.indexFieldNames(), QLatin1String(sincronizador::blockingFamily().outputOrder));
    // Prepared from closed and from open alike.
    t.close();
    tabelas.PreparaTabela(t);
    EXPECT_EQ(t.recordCount(), 0);
    tabelas.CarregaArquivo(t, fixture("emblocados_desktop.xml"));
    // After reloading, row 0 is the record whose SEQ_FARDOS is 987654. The output order set before
    // the close is still what orders the rows.
    EXPECT_EQ(value(t, 0, "SEQ_FARDOS").toDouble(), 987654.0) << "loaded into the output order";
}

// A MemTable that is not one of the four tables is refused with toolkit::Error.
TEST_F(TablesTest, shouldRefuseATableOfAnotherKind)
{
    MemTable other;
    // A single Integer field X, a layout that neither family has.
    other.addFieldDef(QStringLiteral("X"), FieldType::Integer);
    EXPECT_THROW(tabelas.PreparaTabela(other), toolkit::Error);
    EXPECT_THROW(tabelas.familyOf(other), toolkit::Error);
}

// ---------------------------------------------------------------- both layouts

struct LayoutCase
{
    // true for the shipping family, false for the blocking family.
    bool shipping;
    // Fixture file in the handheld's layout.
    const char *collector;
    // Fixture file in the desktop's layout.
    const char *desktop;
    // The exact bytes GravaArquivo must produce for these records.
    const char *written;
};

class LayoutTest : public TablesTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Loads the handheld and the desktop layout into the main and the temporary table, and checks that
// they give the same rows and that both write the same bytes. The written file is then loaded and
// written again.
TEST_P(LayoutTest, shouldLoadTheCollectorsAndTheDesktopLayoutAlikeAndWriteTheDesktopLayoutByteForByte)
{
    const LayoutCase &c = GetParam();
    MemTable &main = table(c.shipping);
    // The temporary table of the same family, so that both tables have the same fields.
    MemTable &temp = c.shipping ? tabelas.cdsFardosEmbTemp : tabelas.cdsFardosEmblocTemp;
    // Both tables are put in the family's output order, so that their rows compare position by
    // position.
    const QString order = QLatin1String(family(c.shipping).outputOrder);

    tabelas.PreparaTabela(main);
    main.setIndexFieldNames(order);
    tabelas.CarregaArquivo(main, fixture(c.collector));
    tabelas.PreparaTabela(temp);
    temp.setIndexFieldNames(order);
    tabelas.CarregaArquivo(temp, fixture(c.desktop));
    // The fixture holds three records; this guards the row comparison against two empty tables.
    ASSERT_EQ(main.recordCount(), 3);
    EXPECT_EQ(rows(main), rows(temp));

    // The expected bytes must exist, or the byte comparisons below would pass on empty output.
    const QByteArray expected = readAll(fixture(c.written));
    ASSERT_FALSE(expected.isEmpty());
    // The same target is written twice, so the second write replaces the first.
    for (MemTable *t : { &main, &temp }) {
        const QString out = dir.filePath(QStringLiteral("out.xml"));
        tabelas.GravaArquivo(*t, out);
        EXPECT_EQ(readAll(out).toStdString(), expected.toStdString());
        // Writing walks the records and leaves the cursor at the end.
        EXPECT_TRUE(t->eof());
    }

    // Round trip: the written file loads to the same table and writes the same bytes.
    tabelas.PreparaTabela(temp);
    // The written file is read back as input, so the desktop layout round-trips.
    tabelas.CarregaArquivo(temp, fixture(c.written));
    EXPECT_EQ(rows(temp), rows(main));
    const QString again = dir.filePath(QStringLiteral("again.xml"));
    // A second write from the reloaded table must reproduce the same bytes exactly.
    tabelas.GravaArquivo(temp, again);
    EXPECT_EQ(readAll(again), expected);
    // Hidden files are listed too, so a dot-named temporary file left by either write would make
    // the list differ from the two outputs.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("again.xml"), QStringLiteral("out.xml") }))
        << "no temporary file left";
}

// One case per family; gtest numbers them 0 and 1.
INSTANTIATE_TEST_SUITE_P(Families, LayoutTest,
    ::testing::Values(LayoutCase { true, "embarcados_coletor.xml", "embarcados_desktop.xml", "embarcados_gravado.xml" },
        LayoutCase { false, "emblocados_coletor.xml", "emblocados_desktop.xml", "emblocados_gravado.xml" }));

// Checks that loaded values hold their column types, not the raw attribute text.
TEST_F(TablesTest, shouldHoldTheValuesOfTheFileAsTheirTypes)
{
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    // The output order fixes which record is row 0 and which is row 2.
    t.setIndexFieldNames(QLatin1String(sincronizador::shippingFamily().outputOrder));
    tabelas.CarregaArquivo(t, fixture("embarcados_coletor.xml"));
    // Compared as a QVariant, so both the type and the value must match.
    EXPECT_EQ(value(t, 0, "COD_SAFRA"), QVariant(2023));
    // SEQ_SAIDA is a Text field, so its leading blanks survive: nine blanks and "9" fill its ten
    // characters.
    EXPECT_EQ(value(t, 0, "SEQ_SAIDA").toString(), QStringLiteral("         9"));
    EXPECT_EQ(value(t, 0, "NUM_FARDO").toString(), QStringLiteral("    123456"));
    EXPECT_DOUBLE_EQ(value(t, 0, "PESO_FARDO").toDouble(), 245.5);
    EXPECT_DOUBLE_EQ(value(t, 0, "QTDE_INSTRUCAO").toDouble(), 12.5)
        << "the collector's 12,5 read by the regional form";
    EXPECT_EQ(value(t, 0, "DATA_LCTO").toDate(), QDate(2024, 3, 15));
    // The stored text is the decoded value of the attribute, with "&", "<" and quotes as plain
    // characters.
    EXPECT_EQ(value(t, 0, "CLIENTE").toString(), QStringLiteral("Fiação Nordeste & Cia <\"Matriz\">"));
    // Line breaks, a carriage return and a tab inside an attribute come through unchanged.
    EXPECT_EQ(value(t, 0, "OBS3").toString(), QStringLiteral("linha 1\nlinha 2\r\tfim"));
    EXPECT_DOUBLE_EQ(value(t, 2, "PESO_FARDO").toDouble(), 0.5);
    EXPECT_EQ(value(t, 2, "DATA_LCTO").toDate(), QDate(2024, 4, 1));
}

// ---------------------------------------------------------------- conversions

// What a conversion gives: a value, or a record failure.
struct Failure
{
};
using Outcome = std::variant<int, double, QDate, QString, Failure>;

// One attribute converted under one locale, with the value or failure expected from it.
struct ConversionCase
{
    // A QLocale name such as "pt_BR", "C" or "de_DE"; the test builds both its tables and its date
    // text from it.
    const char *locale;
    // Chooses both the table and the family of attributes.
    bool shipping;
    const char *field;
    std::optional<std::string> text; // nullopt: the attribute is missing
    // Must hold the alternative that matches the column's type: int for Integer, double for Float,
    // QDate, QString, or Failure.
    Outcome expected;
};

// gtest prints a case with this; a missing attribute shows as "(missing)" instead of quotes.
void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.locale << " " << c.field << "=" << (c.text ? "\"" + *c.text + "\"" : std::string("(missing)"));
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase>
{
};

// Each case loads a good record and then one with the field under test changed, and checks the
// second record's value or its failure.
TEST_P(ConversionTest, shouldConvertEachColumnAsItIsReadAs)
{
    const ConversionCase &c = GetParam();
    // A table set for this case's locale, not the fixture's Brazilian one.
    TabelasSincronizacao tabelas { QLocale(QLatin1String(c.locale)) };
    QTemporaryDir dir;
    MemTable &t = c.shipping ? tabelas.cdsFardosEmbarcados : tabelas.cdsFardosEmblocados;
    const auto &family = c.shipping ? sincronizador::shippingFamily() : sincronizador::blockingFamily();
    // A good record first: a failing one keeps it and is not kept itself.
    // The other attributes as good texts in this locale.
    const QLocale locale(QLatin1String(c.locale));
    // The default "15/03/2024" would not read under C, so the date is written in this locale's own
    // short form. The case then fails only on the field under test.
    const Changes good = { { "DATA_LCTO", locale.toString(QDate(2024, 3, 15), QLocale::ShortFormat).toStdString() } };
    Changes changes = good;
    // The field under test replaces its good text, or is dropped when text is nullopt.
    changes[c.field] = c.text;
    // The good record comes first so that a failure has a record before it to keep.
    const std::string bytes = file("X", { record(family, good), record(family, changes) });
    const QString path = dir.filePath(QStringLiteral("f.xml"));
    writeAll(path, QByteArray::fromStdString(bytes));
    tabelas.PreparaTabela(t);
    // On failure, the first record stays, the failing one is not added, and the table is back in
    // Browse state with no pending insert.
    if (std::holds_alternative<Failure>(c.expected)) {
        EXPECT_THROW(tabelas.CarregaArquivo(t, path), RecordFailure);
        EXPECT_EQ(t.recordCount(), 1);
        EXPECT_EQ(t.state(), toolkit::data::TableState::Browse);
        return;
    }
    // With no index set, rows are in file order, so row 1 is the changed record.
    ASSERT_NO_THROW(tabelas.CarregaArquivo(t, path));
    ASSERT_EQ(t.recordCount(), 2);
    const QVariant v = value(t, 1, c.field);
    // The int alternative compares QVariants, so the type of the stored value counts as well as
    // its number.
    if (auto i = std::get_if<int>(&c.expected))
        EXPECT_EQ(v, QVariant(*i));
    else if (auto d = std::get_if<double>(&c.expected))
        EXPECT_DOUBLE_EQ(v.toDouble(), *d);
    else if (auto date = std::get_if<QDate>(&c.expected))
        EXPECT_EQ(v.toDate(), *date);
    else
        EXPECT_EQ(v.toString(), std::get<QString>(c.expected));
}

// 120 characters, more than OBS1's 100, so the conversion must cut it.
const std::string obs120(120, 'o');

// Traces: under pt_BR "1.234" groups to 1234 but "1,234" fails as an integer; under C the
// separators swap. "3000000000" does not fit an int. "5O7" has a letter O. ORDEM takes "." only,
// so "3,5" fails. Weights never fail unless missing: "1.234,5" and "letras" give 0. A de_DE
// two-digit year reads in the 1900s, so "15.03.24" gives 1924. Text is cut by characters, not
// bytes: "çãõx" keeps three.
INSTANTIATE_TEST_SUITE_P(Columns, ConversionTest,
    ::testing::Values(
        // integer: regional first, then plain digits
        ConversionCase { "pt_BR", true, "COD_EMPRESA", "12", 12 },
        ConversionCase { "pt_BR", true, "COD_EMPRESA", "1.234", 1234 },
        ConversionCase { "pt_BR", true, "COD_EMPRESA", "-7", -7 },
        ConversionCase { "pt_BR", true, "COD_EMPRESA", " 7", 7 },
        ConversionCase { "pt_BR", true, "COD_FILIAL", "1,234", Failure {} },
        ConversionCase { "pt_BR", true, "COD_SAFRA", "2023x", Failure {} },
        ConversionCase { "pt_BR", true, "COD_SAFRA", "", Failure {} },
        ConversionCase { "pt_BR", false, "COD_SAFRA", "3000000000", Failure {} },
        ConversionCase { "C", true, "COD_EMPRESA", "1,234", 1234 },
        ConversionCase { "C", true, "COD_EMPRESA", "1.234", Failure {} },
        // number: regional first, then "." and no grouping
        ConversionCase { "pt_BR", true, "SEQ_FARDOS", "5001", 5001.0 },
        ConversionCase { "pt_BR", true, "SEQ_FARDOS", "123456789012", 123456789012.0 },
        ConversionCase { "pt_BR", true, "SEQ_FARDOS", "1.234", 1234.0 },
        ConversionCase { "pt_BR", true, "QTDE_INSTRUCAO", "12,5", 12.5 },
        ConversionCase { "pt_BR", true, "QTDE_INSTRUCAO", "12.5", 12.5 },
        ConversionCase { "pt_BR", true, "NUM_BLOCO", "nan", Failure {} },
        ConversionCase { "pt_BR", true, "NUM_BLOCO", "5O7", Failure {} },
        ConversionCase { "pt_BR", false, "SEQ_BLOCO", "1.501", 1501.0 },
        ConversionCase { "pt_BR", false, "NUM_BLOCO", "", Failure {} },
        ConversionCase { "C", true, "QTDE_INSTRUCAO", "12,5", Failure {} },
        ConversionCase { "C", true, "QTDE_INSTRUCAO", "12.5", 12.5 },
        ConversionCase { "C", false, "SEQ_FARDOS", "1,234", 1234.0 },
        // point number: "." only
        ConversionCase { "pt_BR", true, "ORDEM", "3.5", 3.5 },
        ConversionCase { "pt_BR", true, "ORDEM", "3,5", Failure {} }, ConversionCase { "C", true, "ORDEM", "88", 88.0 },
        ConversionCase { "C", true, "ORDEM", "1,000", Failure {} },
        // weight: ConvertePeso, never a failure but when missing
        ConversionCase { "pt_BR", true, "PESO_FARDO", "245,5", 245.5 },
        ConversionCase { "pt_BR", true, "PESO_FARDO", "245.5", 245.5 },
        ConversionCase { "pt_BR", true, "PESO_FARDO", " 245.5 ", 245.5 },
        ConversionCase { "pt_BR", true, "PESO_FARDO", "", 0.0 },
        ConversionCase { "pt_BR", true, "PESO_FARDO", "   ", 0.0 },
        ConversionCase { "pt_BR", true, "PESO_FARDO", "1.234,5", 0.0 },
        ConversionCase { "pt_BR", false, "PESO_FARDO", "letras", 0.0 },
        ConversionCase { "C", false, "PESO_FARDO", "215,3", 215.3 },
        ConversionCase { "pt_BR", false, "PESO_FARDO", std::nullopt, Failure {} },
        // date: the regional short date form only
        ConversionCase { "pt_BR", true, "DATA_LCTO", "15/03/2024", QDate(2024, 3, 15) },
        ConversionCase { "pt_BR", true, "DATA_LCTO", "2024-03-15", Failure {} },
        ConversionCase { "pt_BR", true, "DATA_LCTO", "31/02/2024", Failure {} },
        ConversionCase { "pt_BR", true, "DATA_LCTO", "", Failure {} },
        ConversionCase { "C", true, "DATA_LCTO", "15/03/2024", Failure {} },
        ConversionCase { "de_DE", true, "DATA_LCTO", "15.03.24", QDate(1924, 3, 15) },
        // text: as it stands, cut to its size in characters
        ConversionCase { "pt_BR", true, "OBS1", obs120, QString(100, QLatin1Char('o')) },
        ConversionCase { "pt_BR", true, "NUM_FARDO", "    123456", QStringLiteral("    123456") },
        ConversionCase { "pt_BR", true, "SEQ_SAIDA", "12345678901", QStringLiteral("1234567890") },
        ConversionCase { "pt_BR", true, "COD_MAQUINA", "çãõx", QStringLiteral("çãõ") },
        ConversionCase { "pt_BR", true, "COD_MAQUINA",
            "\xF0\x9D\x84\x9E"
            "ab",
            QStringLiteral("\U0001D11Eab") },
        ConversionCase { "pt_BR", false, "PRODUTOR", "", QString() },
        ConversionCase { "pt_BR", false, "FECHADO", "s", QStringLiteral("s") },
        ConversionCase { "pt_BR", false, "ENDERECO", std::nullopt, Failure {} }));

// Both overloads must agree on every text. A comma or a point reads as the decimal mark, outer
// blanks are ignored, an exponent is accepted, and anything else, including grouping as in
// "1.234,5" or two commas, gives 0.
TEST(ConvertePeso, shouldGiveTheWeightOrZero)
{
    // "1e3" gives 1000 and "-3,25" gives -3.25; "1,5,3" is not a number and gives 0.
    const std::vector<std::pair<const char *, double>> cases
        = { { "245,5", 245.5 }, { "245.5", 245.5 }, { " 245,5 ", 245.5 }, { "", 0 }, { "  ", 0 }, { "1.234,5", 0 },
              { "abc", 0 }, { "245", 245 }, { "-3,25", -3.25 }, { "1,5,3", 0 }, { "1e3", 1000 } };
    for (const auto &[text, expected] : cases) {
        EXPECT_DOUBLE_EQ(TabelasSincronizacao::ConvertePeso(std::string_view(text)), expected) << text;
        EXPECT_DOUBLE_EQ(TabelasSincronizacao::ConvertePeso(QString::fromUtf8(text)), expected) << text;
    }
}

// Every attribute is required: a record that lacks any one fails, naming it.
TEST_F(TablesTest, shouldFailARecordLackingAnyAttribute)
{
    // Every field of both families, one at a time.
    for (bool shippingFamily : { true, false }) {
        for (const sincronizador::FieldSpec &f : family(shippingFamily).fields) {
            MemTable &t = table(shippingFamily);
            // Prepared for each field, so the count below counts only this file's records.
            tabelas.PreparaTabela(t);
            // good, lacking f.name, good: loading must stop at the second record.
            const QString path = put(file("ROOT",
                { record(family(shippingFamily), {}), record(family(shippingFamily), { { f.name, std::nullopt } }),
                    record(family(shippingFamily), {}) }));
            try {
                tabelas.CarregaArquivo(t, path);
                // ADD_FAILURE does not stop the test, so the loop goes on to the next field.
                ADD_FAILURE() << f.name << " missing was loaded";
            } catch (const RecordFailure &e) {
                // The message names the attribute; for COD_SAFRA it reads "O registro não tem o
                // atributo COD_SAFRA.".
                EXPECT_EQ(e.message(), QStringLiteral("O registro não tem o atributo %1.").arg(QLatin1String(f.name)));
            }
            // The first record stays and the third is never added.
            EXPECT_EQ(t.recordCount(), 1) << f.name;
        }
    }
}

// ---------------------------------------------------------------- document and record failures

struct BadFileCase
{
    // Also the gtest name of the case.
    const char *name;
    std::string bytes; // empty name of file: none at all
    // true: DocumentFailure expected; false: RecordFailure.
    bool documentFailure;
    // The records the table holds after the failure.
    int recordsKept;
    // nullptr: only the type of the failure is checked.
    const char *message; // record failures: the exact message
};

class BadFileTest : public TablesTest, public ::testing::WithParamInterface<BadFileCase>
{
};

// A file that is not sound XML fails as a document and keeps nothing. A well-formed file fails on
// its first bad record and keeps the records before it.
TEST_P(BadFileTest, shouldKeepDocumentAndRecordFailuresApart)
{
    const BadFileCase &c = GetParam();
    // Every case loads into the blocking main table.
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    // Empty bytes mean the path names a file that is never written.
    const QString path = c.bytes.empty() ? dir.filePath(QStringLiteral("absent.xml")) : put(c.bytes);
    if (c.documentFailure) {
        EXPECT_THROW(tabelas.CarregaArquivo(t, path), DocumentFailure);
    } else {
        // ADD_FAILURE keeps going, so the record count is still checked after an unexpected
        // success.
        try {
            tabelas.CarregaArquivo(t, path);
            ADD_FAILURE() << "loaded";
        } catch (const DocumentFailure &) {
            ADD_FAILURE() << "a document failure";
        } catch (const RecordFailure &e) {
            // Cases with no message check only that a RecordFailure was thrown.
            if (c.message) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            }
        }
    }
    // Checked on every path, whichever exception was thrown or none.
    EXPECT_EQ(t.recordCount(), c.recordsKept);
}

// A complete blocking record named BLOCO with every default.
const std::string goodBale = record(sincronizador::blockingFamily(), {}, "BLOCO");

// Traces: "truncated" has a good record before the cut, yet keeps 0. "recordFailureBeforeTheFault"
// puts a bad COD_FILIAL before a broken tail and still ends as a document failure with nothing
// kept. A comment or text between two good records keeps 1, a processing instruction before any
// record keeps 0, and each fails with the attribute message. "faultAfterManyRecords" closes with a
// misspelled root.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
    ::testing::Values(BadFileCase { "missing", "", true, 0, nullptr },
        BadFileCase { "notXml", "isto não é XML\n", true, 0, nullptr },
        BadFileCase { "emptyFile", " ", true, 0, nullptr },
        BadFileCase { "truncated", "<?xml version=\"1.0\"?>\n<EMBLOCAMENTO>" + goodBale + "<BLOCO COD_EMPRESA=\"1\"",
            true, 0, nullptr },
        BadFileCase { "recordFailureBeforeTheFault",
            "<EMBLOCAMENTO>" + goodBale + record(sincronizador::blockingFamily(), { { "COD_FILIAL", "dois" } })
                + goodBale + "<BLOCO",
            true, 0, nullptr },
        BadFileCase { "faultAfterManyRecords",
            "<EMBLOCAMENTO>" + goodBale + goodBale + goodBale + goodBale + "</EMBLOCAMENT>", true, 0, nullptr },
        BadFileCase { "commentUnderRoot", "<EMBLOCAMENTO>" + goodBale + "<!-- nota -->" + goodBale + "</EMBLOCAMENTO>",
            false, 1, "Attributes are not supported on this node type" },
        BadFileCase { "textUnderRoot", "<EMBLOCAMENTO>" + goodBale + "texto" + goodBale + "</EMBLOCAMENTO>", false, 1,
            "Attributes are not supported on this node type" },
        BadFileCase { "instructionUnderRoot", "<EMBLOCAMENTO><?pi x?>" + goodBale + "</EMBLOCAMENTO>", false, 0,
            "Attributes are not supported on this node type" },
        BadFileCase { "valueThatDoesNotConvert",
            "<EMBLOCAMENTO>" + goodBale + record(sincronizador::blockingFamily(), { { "COD_FILIAL", "dois" } })
                + "</EMBLOCAMENTO>",
            false, 1, "\"dois\" is an invalid integer" }),
    [](const ::testing::TestParamInfo<BadFileCase> &info) { return std::string(info.param.name); });

// The merge and the split read their file in the same single pass: a file
// that is not well-formed is a document failure wherever the fault lies,
// and before it a record failure is only reported when the rest is sound.
TEST_F(TablesTest, shouldKeepDocumentAndRecordFailuresApartInTheMergeAndTheSplit)
{
    // Agrupa and Separa, fed one well-formed file with a bad record and one file with the same
    // records that is not well-formed.
    const auto &fam = sincronizador::blockingFamily();
    // SEQ_FARDOS 5002 keeps the bad record's key apart from the first record's 5001; COD_FILIAL
    // "dois" is what fails.
    const std::string bad = record(fam, { { "SEQ_FARDOS", "5002" }, { "COD_FILIAL", "dois" } });
    // good 5001, bad 5002, good 5003: sound XML with a record failure in the middle.
    const QString recordFault
        = put(file("E", { record(fam, {}), bad, record(fam, { { "SEQ_FARDOS", "5003" } }) }), "r.xml");
    // A second root after the closing tag makes the file not well-formed, even though a bad record
    // comes first.
    const QString documentFault = put(file("E", { record(fam, {}), bad }) + "<E/>", "d.xml");
    MemTable &main = tabelas.cdsFardosEmblocados;
    MemTable &back = tabelas.cdsFardosEmblocTemp;
    // Resets both tables before each call and puts main in key order, which the lookups inside the
    // merge need.
    const auto prepare = [&] {
        tabelas.PreparaTabela(main);
        tabelas.PreparaTabela(back);
        main.setIndexFieldNames(QLatin1String(fam.keyFields));
    };
    prepare();
    // The fault lies after the bad record, yet the failure is a DocumentFailure.
    EXPECT_THROW(tabelas.Agrupa(main, documentFault, { QStringLiteral("PESO_FARDO") }), DocumentFailure);
    prepare();
    EXPECT_THROW(tabelas.Agrupa(main, recordFault, { QStringLiteral("PESO_FARDO") }), RecordFailure);
    // Only the 5001 record is added; 5003, after the bad one, is never reached.
    EXPECT_EQ(main.recordCount(), 1) << "the records before it stay, none after it is read";
    prepare();
    EXPECT_THROW(tabelas.Separa(main, back, documentFault), DocumentFailure);
    prepare();
    EXPECT_THROW(tabelas.Separa(main, back, recordFault), RecordFailure);
    // The split also stops at the bad record, with one record in back.
    EXPECT_EQ(back.recordCount(), 1);
}

// Records the merge adds are found by the records after them, under either
// text of their shipping order; what the table held is found as before.
TEST_F(TablesTest, shouldFindWhatTheMergeAddedAndKeepTheKeyOrderAfterIt)
{
    // The table starts with 7/"         3"/H7 and 8/"         3"/H8, where H8 has EMBARCADO "S".
    const auto &fam = sincronizador::shippingFamily();
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t,
        put(file("H",
            { record(fam, { { "SEQ_FARDOS", "7" }, { "SEQ_SAIDA", "         3" }, { "CLIENTE", "H7" } }),
                record(fam,
                    { { "SEQ_FARDOS", "8" }, { "SEQ_SAIDA", "         3" }, { "CLIENTE", "H8" },
                        { "EMBARCADO", "S" } }) })),
        nullptr);
    t.setIndexFieldNames(QLatin1String(fam.keyFields));
    // The merged file, with CLIENTE as the field list. E9a is added and then found by E9b through
    // " 04" against "4", which sets CLIENTE to E9b. E7 finds H7 through "3" against the padded
    // text and replaces its CLIENTE. H8 keeps its own against E8, and E1 keeps its own against
    // E1x, which has FECHADA "S".
    tabelas.Agrupa(t,
        put(file("E",
                { record(fam, { { "SEQ_FARDOS", "9" }, { "SEQ_SAIDA", "4" }, { "CLIENTE", "E9a" } }),
                    record(fam, { { "SEQ_FARDOS", "1" }, { "SEQ_SAIDA", "4" }, { "CLIENTE", "E1" } }),
                    record(fam, { { "SEQ_FARDOS", "9" }, { "SEQ_SAIDA", " 04" }, { "CLIENTE", "E9b" } }),
                    record(fam, { { "SEQ_FARDOS", "7" }, { "SEQ_SAIDA", "3" }, { "CLIENTE", "E7" } }),
                    record(fam, { { "SEQ_FARDOS", "8" }, { "SEQ_SAIDA", "3" }, { "CLIENTE", "E8" } }),
                    record(fam,
                        { { "SEQ_FARDOS", "1" }, { "SEQ_SAIDA", "4" }, { "CLIENTE", "E1x" }, { "FECHADA", "S" } }) }),
            "e.xml"),
        { QStringLiteral("CLIENTE") });
    // The merge leaves the key index in place.
    EXPECT_EQ(t.indexFieldNames(), QLatin1String(fam.keyFields));
    std::vector<std::string> got;
    // Walks the table in key order.
    for (t.first(); !t.eof(); t.next())
        got.push_back(t[QStringLiteral("SEQ_FARDOS")].asString().toStdString() + "/"
            + t[QStringLiteral("SEQ_SAIDA")].asString().toStdString() + "/"
            + t[QStringLiteral("CLIENTE")].asString().toStdString());
    // SEQ_FARDOS orders the rows 1, 7, 8, 9. A matched record keeps the table's padded SEQ_SAIDA;
    // an added one keeps the file's "4".
    EXPECT_EQ(got, (std::vector<std::string> { "1/4/E1", "7/         3/E7", "8/         3/H8", "9/4/E9b" }));
}

// Records appended one by one into the key order move the ones after them:
// each lookup still finds its own record.
TEST_F(TablesTest, shouldFindEveryRecordWhileRecordsAreAppendedInKeyOrder)
{
    // Records appended between existing ones must not make the lookups miss a record.
    const auto &fam = sincronizador::blockingFamily();
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    // Each record carries its sequence in NUM_FARDO, so a lookup shows which record it found.
    const auto bale = [&](int seq) {
        return record(fam, { { "SEQ_FARDOS", std::to_string(seq) }, { "NUM_FARDO", "n" + std::to_string(seq) } });
    };
    // Loaded out of key order as 50, 10, 30; the key index is set afterwards.
    tabelas.CarregaArquivo(t, put(file("E", { bale(50), bale(10), bale(30) })));
    t.setIndexFieldNames(QLatin1String(fam.keyFields));
    // r[0] to r[5] hold sequences 10, 20, 30, 40, 50, 5.
    const ReadRecords r(put(file("E", { bale(10), bale(20), bale(30), bale(40), bale(50), bale(5) }), "k.xml"));
    ASSERT_EQ(r.size(), 6U);
    // "-" when the lookup fails; otherwise NUM_FARDO of the record where the lookup left the
    // cursor.
    const auto found = [&](const sincronizador::ExchangeRecord &n) {
        return tabelas.LocalizaRegistro(t, n) ? t[QStringLiteral("NUM_FARDO")].asString().toStdString()
                                              : std::string("-");
    };
    EXPECT_EQ(found(r[2]), "n30");
    // 20 is not in the table yet.
    EXPECT_EQ(found(r[1]), "-");
    tabelas.AnexaRegistro(t, r[1]); // 20, before 30 and 50
    tabelas.AnexaRegistro(t, r[5]); // 5, before every one
    tabelas.AnexaRegistro(t, r[3]); // 40
    std::vector<std::string> all;
    for (std::size_t i = 0; i < r.size(); ++i)
        all.push_back(found(r[i]));
    // After three appends, each of the six finds its own record, n5 included even though it sorts
    // first.
    EXPECT_EQ(all, (std::vector<std::string> { "n10", "n20", "n30", "n40", "n50", "n5" }));
}

// A DocumentFailure on a second load leaves the three records loaded before exactly as they were.
TEST_F(TablesTest, shouldKeepTheRecordsAlreadyThereWhenAFileIsNotWellFormed)
{
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t, fixture("emblocados_desktop.xml"));
    const auto before = rows(t);
    ASSERT_EQ(before.size(), 3u);
    // The trailing "x" after the root is what makes the file not well-formed.
    EXPECT_THROW(tabelas.CarregaArquivo(t, put(file("E", { record(sincronizador::blockingFamily(), {}) }) + "x")),
        DocumentFailure);
    EXPECT_EQ(rows(t), before);
}

struct GoodFileCase
{
    // Also the gtest name of the case.
    const char *name;
    std::string bytes;
    // The number of records the load must give.
    int records;
};

class GoodFileTest : public TablesTest, public ::testing::WithParamInterface<GoodFileCase>
{
};

// Neither the root name nor the child element names are checked; every child element becomes a
// record.
TEST_P(GoodFileTest, shouldLoadEveryChildOfAnyRoot)
{
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t, put(GetParam().bytes));
    EXPECT_EQ(t.recordCount(), GetParam().records);
}

// "emptyRootElement" and "emptyPairOfTags" give 0. "otherNames" loads QUALQUER and NOTA under
// NOTASSAIDAS. Comments outside the root are accepted. In "extraAttribute", record() writes
// COD_EMPRESA="1" followed by EXTRA="y"; the extra attribute is ignored and the record loads.
INSTANTIATE_TEST_SUITE_P(Files, GoodFileTest,
    ::testing::Values(GoodFileCase { "emptyRootElement", "<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n", 0 },
        GoodFileCase { "emptyPairOfTags", "<EMBLOCAMENTO>\n  \n</EMBLOCAMENTO>", 0 },
        GoodFileCase { "otherNames",
            "<NOTASSAIDAS>" + record(sincronizador::blockingFamily(), {}, "QUALQUER") + "\r\n\t"
                + record(sincronizador::blockingFamily(), {}, "NOTA") + "</NOTASSAIDAS>",
            2 },
        GoodFileCase { "commentOutsideRoot", "<!-- antes --><E>" + goodBale + "</E><!-- depois -->", 1 },
        GoodFileCase { "extraAttribute",
            "<E>" + record(sincronizador::blockingFamily(), { { "COD_EMPRESA", "1\" EXTRA=\"y" } }) + "</E>", 1 }),
    [](const ::testing::TestParamInfo<GoodFileCase> &info) { return std::string(info.param.name); });

// An empty table is written as the declaration and the family's root element, self-closed.
TEST_F(TablesTest, shouldWriteAnEmptyTableAsTheDeclarationAndAnEmptyRoot)
{
    for (bool shippingFamily : { true, false }) {
        MemTable &t = table(shippingFamily);
        tabelas.PreparaTabela(t);
        // The same target serves both families; each write replaces the last.
        const QString out = dir.filePath(QStringLiteral("vazio.xml"));
        tabelas.GravaArquivo(t, out);
        EXPECT_EQ(readAll(out).toStdString(),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + family(shippingFamily).rootElement + "/>\n");
    }
    // A closed table is refused, not written as an empty file.
    tabelas.cdsFardosEmblocTemp.close();
    const QString never = dir.filePath(QStringLiteral("nunca.xml"));
    // A closed table throws WriteFailure, and no file is created at the target.
    EXPECT_THROW(tabelas.GravaArquivo(tabelas.cdsFardosEmblocTemp, never), WriteFailure);
    EXPECT_FALSE(QFile::exists(never));
}

// ---------------------------------------------------------------- writing

TEST_F(TablesTest, shouldWriteInTheCurrentOrderWithTheDesktopTextForms)
{
    // The table is loaded without an index first, so the first write follows file order.
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    // Record one: SEQ_SAIDA "9", PESO "100,0", QTDE "2,5", entities in OBS1. Record two: SEQ_SAIDA
    // "10", PESO "0,25", ORDEM "1e20", a date.
    tabelas.CarregaArquivo(t,
        put(file("NOTASSAIDAS",
            { record(sincronizador::shippingFamily(),
                  { { "SEQ_SAIDA", "9" }, { "PESO_FARDO", "100,0" }, { "SEQ_FARDOS", "123456789012" },
                      { "QTDE_INSTRUCAO", "2,5" }, { "OBS1", "a&amp;b&lt;c>&quot;d&quot;&#x9;e&#xA;f&#xD;g" } }),
                record(sincronizador::shippingFamily(),
                    { { "SEQ_SAIDA", "10" }, { "PESO_FARDO", "0,25" }, { "ORDEM", "1e20" },
                        { "DATA_LCTO", "01/01/2000" } }) })));
    const QString out = dir.filePath(QStringLiteral("out.xml"));

    // The file's own order while no order is set.
    tabelas.GravaArquivo(t, out);
    const std::string inFileOrder = readAll(out).toStdString();
    // With no index, "9" is written before "10", as in the file.
    EXPECT_LT(inFileOrder.find("SEQ_SAIDA=\"9\""), inFileOrder.find("SEQ_SAIDA=\"10\""));

    // The output order compares SEQ_SAIDA as text: 10 before 9.
    t.setIndexFieldNames(QLatin1String(sincronizador::shippingFamily().outputOrder));
    tabelas.GravaArquivo(t, out);
    const std::string written = readAll(out).toStdString();
    // As text "10" sorts before "9", since '1' < '9'.
    EXPECT_LT(written.find("SEQ_SAIDA=\"10\""), written.find("SEQ_SAIDA=\"9\""));
    EXPECT_NE(written.find(" SEQ_FARDOS=\"123456789012\" "), std::string::npos);
    // "100,0" is written as "100".
    EXPECT_NE(written.find(" PESO_FARDO=\"100\" "), std::string::npos) << "a whole number has no fraction";
    EXPECT_NE(written.find(" PESO_FARDO=\"0.25\" "), std::string::npos);
    EXPECT_NE(written.find(" QTDE_INSTRUCAO=\"2.5\""), std::string::npos);
    // The exponent is written with a capital E.
    EXPECT_NE(written.find(" ORDEM=\"1E20\" "), std::string::npos);
    EXPECT_NE(written.find(" DATA_LCTO=\"01/01/2000\" "), std::string::npos);
    // The entity forms in the input come back as the same entities in the output.
    EXPECT_NE(written.find(" OBS1=\"a&amp;b&lt;c>&quot;d&quot;&#x9;e&#xA;f&#xD;g\" "), std::string::npos);
    // rfind(...,0)==0 checks that the output starts with these bytes: the declaration, the
    // shipping root NOTASAIDA (whatever root the input had), and the first NOTA on the same line.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOTASAIDA><NOTA COD_EMPRESA=\"1\" ", 0), 0u);
}

// A record appended and posted with no value set is still written with every attribute present.
TEST_F(TablesTest, shouldWriteUnsetValuesAsTheirTypesEmptyValue)
{
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    // No field is assigned between append and post.
    t.append();
    t.post();
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    tabelas.GravaArquivo(t, out);
    const std::string written = readAll(out).toStdString();
    // Integers and floats give "0", and text gives an empty value.
    EXPECT_NE(written.find("<NOTA COD_EMPRESA=\"0\" COD_FILIAL=\"0\" COD_SAFRA=\"0\" SEQ_FARDOS=\"0\" SEQ_SAIDA=\"\" "),
        std::string::npos);
    EXPECT_NE(written.find(" DATA_LCTO=\"30/12/1899\" "), std::string::npos);
}

// Every float is written exactly as formatGeneral gives it with '.', including -0.0, 0.1+0.2, 1e-5
// and 2.675.
TEST_F(TablesTest, shouldWriteEveryFloatInTheGeneralFormWithAPoint)
{
    const std::vector<double> values = { 0, -0.0, 100, 245.5, 245.58, 0.1 + 0.2, -3.5, -0.25, 1e15, 123456789012345.0,
        99999999999999.9, 1e-5, 0.05, 5e13 + 0.5, 2.675, -1e14 };
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    // One record per value, in this order; with no index, the write follows the same order.
    for (double v : values) {
        t.append();
        t.setFloat(t.fieldIndex(QStringLiteral("PESO_FARDO")), v);
        t.post();
    }
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    tabelas.GravaArquivo(t, out);
    const std::string written = readAll(out).toStdString();
    // The search position only moves forward, so each find reaches the next record's PESO_FARDO.
    std::size_t at = 0;
    for (double v : values) {
        at = written.find(" PESO_FARDO=\"", at);
        ASSERT_NE(at, std::string::npos);
        // 13 is the length of ` PESO_FARDO="`: one blank, ten letters, '=' and '"'.
        at += 13;
        // The text runs from there to the closing quote.
        const std::string text = written.substr(at, written.find('"', at) - at);
        EXPECT_EQ(text, toolkit::text::formatGeneral(v, QLatin1Char('.')).toStdString()) << v;
    }
}

// A write that cannot finish leaves the former file whole and no temporary,
// whether it fails in the last bytes or in a chunk written while the records
// are still being walked.
struct WriteFaultCase
{
    // Also the gtest name of the case.
    const char *name;
    // true: the tmpfs is remounted read-only after the former file is in place.
    bool readOnly; // else a small file system that fills up
    // How many records the table holds, which sets the size of the new file.
    int records;
    // Bytes passed as tmpfs "size=".
    qint64 room; // the file system's size
};

class WriteFaultTest : public TablesTest, public ::testing::WithParamInterface<WriteFaultCase>
{
};

// A write that fails, on a full or read-only file system, leaves the former file byte for byte and
// no other file in the folder.
TEST_P(WriteFaultTest, shouldKeepTheFormerFileWhenTheWriteFails)
{
    const WriteFaultCase &c = GetParam();
    // The tmpfs is mounted over this temporary folder.
    QTemporaryDir mountPoint;
    const QByteArray where = QFile::encodeName(mountPoint.path());
    const std::string options = "size=" + std::to_string(c.room);
    // Mounting needs privilege, so the test is skipped instead of failing where mount is refused.
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    // Declared after mountPoint, so its destructor runs first and detaches the tmpfs before the
    // folder is removed, even when an ASSERT leaves early.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount { where };

    // The name of the handheld's blocking file.
    const QString target = QDir(mountPoint.path()).filePath(QStringLiteral("FARDOS_EMBLOCADOS.xml"));
    const QByteArray former = readAll(fixture("emblocados_gravado.xml"));
    // The former contents are written while the file system is still writable.
    writeAll(target, former);

    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    std::vector<std::string> many;
    for (int i = 0; i < c.records; ++i)
        many.push_back(record(sincronizador::blockingFamily(), { { "SEQ_FARDOS", std::to_string(i) } }));
    // Loaded from the test folder, not from the small file system.
    tabelas.CarregaArquivo(t, put(file("EMBLOCAMENTO", many)));
    // The whole file needs more room than there is; where there is room for
    // a chunk, it spans more than two, so that a chunk fails before the end.
    {
        // The whole file is written off the tmpfs to measure its size.
        QTemporaryDir elsewhere;
        const QString whole = elsewhere.filePath(QStringLiteral("whole.xml"));
        tabelas.GravaArquivo(t, whole);
        const qint64 chunk = qint64(toolkit::xml::CollectorWriter::chunkSize);
        // When the room exceeds one chunk, the file must span more than two chunks; otherwise it
        // must simply be larger than the room.
        ASSERT_GT(QFileInfo(whole).size(), c.room > chunk ? 2 * chunk : c.room);
    }
    if (c.readOnly) {
        // Remounted in place, so the former file stays but nothing can be written.
        ASSERT_EQ(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()), 0);
    }

    // The write into the full or read-only system must throw WriteFailure.
    EXPECT_THROW(tabelas.GravaArquivo(t, target), WriteFailure);
    EXPECT_EQ(readAll(target), former);
    // Hidden files are listed too, so a temporary file left behind would show up here.
    EXPECT_EQ(QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("FARDOS_EMBLOCADOS.xml") });
}

// 400 records cannot fit in 64 KiB, whether the disk is full or read-only. 20000 records in 3 MiB
// leave room for one chunk, so the failure comes during the walk.
INSTANTIATE_TEST_SUITE_P(Faults, WriteFaultTest,
    ::testing::Values(WriteFaultCase { "fullDisk", false, 400, 64 * 1024 },
        WriteFaultCase { "readOnlyFolder", true, 400, 64 * 1024 },
        // Room for the first chunk but not the second: the write fails
        // while records are still to come.
        WriteFaultCase { "fullDiskAfterTheFirstChunk", false, 20000, 3 * 1024 * 1024 }),
    [](const ::testing::TestParamInfo<WriteFaultCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- lookup by key

struct LookupCase
{
    // Also the gtest name of the case.
    const char *name;
    // Chooses the table and family.
    bool shipping;
    Changes key; // the element's key attributes, over the defaults
    int found; // row of the table in key order, -1: none, -2: record failure
};

class LookupTest : public TablesTest, public ::testing::WithParamInterface<LookupCase>
{
};

// Finds a record by its key fields compared as values, not as raw text, and puts the cursor on it.
TEST_P(LookupTest, shouldFindTheRecordWithTheKeyComparedByValue)
{
    const LookupCase &c = GetParam();
    MemTable &t = table(c.shipping);
    const auto &fam = family(c.shipping);
    tabelas.PreparaTabela(t);
    // Rows in key order: 0 and 1 share one key (1 differs in NUM_FARDO), 2 has
    // SEQ_SAIDA "5" (shipping) or SEQ_BLOCO 8 (blocking).
    tabelas.CarregaArquivo(t,
        put(file("R",
            { record(fam, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", "5" }, { "SEQ_BLOCO", c.shipping ? "7" : "8" } }),
                record(fam, { { "NUM_FARDO", "primeiro" } }), record(fam, { { "NUM_FARDO", "segundo" } }) })));
    // The key index: rows are 0 and 1 (SEQ_FARDOS 5001), then 2 (5003).
    t.setIndexFieldNames(QLatin1String(fam.keyFields));
    ASSERT_EQ(t.recordCount(), 3);

    // The key record is built from the defaults with the case's changes, so an empty Changes gives
    // the key of rows 0 and 1.
    const std::string bytes = file("R", { record(fam, c.key) });
    const ReadRecords read(put(bytes, "k.xml"));
    // A copy from read, which outlives the lookup.
    const sincronizador::ExchangeRecord element = read[0];
    // A bad or missing key attribute throws RecordFailure, and no cursor position is checked.
    if (c.found == -2) {
        EXPECT_THROW(tabelas.LocalizaRegistro(t, element), RecordFailure);
        return;
    }
    // The cursor is moved away first, so a found position comes from the lookup and not from where
    // the cursor was.
    t.last();
    const bool found = tabelas.LocalizaRegistro(t, element);
    EXPECT_EQ(found, c.found >= 0);
    if (c.found >= 0) {
        // The row the lookup landed on must be the case's row in key order.
        EXPECT_EQ(t.recNo(), c.found);
    }
    if (c.found == 0) {
        // Rows 0 and 1 share a key; the lookup must stop on the first, "primeiro".
        EXPECT_EQ(t[QStringLiteral("NUM_FARDO")].asString(), QStringLiteral("primeiro")) << "the first in key order";
    }
}

// Traces: "10" finds the padded "        10". " 005  " equals "5" as whole numbers. "5.0" is not a
// whole number, so it compares as text and finds nothing. "        100" is eleven characters,
// longer than the field. SEQ_FARDOS "5.001" reads by grouping, "5001,4" rounds to 5001, and "
// +5001" reads as a plain number. A missing or bad key attribute fails, while a missing non-key
// attribute does not matter.
INSTANTIATE_TEST_SUITE_P(Keys, LookupTest,
    ::testing::Values(LookupCase { "shippingSameKey", true, {}, 0 },
        LookupCase { "shippingOtherValuesDoNotMatter", true, { { "NUM_FARDO", "z" }, { "PESO_FARDO", "1" } }, 0 },
        LookupCase { "shippingSeqSaida", true, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", "5" } }, 2 },
        LookupCase {
            "shippingPaddedFindsUnpadded", true, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", "         5" } }, 2 },
        LookupCase { "shippingUnpaddedFindsPadded", true, { { "SEQ_SAIDA", "10" } }, 0 },
        LookupCase {
            "shippingTrailingBlanksAndZeros", true, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", " 005  " } }, 2 },
        LookupCase { "shippingOtherNumber", true, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", "50" } }, -1 },
        LookupCase { "shippingNotAWholeNumber", true, { { "SEQ_FARDOS", "5003" }, { "SEQ_SAIDA", "5.0" } }, -1 },
        LookupCase { "shippingLongerThanTheField", true, { { "SEQ_SAIDA", "        100" } }, -1 },
        LookupCase { "shippingSeqFardosRegional", true, { { "SEQ_FARDOS", "5.001" } }, 0 },
        LookupCase { "shippingSeqFardosToTheNearest", true, { { "SEQ_FARDOS", "5001,4" } }, 0 },
        LookupCase { "shippingSeqFardosPlainFirst", true, { { "SEQ_FARDOS", " +5001" } }, 0 },
        LookupCase { "shippingOtherCompany", true, { { "COD_EMPRESA", "2" } }, -1 },
        LookupCase { "shippingMissingKey", true, { { "SEQ_SAIDA", std::nullopt } }, -2 },
        LookupCase { "shippingBadKey", true, { { "COD_FILIAL", "dois" } }, -2 },
        LookupCase { "shippingMissingOtherAttributeDoesNotMatter", true, { { "OBS1", std::nullopt } }, 0 },
        LookupCase { "blockingSameKey", false, {}, 0 },
        LookupCase { "blockingSeqBloco", false, { { "SEQ_FARDOS", "5003" }, { "SEQ_BLOCO", "8" } }, 2 },
        LookupCase { "blockingWrongBlock", false, { { "SEQ_FARDOS", "5003" }, { "SEQ_BLOCO", "7" } }, -1 },
        LookupCase { "blockingBadSeqBloco", false, { { "SEQ_BLOCO", "oito" } }, -2 }),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

// Without an index, and with the output order, LocalizaRegistro throws toolkit::Error; only the
// key index is accepted.
TEST_F(TablesTest, shouldLookUpOnlyOnTheKeyIndex)
{
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t, fixture("emblocados_desktop.xml"));
    const std::string bytes = file("R", { record(sincronizador::blockingFamily(), {}) });
    const ReadRecords read(put(bytes, "k.xml"));
    EXPECT_THROW(tabelas.LocalizaRegistro(t, read[0]), toolkit::Error);
    t.setIndexFieldNames(QLatin1String(sincronizador::blockingFamily().outputOrder));
    EXPECT_THROW(tabelas.LocalizaRegistro(t, read[0]), toolkit::Error);
}

// Texts that are no whole numbers compare without their outer blanks, and
// of two records equal as compared the first in key order is found; what is
// changed in the table from outside is seen by the next lookup.
TEST_F(TablesTest, shouldFindTheFirstOfTheRecordsEqualAsComparedAndFollowChangesToTheTable)
{
    // Rows: "9" with NUM_FARDO "sem", "         9" with "com", and 5002 with "A7".
    const auto &fam = sincronizador::shippingFamily();
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t,
        put(file("R",
            { record(fam, { { "SEQ_SAIDA", "9" }, { "NUM_FARDO", "sem" } }),
                record(fam, { { "SEQ_SAIDA", "         9" }, { "NUM_FARDO", "com" } }),
                record(fam, { { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "A7" } }) })));
    t.setIndexFieldNames(QLatin1String(fam.keyFields));
    // Each call writes a new key file under the same name and reads it; lookups of different keys
    // do not share state.
    const auto lookUp = [&](const Changes &key) {
        const ReadRecords read(put(file("R", { record(fam, key) }), "k.xml"));
        return tabelas.LocalizaRegistro(t, read[0]);
    };
    // "09" equals both 9 and "         9" as a whole number.
    ASSERT_TRUE(lookUp({ { "SEQ_SAIDA", "09" } }));
    EXPECT_EQ(t[QStringLiteral("NUM_FARDO")].asString(), QStringLiteral("com")) << "blanks sort first";
    EXPECT_EQ(t[QStringLiteral("SEQ_SAIDA")].asString(), QStringLiteral("         9")) << "the table keeps its text";
    // "  A7 " is not a number; without its outer blanks it matches "A7".
    EXPECT_TRUE(lookUp({ { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "  A7 " } }));
    EXPECT_FALSE(lookUp({ { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "a7" } })) << "case counts";

    // A key changed by an edit, and a record appended, both from outside.
    ASSERT_TRUE(lookUp({ { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "A7" } }));
    // The table is changed directly, outside the lookup procedures.
    t.edit();
    t[QStringLiteral("SEQ_SAIDA")].setAsString(QStringLiteral("12"));
    t.post();
    // After the edit, the old key "A7" finds nothing.
    EXPECT_FALSE(lookUp({ { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "A7" } }));
    // "0012" matches the edited "12" as a whole number.
    EXPECT_TRUE(lookUp({ { "SEQ_FARDOS", "5002" }, { "SEQ_SAIDA", "0012" } }));
    t.append();
    t[QStringLiteral("COD_EMPRESA")].setAsInteger(1);
    t[QStringLiteral("COD_FILIAL")].setAsInteger(2);
    t[QStringLiteral("COD_SAFRA")].setAsInteger(2023);
    // SEQ_FARDOS is a Float field in the shipping table.
    t[QStringLiteral("SEQ_FARDOS")].setAsFloat(7777);
    t[QStringLiteral("SEQ_SAIDA")].setAsString(QStringLiteral(" 3"));
    t.post();
    // A record appended outside is found at once, " 3" matching "3".
    EXPECT_TRUE(lookUp({ { "SEQ_FARDOS", "7777" }, { "SEQ_SAIDA", "3" } }));
}

// A comment under the root is handed over as a record of its own, and neither the lookup nor
// recordAttribute can read attributes from it.
TEST_F(TablesTest, shouldFailALookupOfAComment)
{
    MemTable &t = tabelas.cdsFardosEmblocados;
    tabelas.PreparaTabela(t);
    t.setIndexFieldNames(QLatin1String(sincronizador::blockingFamily().keyFields));
    // Only a comment under the root; ReadRecords still counts one record.
    const ReadRecords read(put("<R><!-- c --></R>", "k.xml"));
    ASSERT_EQ(read.size(), 1U);
    try {
        tabelas.LocalizaRegistro(t, read[0]);
        ADD_FAILURE() << "looked up";
    } catch (const RecordFailure &e) {
        // The same message the BadFileTest cases expect for a comment, text or instruction.
        EXPECT_EQ(e.message(), QStringLiteral("Attributes are not supported on this node type"));
    }
    // Reading a single attribute fails the same way.
    EXPECT_THROW(sincronizador::recordAttribute(read[0], "FECHADO"), RecordFailure);
}

// The export's refresh and the import's statuses: chosen fields of the
// current record from an element, with the loading's conversions.
TEST_F(TablesTest, shouldSetChosenFieldsFromAnElement)
{
    // SelecionaCampos turns field names into indexes once; AtribuiCampos then sets only those
    // fields of the current record, using the loading's conversions.
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    tabelas.CarregaArquivo(t, fixture("embarcados_desktop.xml"));
    // Three fields: one weight, one date and one text.
    const std::vector<int> fields = tabelas.SelecionaCampos(
        t, { QStringLiteral("PESO_FARDO"), QStringLiteral("DATA_LCTO"), QStringLiteral("FECHADA") });
    // An unknown field name throws toolkit::Error.
    EXPECT_THROW(tabelas.SelecionaCampos(t, { QStringLiteral("NADA") }), toolkit::Error);
    // NUM_FARDO "z" is in the element but not in the chosen fields.
    const ReadRecords read(put(file("R",
                                   { record(sincronizador::shippingFamily(),
                                       { { "PESO_FARDO", "300,5" }, { "DATA_LCTO", "02/05/2024" }, { "FECHADA", "SIM" },
                                           { "NUM_FARDO", "z" } }) }),
        "k.xml"));
    t.first();
    const QString numFardo = t[QStringLiteral("NUM_FARDO")].asString();
    // AtribuiCampos runs between edit and post, as the caller must arrange.
    t.edit();
    tabelas.AtribuiCampos(t, read[0], fields);
    t.post();
    // "300,5" goes through the weight conversion.
    EXPECT_DOUBLE_EQ(t[QStringLiteral("PESO_FARDO")].asFloat(), 300.5);
    EXPECT_EQ(t[QStringLiteral("DATA_LCTO")].asDate(), QDate(2024, 5, 2));
    // "SIM" is cut as text to the field's size, leaving "S".
    EXPECT_EQ(t[QStringLiteral("FECHADA")].asString(), QStringLiteral("S"));
    EXPECT_EQ(t[QStringLiteral("NUM_FARDO")].asString(), numFardo) << "fields not chosen keep their values";
}

// ---------------------------------------------------------------- the system's locale

// Run twice by CTest: with LC_ALL=pt_BR.UTF-8 and with the C locale.
TEST(SystemLocale, shouldReadNumbersAndDatesInTheSystemsRegionalForm)
{
    // Only LC_ALL is checked, and only for a "pt_BR" prefix; any other value, or none, expects the
    // C locale.
    const char *all = std::getenv("LC_ALL");
    const bool brazilian = all && std::string(all).rfind("pt_BR", 0) == 0;
    // Built without a locale, so it takes the system's.
    TabelasSincronizacao tabelas;
    EXPECT_EQ(tabelas.regional().name(), brazilian ? QStringLiteral("pt_BR") : QStringLiteral("C"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.xml"));
    // Each text is written in the form the expected locale uses: "1.234" or "1,234" for grouping,
    // "2,5" or "2.5" for decimals, and a date in that locale's short form.
    writeAll(path,
        QByteArray::fromStdString(file("E",
            { record(sincronizador::shippingFamily(),
                { { "COD_EMPRESA", brazilian ? "1.234" : "1,234" }, { "QTDE_INSTRUCAO", brazilian ? "2,5" : "2.5" },
                    { "DATA_LCTO", brazilian ? "15/03/2024" : "15 Mar 2024" } }) })));
    MemTable &t = tabelas.cdsFardosEmbarcados;
    tabelas.PreparaTabela(t);
    // Any conversion failure would stop the test before the value checks.
    ASSERT_NO_THROW(tabelas.CarregaArquivo(t, path));
    // Both groupings must give 1234 as an int.
    EXPECT_EQ(value(t, 0, "COD_EMPRESA"), QVariant(1234));
    EXPECT_DOUBLE_EQ(value(t, 0, "QTDE_INSTRUCAO").toDouble(), 2.5);
    EXPECT_EQ(value(t, 0, "DATA_LCTO").toDate(), QDate(2024, 3, 15));
}

} // namespace

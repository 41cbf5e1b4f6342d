// The shipping key in the runs: the back office writes the shipping order as
// it is, the collector right-aligned in ten characters; both runs match them
// by value, each file keeps its own text, and a handheld file that already
// holds a bale twice under both texts keeps it once.
#include "runsfixture.h"

#include "sincronizador/exchangetables.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The values a shipping test varies per record; nota() gives every other attribute a fixed value,
// so two records differ only in these. cliente has a default, so the import tests can give four
// values and then expect "Cliente" in the back office's file.
struct Nota
{
    // Written as SEQ_FARDOS and, right-justified to ten characters, as NUM_FARDO: 5001 becomes six
    // blanks then "5001". bySeqFardos keys the written file by it.
    int seqFardos;
    // Written byte for byte, so one shipping order can appear as the back office's "9" and as the
    // collector's "         9" (nine blanks, ten characters). The runs must treat these as one
    // key.
    const char *seqSaida;
    // Written byte for byte as EMBARCADO; these tests use "S" and "N".
    const char *embarcado;
    const char *fechada;
    const char *cliente = "Cliente";
};

// One shipping record with every attribute, the ones given and plain values.
QByteArray nota(const Nota &n)
{
    // Attributes follow the order of shippingFamily().fields, so each record carries every field
    // of the family once, in the family's own order.
    QByteArray out = "<NOTA";
    for (const sincronizador::FieldSpec &f : sincronizador::shippingFamily().fields) {
        const QByteArray name(f.name);
        // Text fields not named below keep "x". Other types need a value that converts: DATA_LCTO
        // gets a date, and the rest get 7.
        QByteArray v = "x";
        if (name == "COD_EMPRESA")
            v = "1";
        else if (name == "COD_FILIAL")
            v = "2";
        else if (name == "COD_SAFRA")
            v = "2023";
        else if (name == "SEQ_FARDOS")
            v = QByteArray::number(n.seqFardos);
        else if (name == "SEQ_SAIDA")
            v = n.seqSaida;
        else if (name == "EMBARCADO")
            v = n.embarcado;
        else if (name == "FECHADA")
            v = n.fechada;
        else if (name == "CLIENTE")
            v = n.cliente;
        else if (name == "NUM_FARDO")
            v = QByteArray::number(n.seqFardos).rightJustified(10, ' ');
        else if (f.type != toolkit::data::FieldType::Text)
            v = name == "DATA_LCTO" ? "15/03/2024" : "7";
        // Nothing is escaped. Every value these tests pass is free of quotes, '<' and '&'.
        out += " " + name + "=\"" + v + "\"";
    }
    return out + "/>";
}

// Builds a whole exchange file under the given root, with CRLF line ends. The back office's files
// here use NOTASAIDA. The handheld's use NOTASSAIDAS or NOTASAIDA, and both are accepted.
QByteArray notas(const char *root, const std::vector<Nota> &records)
{
    // The declaration names no encoding; every byte these tests write is ASCII.
    QByteArray out = QByteArray("<?xml version=\"1.0\"?>\r\n<") + root + ">";
    for (const Nota &n : records)
        out += "\r\n  " + nota(n);
    return out + "\r\n</" + root + ">\r\n";
}

// The records of a written file by SEQ_FARDOS: SEQ_SAIDA, EMBARCADO, FECHADA, CLIENTE.
std::map<int, std::vector<std::string>> bySeqFardos(const FileContents &file)
{
    // A std::map orders by SEQ_FARDOS, so EXPECT_EQ compares contents whatever order the run wrote
    // the records in.
    std::map<int, std::vector<std::string>> out;
    for (const Record &r : file.records) {
        const int key = r[QStringLiteral("SEQ_FARDOS")].toInt();
        // A bale written twice counts as a failure here, because the map would otherwise keep only
        // the later record and hide the duplicate.
        EXPECT_EQ(out.count(key), 0u) << "SEQ_FARDOS " << key << " twice";
        // Kept as std::string so that gtest prints the values readably when the maps differ.
        out[key] = { r[QStringLiteral("SEQ_SAIDA")].toStdString(), r[QStringLiteral("EMBARCADO")].toStdString(),
            r[QStringLiteral("FECHADA")].toStdString(), r[QStringLiteral("CLIENTE")].toStdString() };
    }
    return out;
}

// The exact log line expected for each discarded twin. Company, branch and crop are the values
// nota() writes. SEQ_SAIDA is quoted in the dropped record's own text: dropLine(5001, "9") ends in
// SEQ_FARDOS 5001, SEQ_SAIDA "9".
QString dropLine(int seqFardos, const char *seqSaida)
{
    return QStringLiteral("Registro repetido do dispositivo móvel descartado: COD_EMPRESA 1, COD_FILIAL 2, "
                          "COD_SAFRA 2023, SEQ_FARDOS %1, SEQ_SAIDA \"%2\".")
        .arg(seqFardos)
        .arg(QLatin1String(seqSaida));
}

// Each test gets a fresh RunsFixture, so files written by one test never reach another.
class KeyMatch : public ::testing::Test
{
protected:
    RunsFixture f;
};

TEST_F(KeyMatch, exportMergesTheBackOfficesUnpaddedRecordsIntoTheCollectorsPaddedOnes)
{
    // 5004's "0009" has a zero-padded text, yet it still matches the handheld's "         9" by
    // value, because both are 9.
    writeBytes(f.exchangeFile(sincronizador::ShippingExport),
        notas("NOTASAIDA",
            { { 5001, "9", "N", "N", "Novo" }, { 5002, "9", "N", "N", "Novo" }, { 5003, "9", "N", "N", "Novo" },
                { 5004, "0009", "N", "N", "Novo" } }));
    // The handheld lacks 5003, so that record arrives from the back office with the back office's
    // unpadded text.
    writeBytes(f.handheldFile(sincronizador::ShippingExport),
        notas("NOTASSAIDAS",
            { { 5001, "         9", "S", "N", "Antigo" }, { 5002, "         9", "N", "N", "Antigo" },
                { 5004, "         9", "N", "S", "Antigo" } }));

    // The run's result is the list of box captions it showed. A lone "Pronto!" means no warning or
    // error box appeared.
    EXPECT_EQ(f.run(sincronizador::ShippingExport), QStringList { QStringLiteral("Pronto!") });
    const auto out = bySeqFardos(readExchangeFile(f.handheldFile(sincronizador::ShippingExport)));
    const std::map<int, std::vector<std::string>> expected = {
        { 5001, { "         9", "S", "N", "Antigo" } }, // marked: the handheld's values
        { 5002, { "         9", "N", "N", "Novo" } }, // open and unmarked: refreshed, its own key text
        { 5003, { "9", "N", "N", "Novo" } }, // new on the handheld: the back office's text
        { 5004, { "         9", "N", "S", "Antigo" } }, // closed on the handheld; 0009 is 9
    };
    EXPECT_EQ(out, expected);
    // A successful export leaves no backup of the handheld's file behind.
    EXPECT_FALSE(QFile::exists(f.backupFile(sincronizador::ShippingExport)));
}

TEST_F(KeyMatch, importGivesTheCollectorsPaddedStatusesToTheBackOfficesUnpaddedRecords)
{
    // " 10 " has blanks on both sides, and "A1" is not a number. Each must still find its padded
    // twin on the handheld by value.
    writeBytes(f.exchangeFile(sincronizador::ShippingImport),
        notas("NOTASAIDA",
            { { 5001, "9", "N", "N" }, { 5002, "9", "N", "N" }, { 5003, " 10 ", "N", "N" },
                { 5004, "A1", "N", "N" } }));
    // "   A1" is padded to five characters only, not ten, and still matches "A1".
    writeBytes(f.handheldFile(sincronizador::ShippingImport),
        notas("NOTASSAIDAS",
            { { 5001, "         9", "S", "S", "Coletor" }, { 5002, "         9", "S", "N", "Coletor" },
                { 5003, "        10", "N", "S", "Coletor" }, { 5004, "   A1", "S", "S", "Coletor" } }));

    EXPECT_EQ(f.run(sincronizador::ShippingImport), QStringList { QStringLiteral("Pronto!") });
    // Only records closed on the handheld (5001, 5003, 5004) pass their two statuses on. 5002 is
    // marked but still open, so it gives none. CLIENTE and SEQ_SAIDA stay the back office's in
    // every record.
    const std::map<int, std::vector<std::string>> office = {
        { 5001, { "9", "S", "S", "Cliente" } },
        { 5002, { "9", "N", "N", "Cliente" } },
        { 5003, { " 10 ", "N", "S", "Cliente" } },
        { 5004, { "A1", "S", "S", "Cliente" } },
    };
    EXPECT_EQ(bySeqFardos(readExchangeFile(f.exchangeFile(sincronizador::ShippingImport))), office);
    // Only the record that is not closed goes back to the handheld, with its own padded text and
    // its own values.
    const std::map<int, std::vector<std::string>> handheld = { { 5002, { "         9", "S", "N", "Coletor" } } };
    EXPECT_EQ(bySeqFardos(readExchangeFile(f.handheldFile(sincronizador::ShippingImport))), handheld);
}

// What an export that matched exactly left on a handheld: each bale of the
// load twice, marked and padded, unmarked and unpadded, in either order.
const std::vector<Nota> damaged = {
    { 5001, "         9", "S", "N", "Marcado" },
    { 5001, "9", "N", "N", "Duplicado" },
    { 5002, "9", "N", "N", "Duplicado" },
    { 5002, "         9", "S", "S", "Marcado" },
    { 5003, "         9", "N", "N", "Primeiro" },
    { 5003, "9", "N", "N", "Segundo" },
    { 5004, "9", "N", "N", "Igual" }, // the same text twice is no such pair
    { 5004, "9", "N", "N", "Igual" },
};

TEST_F(KeyMatch, exportKeepsEachBaleOfADamagedHandheldFileOnceAndLogsTheDrops)
{
    // Only 5003 exists in the back office, so it is the only bale whose values are refreshed. The
    // other pairs are only deduplicated.
    writeBytes(f.exchangeFile(sincronizador::ShippingExport), notas("NOTASAIDA", { { 5003, "9", "N", "N", "Novo" } }));
    writeBytes(f.handheldFile(sincronizador::ShippingExport), notas("NOTASAIDA", damaged));

    EXPECT_EQ(f.run(sincronizador::ShippingExport), QStringList { QStringLiteral("Pronto!") });
    const FileContents out = readExchangeFile(f.handheldFile(sincronizador::ShippingExport));
    // Eight records go in and five come out: each of the three mixed pairs loses one record, and
    // 5004's identical pair keeps both.
    ASSERT_EQ(out.records.size(), 5);
    // A vector rather than a map, because 5004 appears twice and the order of the output is part
    // of what is checked.
    std::vector<std::vector<std::string>> got;
    for (const Record &r : out.records)
        got.push_back({ r[QStringLiteral("SEQ_FARDOS")].toStdString(), r[QStringLiteral("SEQ_SAIDA")].toStdString(),
            r[QStringLiteral("EMBARCADO")].toStdString(), r[QStringLiteral("FECHADA")].toStdString(),
            r[QStringLiteral("CLIENTE")].toStdString() });
    const std::vector<std::vector<std::string>> expected = {
        { "5001", "         9", "S", "N", "Marcado" },
        { "5002", "         9", "S", "S", "Marcado" },
        { "5003", "         9", "N", "N", "Novo" }, // the first kept, then refreshed
        { "5004", "9", "N", "N", "Igual" },
        { "5004", "9", "N", "N", "Igual" },
    };
    EXPECT_EQ(got, expected);
    const QStringList log = f.shown.last().log;
    // Each discarded twin is logged once, always with the unpadded "9", whether it came first
    // (5001) or second (5002, 5003) in its pair.
    for (const QString &line : { dropLine(5001, "9"), dropLine(5002, "9"), dropLine(5003, "9") })
        EXPECT_EQ(log.count(line), 1) << line.toStdString();
    // Exactly three drops are logged; 5004's identical records are not treated as a pair.
    EXPECT_EQ(log.filter(QStringLiteral("Registro repetido")).size(), 3);
}

TEST_F(KeyMatch, importKeepsEachBaleOfADamagedHandheldFileOnceAndLogsTheDrops)
{
    // The back office has no 5004, so that pair never appears in the back office's file.
    writeBytes(f.exchangeFile(sincronizador::ShippingImport),
        notas("NOTASAIDA", { { 5001, "9", "N", "N" }, { 5002, "9", "N", "N" }, { 5003, "9", "N", "N" } }));
    writeBytes(f.handheldFile(sincronizador::ShippingImport), notas("NOTASAIDA", damaged));

    EXPECT_EQ(f.run(sincronizador::ShippingImport), QStringList { QStringLiteral("Pronto!") });
    const std::map<int, std::vector<std::string>> office = {
        { 5001, { "9", "N", "N", "Cliente" } },
        { 5002, { "9", "S", "S", "Cliente" } }, // the closed one of the pair, though it came second
        { 5003, { "9", "N", "N", "Cliente" } },
    };
    EXPECT_EQ(bySeqFardos(readExchangeFile(f.exchangeFile(sincronizador::ShippingImport))), office);
    const FileContents handheld = readExchangeFile(f.handheldFile(sincronizador::ShippingImport));
    // "SEQ_FARDOS/CLIENTE" shows which twin of each pair went back, since the CLIENTE values tell
    // the twins apart.
    std::vector<std::string> back;
    for (const Record &r : handheld.records)
        back.push_back(
            (r[QStringLiteral("SEQ_FARDOS")] + QLatin1Char('/') + r[QStringLiteral("CLIENTE")]).toStdString());
    // The unmarked twin of the closed 5002 does not go back; of two open ones the first does.
    EXPECT_EQ(back, (std::vector<std::string> { "5001/Marcado", "5003/Primeiro", "5004/Igual", "5004/Igual" }));
    const QStringList log = f.shown.last().log;
    for (const QString &line : { dropLine(5001, "9"), dropLine(5002, "9"), dropLine(5003, "9") })
        EXPECT_EQ(log.count(line), 1) << line.toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("Registro repetido")).size(), 3);
}

} // namespace

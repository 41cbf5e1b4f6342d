// The exports to the handheld and the imports from it, against a real handheld
// file system mounted as a folder: the merge, the split, the backups, the
// boxes and the log, bad files on either side, and a backup left behind by
// an earlier run.
#include "runsfixture.h"
#include "writefaults.h"

#include "sincronizador/desktopfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <optional>

#include <gtest/gtest.h>

using namespace testsupport;
using sincronizador::WorkflowId;
using toolkit::device::FaultyLink;
using toolkit::device::Operation;
using toolkit::ui::Buttons;
using toolkit::ui::Icon;

namespace {

// The final caption every successful run shows.
const QString appTitle = QStringLiteral("Módulo para Sincronização com coletor de dados");
const QString pronto = QStringLiteral("Pronto!");
// Two different captions, told apart by their count of '!': atencao3 and atencao2 belong to
// different boxes.
const QString atencao3 = QStringLiteral("Atenção!!!");
const QString atencao2 = QStringLiteral("Atenção!!");

// A record's values by name, as the test expects them written.
using Values = QMap<QString, QString>;

// The 13 attributes of a blocking record, in the desktop's order. expectRecords compares each
// written record's names against this list, so the order matters.
const QStringList blockingNames
    = QStringLiteral("COD_EMPRESA COD_FILIAL COD_SAFRA SEQ_FARDOS SEQ_BLOCO COD_MAQUINA "
                     "NUM_FARDO PESO_FARDO NUM_BLOCO PRODUTOR ENDERECO EMBLOCADO_FISICO FECHADO")
          .split(QLatin1Char(' '));

// Company 1, branch 2 and crop 2023 are fixed. numFardo is right-justified to ten characters: "12"
// becomes eight blanks then "12".
Values bloco(int seqFardos, int seqBloco, const char *maquina, const char *numFardo, const char *peso, int numBloco,
    const QString &produtor, const QString &endereco, const char *emblocado, const char *fechado)
{
    // Index by index, the values line up with blockingNames, so the two lists must keep the same
    // order.
    const QStringList values { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("2023"),
        QString::number(seqFardos), QString::number(seqBloco), QLatin1String(maquina),
        QString::fromLatin1(numFardo).rightJustified(10, QLatin1Char(' ')), QLatin1String(peso),
        QString::number(numBloco), produtor, endereco, QLatin1String(emblocado), QLatin1String(fechado) };
    Values v;
    for (qsizetype i = 0; i < blockingNames.size(); ++i)
        v.insert(blockingNames[i], values[i]);
    return v;
}

// Every record field by field, and the attributes in the desktop's record order.
void expectRecords(
    const FileContents &file, const QString &root, const QList<Values> &expected, const QStringList &names)
{
    EXPECT_EQ(file.root, root);
    // ASSERT stops the helper before it indexes past the records actually read.
    ASSERT_EQ(file.records.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The names are compared as a list, so an attribute written out of order fails even when
        // every value is right.
        EXPECT_EQ(file.records[i].names, names) << "record " << i;
        // Only the fields present in the expected values are compared.
        for (auto it = expected[i].begin(); it != expected[i].end(); ++it)
            EXPECT_EQ(file.records[i][it.key()].toStdString(), it.value().toStdString())
                << "record " << i << " field " << it.key().toStdString();
    }
}

QStringList fileNames(const QString &folder)
{
    // Hidden and system files are listed too, so no leftover escapes. Names are sorted so the
    // lists compare equal.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class Runs : public ::testing::Test
{
protected:
    // An import from the import's fixtures whose backup could not be deleted:
    // the backup stays on the handheld, the import's journal in the exchange folder.
    void importLeavingItsBackup(WorkflowId id)
    {
        // The back office's and the handheld's files of the workflow's two-way data.
        writeBytes(f.exchangeFile(id), fixture(bothWaysFixtureName(id, "escritorio")));
        writeBytes(f.handheldFile(id), fixture(bothWaysFixtureName(id, "coletor")));
        f.faulty->clear();
        // Fails the third delete on the device, counted from those already made. In an import that
        // is the delete of the backup.
        f.faulty->inject(
            Operation::DeleteOnDevice, f.faulty->calls(Operation::DeleteOnDevice) + 3, FaultyLink::Fault::Fail);
        ASSERT_EQ(f.run(id), QStringList { pronto });
        // Clears the injected fault, so the caller's next run meets no leftover failure.
        f.faulty->clear();
    }

    RunsFixture f;
};

// ---------------------------------------------------------------- exports

TEST_F(Runs, blockingExportMergesTheHandheldsFileWithTheOpenRecordsOfTheExchangeFolder)
{
    const QByteArray office = fixture(QStringLiteral("emblocados_exportacao_escritorio.xml"));
    writeBytes(f.exchangeFile(sincronizador::BlockingExport), office);
    writeBytes(
        f.handheldFile(sincronizador::BlockingExport), fixture(QStringLiteral("emblocados_exportacao_coletor.xml")));

    // A lone "Pronto!" means the run's boxes raised no warning.
    EXPECT_EQ(f.run(sincronizador::BlockingExport), QStringList { pronto });
    // Each entry in shown pairs a box with the log as it stood when that box appeared.
    const ShownBox &done = f.shown.last().box;
    EXPECT_EQ(done.text, QStringLiteral("Arquivo Exportado com sucesso."));
    EXPECT_EQ(done.icon, Icon::Information);
    EXPECT_EQ(done.buttons, Buttons::Ok);
    // The log must match line for line and in order.
    EXPECT_EQ(f.shown.last().log,
        QStringList(
            { QStringLiteral("Aguarde... Preparando a exportação."), QStringLiteral("Buscanco dados no dispotivo..."),
                QStringLiteral("Carregando informações do dispositivo..."),
                QStringLiteral("Agrupando com os dados atualizados..."),
                QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."),
                QStringLiteral("Gerando o arquivo de dados..."),
                QStringLiteral("Copiando arquivo para o dispositivo móvel..."),
                QStringLiteral("Dispositivo móvel atualizado..."), QStringLiteral("Arquivo Exportado com sucesso."),
                pronto }));

    // Output order: company, branch, crop, block, machine, bale number.
    expectRecords(readExchangeFile(f.handheldFile(sincronizador::BlockingExport)), QStringLiteral("EMBLOCAMENTO"),
        {
            // marked on the handheld: its own values
            bloco(2, 501, "007", "12", "201", 12, QStringLiteral("Produtor Antigo"), QStringLiteral("Rua Velha"), "S",
                "N"),
            // open and unmarked: refreshed, key and statuses kept
            bloco(1, 501, "017", "111", "210.5", 112, QStringLiteral("Produtor Novo"), QStringLiteral("Rua Nova, 1"),
                "N", "N"),
            // closed on the handheld: its own values
            bloco(3, 502, "008", "13", "202", 13, QStringLiteral("Produtor Antigo"), QStringLiteral("Rua Velha"), "N",
                "S"),
            // only on the handheld
            bloco(
                4, 503, "008", "14", "203", 14, QStringLiteral("Só no coletor"), QStringLiteral("Rua Velha"), "N", "N"),
            // closed in the back office: not sent, the handheld's stays
            bloco(5, 504, "009", "15", "204", 15, QStringLiteral("Fechado no escritório"), QStringLiteral("Rua Velha"),
                "N", "N"),
            // new in the back office
            bloco(6, 505, "003", "16", "240", 16, QStringLiteral("Novo no escritório"),
                QStringLiteral("Av. Brasil <2>"), "N", "N"),
            // two open records with one key: the first appended, the second refreshes it
            bloco(8, 507, "002", "19", "251.5", 19, QStringLiteral("Segundo"), QStringLiteral("Rua B"), "N", "N"),
        },
        blockingNames);
    // The handheld's file is written with a UTF-8 declaration.
    EXPECT_TRUE(readBytes(f.handheldFile(sincronizador::BlockingExport))
                    .startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // The exchange folder's file is only read; no temporary and no backup stay.
    EXPECT_EQ(readBytes(f.exchangeFile(sincronizador::BlockingExport)), office);
    // The exchange folder still holds only its own file, untouched above.
    EXPECT_EQ(fileNames(f.exchangeFolder()), QStringList { QStringLiteral("FARDOS_EMBLOCADOS.xml") });
    // The handheld's program folder ends with just the data file and the collector's program.
    EXPECT_EQ(fileNames(f.programFolder(sincronizador::BlockingExport)),
        QStringList({ QStringLiteral("FARDOS_EMBLOCADOS.xml"), QStringLiteral("emblocamento.exe") }));
    EXPECT_FALSE(f.window().processando());
}

TEST_F(Runs, shippingExportRefreshesEveryFieldButKeyAndStatusAndWritesSeqSaidaAsText)
{
    writeBytes(
        f.exchangeFile(sincronizador::ShippingExport), fixture(QStringLiteral("embarcados_exportacao_escritorio.xml")));
    writeBytes(
        f.handheldFile(sincronizador::ShippingExport), fixture(QStringLiteral("embarcados_exportacao_coletor.xml")));

    EXPECT_EQ(f.run(sincronizador::ShippingExport), QStringList { pronto });

    // The handheld's file is read back in the desktop's layout.
    const FileContents out = readExchangeFile(f.handheldFile(sincronizador::ShippingExport));
    EXPECT_EQ(out.root, QStringLiteral("NOTASAIDA"));
    // "10" sorts before "9": SEQ_SAIDA is text.
    QStringList order;
    for (const Record &r : out.records)
        order << r[QStringLiteral("SEQ_FARDOS")];
    // The whole order is compared, so any change to the sort shows here.
    EXPECT_EQ(order,
        QStringList(
            { QStringLiteral("5003"), QStringLiteral("5004"), QStringLiteral("5001"), QStringLiteral("5002") }));
    // Four records: 5005 is closed in the back office and is not sent.
    ASSERT_EQ(out.records.size(), 4);
    // Every shipping record carries 34 attributes.
    EXPECT_EQ(out.records[0].names.size(), 34);

    // 5001 open and unmarked on the handheld: the 27 refreshed fields from
    // the back office, the key and the statuses the handheld's.
    const Record &refreshed = out.records[2];
    // NUM_FARDO keeps its padded text after the refresh; only the fields listed here are checked.
    const Values expected {
        { QStringLiteral("SEQ_SAIDA"), QStringLiteral("9") },
        { QStringLiteral("SEQ_BLOCO"), QStringLiteral("17") },
        { QStringLiteral("NUM_FARDO"), QStringLiteral("       201") },
        { QStringLiteral("TRANSPORTADOR"), QStringLiteral("TranspX") },
        { QStringLiteral("CLIENTE"), QStringLiteral("ClienteX") },
        { QStringLiteral("INSTRUCAO"), QStringLiteral("INSTX") },
        { QStringLiteral("CONTRATO"), QStringLiteral("CTRX") },
        { QStringLiteral("DATA_LCTO"), QStringLiteral("20/04/2024") },
        { QStringLiteral("DESTINO"), QStringLiteral("DestinoX") },
        { QStringLiteral("TRANSPORTE"), QStringLiteral("TransporteX") },
        { QStringLiteral("MOTORISTA"), QStringLiteral("MotoristaX") },
        { QStringLiteral("PLACA_CAVALO"), QStringLiteral("CAVX") },
        { QStringLiteral("PLACA_CARRETA"), QStringLiteral("CARX") },
        { QStringLiteral("PLACA_CARRETA2"), QStringLiteral("CR2X") },
        { QStringLiteral("OBS1"), QStringLiteral("Obs1X") },
        { QStringLiteral("OBS2"), QStringLiteral("Obs2X") },
        { QStringLiteral("OBS3"), QStringLiteral("Obs3X") },
        { QStringLiteral("EMBARCADO"), QStringLiteral("N") },
        { QStringLiteral("FECHADA"), QStringLiteral("N") },
        { QStringLiteral("PESO_FARDO"), QStringLiteral("230.5") },
        { QStringLiteral("QTDE_INSTRUCAO"), QStringLiteral("3") },
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(refreshed[it.key()].toStdString(), it.value().toStdString()) << it.key().toStdString();

    // 5002 marked on the handheld: none of the back office's newer values.
    EXPECT_EQ(out.records[3][QStringLiteral("EMBARCADO")], QStringLiteral("S"));
    EXPECT_EQ(out.records[3][QStringLiteral("CLIENTE")], QStringLiteral("Cliente"));
    EXPECT_EQ(out.records[3][QStringLiteral("DATA_LCTO")], QStringLiteral("15/03/2024"));
    // 5004 new, 5005 closed in the back office and not sent.
    EXPECT_EQ(out.records[1][QStringLiteral("CLIENTE")], QStringLiteral("ClienteX"));
}

TEST_F(Runs, exportWithoutAHandheldFileSendsExactlyTheOpenRecordsAndMakesNoBackup)
{
    writeBytes(
        f.exchangeFile(sincronizador::BlockingExport), fixture(QStringLiteral("emblocados_exportacao_escritorio.xml")));

    EXPECT_EQ(f.run(sincronizador::BlockingExport), QStringList { pronto });
    // With no file on the handheld, nothing is moved there and nothing is copied from it, so no
    // backup exists.
    EXPECT_EQ(f.faulty->calls(Operation::MoveOnDevice), 0);
    EXPECT_EQ(f.faulty->calls(Operation::CopyToDesktop), 0);
    // Exactly the back office's open records and their values. Blocks 2 and 3 carry the back
    // office's weight and producer, where the merge test kept the handheld's.
    expectRecords(readExchangeFile(f.handheldFile(sincronizador::BlockingExport)), QStringLiteral("EMBLOCAMENTO"),
        {
            bloco(2, 501, "007", "12", "999", 12, QStringLiteral("Produtor Novo"), QStringLiteral("Rua Nova, 1"), "N",
                "N"),
            bloco(1, 501, "017", "111", "210.5", 112, QStringLiteral("Produtor Novo"), QStringLiteral("Rua Nova, 1"),
                "N", "N"),
            bloco(3, 502, "008", "13", "999", 13, QStringLiteral("Produtor Novo"), QStringLiteral("Rua Nova, 1"), "N",
                "N"),
            bloco(6, 505, "003", "16", "240", 16, QStringLiteral("Novo no escritório"),
                QStringLiteral("Av. Brasil <2>"), "N", "N"),
            bloco(8, 507, "002", "19", "251.5", 19, QStringLiteral("Segundo"), QStringLiteral("Rua B"), "N", "N"),
        },
        blockingNames);
    // No backup step appears in the log.
    EXPECT_FALSE(f.shown.last().log.contains(QStringLiteral("Criando um backup do arquivo do dispositivo móvel...")));
}

// ---------------------------------------------------------------- imports

TEST_F(Runs, blockingImportReturnsTheStatusesOfClosedBlocksAndKeepsTheRestOnTheHandheld)
{
    writeBytes(
        f.exchangeFile(sincronizador::BlockingImport), fixture(QStringLiteral("emblocados_importacao_escritorio.xml")));
    writeBytes(
        f.handheldFile(sincronizador::BlockingImport), fixture(QStringLiteral("emblocados_importacao_coletor.xml")));

    // The import reports success in an information box.
    EXPECT_EQ(f.run(sincronizador::BlockingImport), QStringList { pronto });
    EXPECT_EQ(f.shown.last().box.text, QStringLiteral("Arquivo Importado com sucesso."));
    EXPECT_EQ(f.shown.last().box.icon, Icon::Information);
    // The import's log adds the check that the collector is not running and the write to the back
    // office.
    EXPECT_EQ(f.shown.last().log,
        QStringList({ QStringLiteral("Aguarde... Preparando a importação."),
            QStringLiteral("Verifica se o aplicativo está sendo executado..."),
            QStringLiteral("Buscanco dados no dispotivo..."),
            QStringLiteral("Carregando informações do repositório..."),
            QStringLiteral("Organizando os dados carregados do repositório..."),
            QStringLiteral("Carregando informações do dispositivo..."),
            QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."),
            QStringLiteral("Indexando os dados para gerar os arquivos de dados..."),
            QStringLiteral("Gerando o arquivo de dados..."),
            QStringLiteral("Copiando arquivo para o dispositivo móvel..."),
            QStringLiteral("Dispositivo móvel atualizado..."), QStringLiteral("Gravando dados no repositório..."),
            QStringLiteral("Arquivo Importado com sucesso."), pronto }));

    // The back office's records, its own values but the two statuses of
    // those closed on the handheld (a weight changed there is not carried).
    expectRecords(readExchangeFile(f.exchangeFile(sincronizador::BlockingImport)), QStringLiteral("EMBLOCAMENTO"),
        {
            bloco(1, 601, "001", "21", "210", 21, QStringLiteral("P1"), QStringLiteral("E1"), "S", "S"),
            bloco(2, 601, "001", "22", "211", 21, QStringLiteral("P2"), QStringLiteral("E2"), "N", "S"),
            bloco(3, 602, "002", "23", "212", 22, QStringLiteral("P3"), QStringLiteral("E3"), "N", "N"),
            bloco(4, 603, "003", "24", "213", 23, QStringLiteral("P4"), QStringLiteral("E4"), "N", "N"),
            // two closed handheld records with one key: the later one last
            bloco(6, 605, "006", "26", "260", 26, QStringLiteral("P6"), QStringLiteral("E6"), "S", "S"),
            bloco(7, 606, "007", "27", "270", 27, QStringLiteral("Só no escritório"), QStringLiteral("E7"), "N", "N"),
        },
        blockingNames);
    // Back to the handheld: every record not closed ("N", or a lower-case s),
    // with the handheld's values; the closed one the back office lacks is dropped.
    expectRecords(readExchangeFile(f.handheldFile(sincronizador::BlockingImport)), QStringLiteral("EMBLOCAMENTO"),
        {
            bloco(3, 602, "002", "23", "212", 22, QStringLiteral("P3"), QStringLiteral("E3"), "S", "N"),
            bloco(4, 603, "003", "24", "213", 23, QStringLiteral("P4"), QStringLiteral("E4"), "S", "s"),
        },
        blockingNames);
    // The run leaves no temporary in the exchange folder.
    EXPECT_EQ(fileNames(f.exchangeFolder()), QStringList { QStringLiteral("FARDOS_EMBLOCADOS.xml") });
    // Nor does it leave one in the handheld's program folder.
    EXPECT_EQ(fileNames(f.programFolder(sincronizador::BlockingImport)),
        QStringList({ QStringLiteral("FARDOS_EMBLOCADOS.xml"), QStringLiteral("emblocamento.exe") }));
}

TEST_F(Runs, shippingImportMatchesSeqSaidaByValueAndRewritesTheExchangeFileInTheDesktopLayout)
{
    writeBytes(
        f.exchangeFile(sincronizador::ShippingImport), fixture(QStringLiteral("embarcados_importacao_escritorio.xml")));
    writeBytes(
        f.handheldFile(sincronizador::ShippingImport), fixture(QStringLiteral("embarcados_importacao_coletor.xml")));

    EXPECT_EQ(f.run(sincronizador::ShippingImport), QStringList { pronto });
    const FileContents office = readExchangeFile(f.exchangeFile(sincronizador::ShippingImport));
    EXPECT_EQ(office.root, QStringLiteral("NOTASAIDA"));
    ASSERT_EQ(office.records.size(), 3);
    // "         9" sorts before "9"; the closed handheld record of that key
    // ("9" without the blanks) gave it its statuses, and it kept its text.
    EXPECT_EQ(office.records[0][QStringLiteral("SEQ_FARDOS")], QStringLiteral("5003"));
    EXPECT_EQ(office.records[0][QStringLiteral("SEQ_SAIDA")], QStringLiteral("         9"));
    EXPECT_EQ(office.records[0][QStringLiteral("EMBARCADO")], QStringLiteral("S"));
    EXPECT_EQ(office.records[0][QStringLiteral("FECHADA")], QStringLiteral("S"));
    // 5001 closed on the handheld: its statuses, the back office's other values.
    EXPECT_EQ(office.records[1][QStringLiteral("SEQ_FARDOS")], QStringLiteral("5001"));
    EXPECT_EQ(office.records[1][QStringLiteral("EMBARCADO")], QStringLiteral("S"));
    EXPECT_EQ(office.records[1][QStringLiteral("FECHADA")], QStringLiteral("S"));
    EXPECT_EQ(office.records[1][QStringLiteral("CLIENTE")], QStringLiteral("Cliente"));
    EXPECT_EQ(office.records[1][QStringLiteral("DATA_LCTO")], QStringLiteral("15/03/2024"));
    EXPECT_EQ(office.records[2][QStringLiteral("FECHADA")], QStringLiteral("N"));

    // Read back in the desktop's layout, so the root is NOTASAIDA.
    const FileContents handheld = readExchangeFile(f.handheldFile(sincronizador::ShippingImport));
    EXPECT_EQ(handheld.root, QStringLiteral("NOTASAIDA"));
    // Only 5002 is not closed on the handheld, so only it goes back.
    ASSERT_EQ(handheld.records.size(), 1);
    EXPECT_EQ(handheld.records[0][QStringLiteral("SEQ_FARDOS")], QStringLiteral("5002"));
    EXPECT_EQ(handheld.records[0][QStringLiteral("CLIENTE")], QStringLiteral("ClienteH"));
    // It keeps the handheld's own values, not the back office's.
    EXPECT_EQ(handheld.records[0][QStringLiteral("DATA_LCTO")], QStringLiteral("20/04/2024"));
}

TEST_F(Runs, importWithEveryHandheldRecordClosedLeavesAnEmptyRootOnTheHandheld)
{
    writeBytes(
        f.exchangeFile(sincronizador::BlockingImport), fixture(QStringLiteral("emblocados_importacao_escritorio.xml")));
    QByteArray closed = fixture(QStringLiteral("emblocados_importacao_coletor.xml"));
    // Both the plain "N" and the lower-case "s" are turned into "S", so every handheld record
    // counts as closed. replace returns the array itself, so the calls chain.
    closed.replace("FECHADO=\"N\"", "FECHADO=\"S\"").replace("FECHADO=\"s\"", "FECHADO=\"S\"");
    writeBytes(f.handheldFile(sincronizador::BlockingImport), closed);

    EXPECT_EQ(f.run(sincronizador::BlockingImport), QStringList { pronto });
    const FileContents handheld = readExchangeFile(f.handheldFile(sincronizador::BlockingImport));
    // Even with no record left, the handheld's file is written with its root.
    EXPECT_EQ(handheld.root, QStringLiteral("EMBLOCAMENTO"));
    EXPECT_TRUE(handheld.records.isEmpty());
    const FileContents office = readExchangeFile(f.exchangeFile(sincronizador::BlockingImport));
    ASSERT_EQ(office.records.size(), 6);
    // Block 3, open in the main import test, now takes both statuses from its closed handheld
    // record.
    EXPECT_EQ(office.records[2][QStringLiteral("FECHADO")], QStringLiteral("S"));
    EXPECT_EQ(office.records[2][QStringLiteral("EMBLOCADO_FISICO")], QStringLiteral("S"));
}

TEST_F(Runs, importWithoutAHandheldFileSaysWhereItLookedAndChangesNothing)
{
    const QByteArray office = fixture(QStringLiteral("emblocados_importacao_escritorio.xml"));
    writeBytes(f.exchangeFile(sincronizador::BlockingImport), office);

    // A single box, whose caption carries its own message; the run stops there.
    EXPECT_EQ(f.run(sincronizador::BlockingImport),
        QStringList { QStringLiteral("Atenção!!! Não foi possível localizar o arquino no dispositivo móvel.") });
    // The box's lines end in "\n\r", in that order.
    EXPECT_EQ(f.shown.last().box.text,
        QStringLiteral("Não foi localizado o arquivo de dados no dispositivo móvel\n\r"
                       "Verifique se o dispositivo móvel possui o arquivo FARDOS_EMBLOCADOS.xml,\n\r"
                       "no caminho \\Tavelmond\\Emblocamento"));
    EXPECT_EQ(f.shown.last().box.icon, Icon::Warning);
    const QStringList log = f.shown.last().log;
    // The last four lines of the log say where the file was looked for and that the run stopped.
    EXPECT_EQ(log.mid(log.size() - 4),
        QStringList({ QStringLiteral("Não foi localizado o arquivo de dados no dispositivo móvel!"),
            QStringLiteral("Verifique se o dispositivo móvel possui o arquivo FARDOS_EMBLOCADOS.xml,"),
            QStringLiteral("no caminho \\Tavelmond\\Emblocamento"), QStringLiteral("Processo cancelado!") }));
    // The back office's file is left byte for byte as it was.
    EXPECT_EQ(readBytes(f.exchangeFile(sincronizador::BlockingImport)), office);
    EXPECT_EQ(fileNames(f.exchangeFolder()), QStringList { QStringLiteral("FARDOS_EMBLOCADOS.xml") });
    // No data file was created on the handheld.
    EXPECT_EQ(
        fileNames(f.programFolder(sincronizador::BlockingImport)), QStringList { QStringLiteral("emblocamento.exe") });
}

// ---------------------------------------------------------------- what a killed run leaves

TEST_F(Runs, partialFilesOfTheWriterGoFromTheHandheldOnlyOnceTheCollectorIsKnownNotToRun)
{
    const WorkflowId id = sincronizador::BlockingExport;
    writeBytes(f.exchangeFile(id), fixture(QStringLiteral("emblocados_exportacao_escritorio.xml")));
    writeBytes(f.handheldFile(id), fixture(QStringLiteral("emblocados_exportacao_coletor.xml")));
    // Both folder paths end in '/' so file names can be appended directly.
    const QString device = f.programFolder(id) + QLatin1Char('/');
    const QString office = f.exchangeFolder() + QLatin1Char('/');
    // The writer's own partial files, and names that are not its.
    const QStringList deviceOurs { QStringLiteral("FARDOS_EMBLOCADOS.xml.Ab12Cd.tmp"),
        QStringLiteral("emblocamento.exe.Zz99zz.tmp"), QStringLiteral("emblocamento.ex_.a1b2c3.tmp"),
        QStringLiteral("fardos_emblocados_backup.xml.q1w2e3.tmp") };
    // Not the writer's: an unknown base name, no token at all, or a token five characters long.
    // Its own files have a known name, then a six-character token, then ".tmp".
    const QStringList deviceOthers { QStringLiteral("outro.xml.Ab12Cd.tmp"),
        QStringLiteral("FARDOS_EMBLOCADOS.xml.tmp"), QStringLiteral("FARDOS_EMBLOCADOS.xml.Ab12C.tmp") };
    const QStringList officeOurs { QStringLiteral("FARDOS_EMBLOCADOS.xml.Qw12Er.tmp"),
        QStringLiteral("FARDOS_EMBARCADOS.xml.bbbbbb.tmp"),
        QStringLiteral("emblocamentoR_01012024000000000.xml.aaaaaa.tmp"),
        QStringLiteral("embarque_01012024000000000_backup.xml.cccccc.tmp") };
    // A seven-character token and a lower-case base name do not count in the exchange folder. On
    // the handheld, the lower-case backup name above does count.
    const QStringList officeOthers { QStringLiteral("notas.xml.abcdef.tmp"),
        QStringLiteral("FARDOS_EMBLOCADOS.xml.abcdefg.tmp"), QStringLiteral("fardos_emblocados.xml.Qw12Er.tmp") };
    // Lays down every name again with a truncated record, so each pass starts from the same
    // leftovers.
    const auto lay = [&] {
        for (const QString &name : deviceOurs + deviceOthers)
            writeBytes(device + name, "<BLOCO");
        for (const QString &name : officeOurs + officeOthers)
            writeBytes(office + name, "<BLOCO");
    };
    lay();
    EXPECT_EQ(f.run(id), QStringList { pronto });
    for (const QString &name : deviceOurs + officeOurs)
        EXPECT_FALSE(QFile::exists((deviceOurs.contains(name) ? device : office) + name)) << name.toStdString();
    for (const QString &name : deviceOthers + officeOthers)
        EXPECT_TRUE(QFile::exists((deviceOthers.contains(name) ? device : office) + name)) << name.toStdString();

    // Without the running-program test a collector may be writing them.
    lay();
    // Without the collector's program the run cannot tell whether the collector is running. It
    // warns, keeps every leftover on the handheld and still cleans the exchange folder.
    ASSERT_TRUE(QFile::remove(device + QStringLiteral("emblocamento.exe")));
    EXPECT_EQ(f.run(id), QStringList({ atencao3, pronto }));
    for (const QString &name : deviceOurs + deviceOthers)
        EXPECT_TRUE(QFile::exists(device + name)) << name.toStdString();
    for (const QString &name : officeOurs)
        EXPECT_FALSE(QFile::exists(office + name)) << name.toStdString();
}

// An import whose backup's delete fails says so; the journal tells the next
// run that the backup's closed records were imported, and they do not come
// back over blocks and loads the back office has reopened since. A backup
// the journal does not describe is joined as any other.
TEST_F(Runs, aBackupLeftByAnImportThatStoodIsDeletedWithoutBringingItsRecordsBack)
{
    for (const WorkflowId id : { sincronizador::BlockingImport, sincronizador::ShippingImport }) {
        // The workflow is traced by number, so a failure names which of the two imports it came
        // from.
        SCOPED_TRACE(int(id));
        const bool shipping = isShipping(id);
        const QString closed = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
        // The backup's path on the handheld, as the log names it.
        const QString backup = shipping ? QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS_BACKUP.xml")
                                        : QStringLiteral("\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS_BACKUP.xml");
        // The journal sits in the exchange folder, with a token between the base name and
        // ".diario".
        const QString journalName
            = shipping ? QStringLiteral("FARDOS_EMBARCADOS.*.diario") : QStringLiteral("FARDOS_EMBLOCADOS.*.diario");
        const auto journals = [&] { return QDir(f.exchangeFolder()).entryList({ journalName }, QDir::Files); };
        const QString prefix = shipping ? QStringLiteral("embarcados") : QStringLiteral("emblocados");
        writeBytes(f.exchangeFile(id), fixture(prefix + QStringLiteral("_importacao_escritorio.xml")));
        const QByteArray handheld = fixture(prefix + QStringLiteral("_importacao_coletor.xml"));
        writeBytes(f.handheldFile(id), handheld);

        f.faulty->clear();
        // The third delete fails, as in importLeavingItsBackup, so the backup stays on the
        // handheld.
        f.faulty->inject(
            Operation::DeleteOnDevice, f.faulty->calls(Operation::DeleteOnDevice) + 3, FaultyLink::Fault::Fail);
        // The failed delete is only logged; the run still ends with "Pronto!".
        EXPECT_EQ(f.run(id), QStringList { pronto });
        EXPECT_TRUE(f.shown.last().log.contains(
            QStringLiteral("Não foi possível excluir o backup %1 do dispositivo móvel.").arg(backup)));
        // The backup holds the handheld's file exactly as it was before the import.
        EXPECT_EQ(readBytes(f.backupFile(id)), handheld);
        EXPECT_EQ(journals().size(), 1);

        // The back office reopens everything.
        QByteArray office = readBytes(f.exchangeFile(id));
        // Turns every closed flag in the back office's file back to open.
        office.replace(closed.toLatin1() + "=\"S\"", closed.toLatin1() + "=\"N\"");
        writeBytes(f.exchangeFile(id), office);
        // What the import sent back to the handheld, kept to rebuild the damaged state later.
        const QByteArray returned = readBytes(f.handheldFile(id));

        f.faulty->clear();
        // The journal marks the backup as already imported, so this run deletes it and leaves the
        // reopened records open.
        EXPECT_EQ(f.run(id), QStringList { pronto });
        EXPECT_TRUE(
            f.shown.last().log.contains(QStringLiteral("O backup %1 já foi importado e será excluído.").arg(backup)));
        EXPECT_FALSE(QFile::exists(f.backupFile(id)));
        EXPECT_TRUE(journals().isEmpty());
        for (const Record &r : readExchangeFile(f.exchangeFile(id)).records)
            EXPECT_EQ(r[closed], QStringLiteral("N")) << keyOf(r, shipping).toStdString();

        // Left again, then the handheld's file replaced the way a killed
        // export leaves it: the journal no longer describes the backup.
        f.faulty->inject(
            Operation::DeleteOnDevice, f.faulty->calls(Operation::DeleteOnDevice) + 3, FaultyLink::Fault::Fail);
        // The backup is left behind once more, and the journal is written for it.
        EXPECT_EQ(f.run(id), QStringList { pronto });
        ASSERT_EQ(journals().size(), 1);
        // The backup and the handheld's file are replaced, so the journal's record of them no
        // longer matches.
        writeBytes(f.backupFile(id), handheld);
        writeBytes(f.handheldFile(id), returned);
        f.faulty->clear();
        EXPECT_EQ(f.run(id), QStringList { pronto });
        // With the journal not matching, the backup's records are joined in as with any other
        // left-over backup.
        EXPECT_TRUE(f.shown.last().log.join(QLatin1Char('\n')).contains(QStringLiteral("acrescentado(s)")));
        EXPECT_FALSE(QFile::exists(f.backupFile(id)));
        EXPECT_TRUE(journals().isEmpty());
    }
}

// The journal the former version kept beside the settings file is still
// read: the backup it names counts as imported only while the exchange
// folder's file it wrote still stands; any other file there brings the
// backup's closed records back rather than lose them.
TEST_F(Runs, aJournalLeftBesideTheProgramByTheFormerVersionIsStillRead)
{
    for (const bool stands : { true, false }) {
        for (const WorkflowId id : { sincronizador::BlockingImport, sincronizador::ShippingImport }) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(int(id)).arg(stands).toStdString());
            const bool shipping = isShipping(id);
            const QString closed = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
            const QString base = shipping ? QStringLiteral("FARDOS_EMBARCADOS") : QStringLiteral("FARDOS_EMBLOCADOS");
            // Returns the full path of the first tokened journal, or an empty string when there is
            // none.
            const auto journal = [&] {
                const QStringList names
                    = QDir(f.exchangeFolder()).entryList({ base + QStringLiteral(".*.diario") }, QDir::Files);
                return names.isEmpty() ? QString() : f.exchangeFolder() + QLatin1Char('/') + names.front();
            };
            // The former journal lay beside the program: its path, a dot, the base name and
            // "_BACKUP.diario".
            const QString former = f.programPath() + QLatin1Char('.') + base + QStringLiteral("_BACKUP.diario");

            // An import whose backup could not be deleted, its journal as the former version wrote it.
            importLeavingItsBackup(id);
            // ASSERT inside the helper stops only the helper, so its fatal failure is checked
            // here.
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(journal().isEmpty());
            // The new journal's lines are kept so their backup, size and summary can be copied
            // into the former one.
            const QStringList lines = QString::fromUtf8(readBytes(journal())).split(QLatin1Char('\n'));
            ASSERT_TRUE(QFile::remove(journal()));
            // The identity of the exchange file as the import left it, which the former journal
            // records as the file it wrote.
            const QString identity = sincronizador::fileIdentity(f.exchangeFile(id));
            ASSERT_FALSE(identity.isEmpty());
            // The former journal is the copied lines plus the exchange file, a staged name and the
            // two identities.
            writeBytes(former,
                (lines.filter(QRegularExpression(QStringLiteral("^(backup|tamanho|resumo)="))).join(QLatin1Char('\n'))
                    + QStringLiteral("\nrepositorio=%1\nnovo=%2\nidentidade_nova=%3\nidentidade_anterior=0:0:0:0\n")
                          .arg(f.exchangeFile(id),
                              f.exchangeFolder() + QStringLiteral("/emblocamentoD_16122026000000000.xml"), identity))
                    .toUtf8());
            // The file is rewritten with every record reopened, so the file the journal describes
            // no longer stands.
            if (!stands) {
                // The back office rewrote its file and reopened everything.
                QByteArray office = readBytes(f.exchangeFile(id));
                office.replace(closed.toLatin1() + "=\"S\"", closed.toLatin1() + "=\"N\"");
                writeBytes(f.exchangeFile(id), office);
            }

            // Either way the run succeeds; only the way the backup is handled differs.
            EXPECT_EQ(f.run(id), QStringList { pronto });
            const QString log = f.shown.last().log.join(QLatin1Char('\n'));
            // The backup counts as imported only while the file stands. Otherwise its records are
            // joined back in.
            EXPECT_EQ(log.contains(QStringLiteral("já foi importado")), stands) << log.toStdString();
            EXPECT_EQ(log.contains(QStringLiteral("acrescentado(s)")), !stands) << log.toStdString();
            EXPECT_FALSE(QFile::exists(f.backupFile(id)));
            // The former journal is removed as well.
            EXPECT_FALSE(QFile::exists(former));
            EXPECT_TRUE(journal().isEmpty());
            // Brought back, the closed records gave their statuses again.
            bool anyClosed = false;
            for (const Record &r : readExchangeFile(f.exchangeFile(id)).records)
                anyClosed = anyClosed || r[closed] == QLatin1String("S");
            EXPECT_TRUE(anyClosed);
        }
    }
}

// The journal of the version before tokens (one for all handhelds, its
// staged file named by its whole path, no phase after the rename) is still
// read for the backup it names; its staged file being gone no longer counts
// as delivered: nothing tells so, and the closed records come back rather
// than be lost.
TEST_F(Runs, aJournalOfTheVersionBeforeTokensKeepsTheRecordsUnlessItsStagedFileTellsOtherwise)
{
    struct Case
    {
        const char *name;
        const char *phase;
        bool staged;
    };
    // A pending phase, and a writing phase with its staged file either present or gone.
    const Case cases[] = { { "pending", "pendente", false }, { "writing, staged file there", "gravando", true },
        { "writing, staged file gone", "gravando", false } };
    for (const Case &c : cases) {
        for (const WorkflowId id : { sincronizador::BlockingImport, sincronizador::ShippingImport }) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(id)));
            const bool shipping = isShipping(id);
            const QString closed = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
            const QString base = shipping ? QStringLiteral("FARDOS_EMBARCADOS") : QStringLiteral("FARDOS_EMBLOCADOS");

            // An import whose backup could not be deleted; then its journal
            // and token as the version before tokens would have left them.
            importLeavingItsBackup(id);
            ASSERT_FALSE(HasFatalFailure());
            const QStringList journals
                = QDir(f.exchangeFolder()).entryList({ base + QStringLiteral(".*.diario") }, QDir::Files);
            // One import left exactly one tokened journal.
            ASSERT_EQ(journals.size(), 1);
            const QString tokened = f.exchangeFolder() + QLatin1Char('/') + journals.front();
            const QStringList lines = QString::fromUtf8(readBytes(tokened)).split(QLatin1Char('\n'));
            ASSERT_TRUE(QFile::remove(tokened));
            // The import's token files in the program folder are removed too, as the version
            // before tokens had none.
            for (const QString &token : QDir(f.programFolder(id)).entryList({ QStringLiteral("*.importacao") }))
                ASSERT_TRUE(QFile::remove(f.programFolder(id) + QLatin1Char('/') + token));
            // The untokened journal and its staged file both sit in the exchange folder under the
            // base name.
            const QString journal = f.exchangeFolder() + QLatin1Char('/') + base + QStringLiteral(".diario");
            const QString staged = f.exchangeFolder() + QLatin1Char('/') + base + QStringLiteral(".novo");
            // Only the writing phase names a staged file.
            writeBytes(journal,
                (lines.filter(QRegularExpression(QStringLiteral("^(backup|tamanho|resumo)="))).join(QLatin1Char('\n'))
                    + QStringLiteral("\nfase=%1\n").arg(QLatin1String(c.phase))
                    + (QLatin1String(c.phase) == QLatin1String("gravando") ? QStringLiteral("novo=%1\n").arg(staged)
                                                                           : QString()))
                    .toUtf8());
            // A staged copy of the exchange file, present only in the case that keeps it.
            if (c.staged)
                writeBytes(staged, readBytes(f.exchangeFile(id)));
            // The back office reopened everything meanwhile.
            QByteArray office = readBytes(f.exchangeFile(id));
            office.replace(closed.toLatin1() + "=\"S\"", closed.toLatin1() + "=\"N\"");
            writeBytes(f.exchangeFile(id), office);

            EXPECT_EQ(f.run(id), QStringList { pronto });
            const QString log = f.shown.last().log.join(QLatin1Char('\n'));
            // No case counts as imported; every case joins the backup back in.
            EXPECT_FALSE(log.contains(QStringLiteral("já foi importado"))) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("acrescentado(s)"))) << log.toStdString();
            // Only a writing phase whose staged file is gone leaves the run unable to tell whether
            // the write happened, and the log says so.
            EXPECT_EQ(log.contains(QStringLiteral("Não é possível saber")),
                !c.staged && QLatin1String(c.phase) != QLatin1String("pendente"))
                << log.toStdString();
            EXPECT_FALSE(QFile::exists(f.backupFile(id)));
            EXPECT_FALSE(QFile::exists(journal));
            EXPECT_FALSE(QFile::exists(staged));
            // No leftover of any kind remains under the mount or the exchange folder.
            EXPECT_TRUE(leftoversBelow({ f.mountFolder(), f.exchangeFolder() }).isEmpty())
                << leftoversBelow({ f.mountFolder(), f.exchangeFolder() }).join(QLatin1Char(' ')).toStdString();
            // Brought back, the closed records gave their statuses again.
            bool anyClosed = false;
            for (const Record &r : readExchangeFile(f.exchangeFile(id)).records)
                anyClosed = anyClosed || r[closed] == QLatin1String("S");
            EXPECT_TRUE(anyClosed);
        }
    }
}

// ---------------------------------------------------------------- a backup left behind

struct Scenario
{
    const char *name;
    WorkflowId id;
    // Fixture files for the back office and for the handheld, read in SetUp.
    const char *office;
    const char *handheld;
};

// One scenario per workflow, so each LeftBackup test runs four times.
const Scenario scenarios[] = {
    { "ShippingExport", sincronizador::ShippingExport, "embarcados_exportacao_escritorio.xml",
        "embarcados_exportacao_coletor.xml" },
    { "ShippingImport", sincronizador::ShippingImport, "embarcados_importacao_escritorio.xml",
        "embarcados_importacao_coletor.xml" },
    { "BlockingExport", sincronizador::BlockingExport, "emblocados_exportacao_escritorio.xml",
        "emblocados_exportacao_coletor.xml" },
    { "BlockingImport", sincronizador::BlockingImport, "emblocados_importacao_escritorio.xml",
        "emblocados_importacao_coletor.xml" },
};

class LeftBackup : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        // Copies the parameter so the tests can read s directly.
        s = GetParam();
        office = fixture(QLatin1String(s.office));
        handheld = fixture(QLatin1String(s.handheld));
        // The exchange file is written for every scenario. The handheld's files are left to each
        // test.
        writeBytes(f.exchangeFile(s.id), office);
    }
    QString backupOnDevice() const
    {
        // Exports and imports of one family share the same backup on the handheld.
        const bool shipping = s.id == sincronizador::ShippingExport || s.id == sincronizador::ShippingImport;
        return shipping ? QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS_BACKUP.xml")
                        : QStringLiteral("\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS_BACKUP.xml");
    }
    Scenario s {};
    RunsFixture f;
    QByteArray office;
    QByteArray handheld;
};

TEST_P(LeftBackup, aFailedPutBackNamesTheBackupAndTheNextRunPutsItBackFirst)
{
    writeBytes(f.handheldFile(s.id), handheld);
    // The new file does not reach the handheld, and the backup cannot be moved back.
    // (An import's first copy to the handheld is its token.)
    f.faulty->inject(Operation::CopyFromDesktop, isImport(s.id) ? 2 : 1, FaultyLink::Fault::Fail);
    // Also fails the second move on the device, the one that would put the backup back.
    f.faulty->inject(Operation::MoveOnDevice, 2, FaultyLink::Fault::Fail);
    // The failed copy warns first, and a second box follows for the backup that could not be
    // restored.
    EXPECT_EQ(f.run(s.id), QStringList({ QStringLiteral("Atenção!! Falha ao copiar o arquivo"), atencao2 }));
    EXPECT_TRUE(f.shown.last().box.text.contains(backupOnDevice())) << f.shown.last().box.text.toStdString();
    EXPECT_TRUE(f.shown.last().log.contains(
        QStringLiteral("Os registros do dispositivo móvel estão agora no arquivo %1.").arg(backupOnDevice())));
    // The handheld's data file is gone; its records exist only in the backup.
    EXPECT_FALSE(QFile::exists(f.handheldFile(s.id)));
    EXPECT_EQ(readBytes(f.backupFile(s.id)), handheld);
    // Nothing reached the back office.
    EXPECT_EQ(readBytes(f.exchangeFile(s.id)), office);

    // The next run moves it back, logs it, and takes the records in.
    f.faulty->clear();
    // With the faults cleared, the next run moves the backup back first, then runs as usual.
    EXPECT_EQ(f.run(s.id), QStringList { pronto });
    EXPECT_TRUE(
        f.shown.last().log.contains(QStringLiteral("Backup restaurado para %1.")
                                        .arg(QString(backupOnDevice()).replace(QStringLiteral("_BACKUP"), QString()))));
    EXPECT_FALSE(QFile::exists(f.backupFile(s.id)));
    EXPECT_TRUE(QFile::exists(f.handheldFile(s.id)));
}

// The handheld's newer file beside its backup, as a run cut off after the new
// file reached the handheld leaves them: the newer file lacks the backup's
// first record and has other values in the rest.
QByteArray newerThan(const QByteArray &backup, bool shipping)
{
    // Assumes one record per line: the first line holding a record's opening tag is dropped.
    QList<QByteArray> lines = backup.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(shipping ? "<NOTA " : "<BLOCO ")) {
            lines.removeAt(i);
            break;
        }
    }
    QByteArray newer = lines.join('\n');
    // Every CLIENTE or ENDERECO value gains the prefix "novo ", marking values that come from the
    // newer file.
    return newer.replace(shipping ? "CLIENTE=\"" : "ENDERECO=\"", shipping ? "CLIENTE=\"novo " : "ENDERECO=\"novo ");
}

TEST_P(LeftBackup, aBackupBesideTheExchangeFileIsJoinedToItAndTheRunGoesOn)
{
    const bool shipping = isShipping(s.id);
    // Imports drop closed records from the handheld, so those are checked in the back office's
    // file instead.
    const bool import = s.id == sincronizador::ShippingImport || s.id == sincronizador::BlockingImport;
    const QByteArray newer = newerThan(handheld, shipping);
    writeBytes(f.handheldFile(s.id), newer);
    writeBytes(f.backupFile(s.id), handheld);
    EXPECT_EQ(f.run(s.id), QStringList { pronto });
    // The handheld's file name: the backup's path without "_BACKUP".
    const QString file = QString(backupOnDevice()).replace(QStringLiteral("_BACKUP"), QString());
    // Exactly one record, the one the newer file lacks, is joined in.
    EXPECT_TRUE(f.shown.last().log.contains(
        QStringLiteral("1 registro(s) do backup %1 acrescentado(s) ao arquivo %2.").arg(backupOnDevice(), file)));
    EXPECT_FALSE(QFile::exists(f.backupFile(s.id)));
    // The join leaves no temporary in the exchange folder.
    EXPECT_EQ(fileNames(f.exchangeFolder()).size(), 1);

    // Every record of the backup: on the handheld, with the newer file's
    // values where it had the record, or (closed) with its statuses in the
    // exchange folder's file.
    const QString field = shipping ? QStringLiteral("CLIENTE") : QStringLiteral("ENDERECO");
    const QString closedField = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
    QMap<QString, Record> onHandheld;
    for (const Record &r : readExchangeFile(f.handheldFile(s.id)).records)
        onHandheld.insert(keyOf(r, shipping), r);
    QMap<QString, Record> office;
    for (const Record &r : readExchangeFile(f.exchangeFile(s.id)).records)
        office.insert(keyOf(r, shipping), r);
    // The handheld fixture as it was before, read from the source tree, gives the list of records
    // to look for.
    const QList<Record> before
        = readExchangeFile(QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + QLatin1String(s.handheld)).records;
    ASSERT_FALSE(before.isEmpty());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const Record &r = before[i];
        const QString key = keyOf(r, shipping);
        SCOPED_TRACE(key.toStdString());
        // In an import, a closed record is not sent back to the handheld. When the back office has
        // its key, it carries the closed status.
        if (import && r[closedField] == QLatin1String("S")) {
            EXPECT_FALSE(onHandheld.contains(key));
            if (office.contains(key)) {
                EXPECT_EQ(office[key][closedField], QStringLiteral("S"));
            }
            continue;
        }
        ASSERT_TRUE(onHandheld.contains(key));
        // Record 0 exists only in the backup, so it has no "novo " prefix. Every later record
        // keeps the newer file's value.
        EXPECT_EQ(onHandheld[key][field].startsWith(QLatin1String("novo ")), i > 0);
    }
    // The next run finds nothing left over.
    EXPECT_EQ(f.run(s.id), QStringList { pronto });
    // The second run mentions no backup, since none is left.
    EXPECT_FALSE(
        f.shown.last().log.join(QLatin1Char('\n')).contains(QStringLiteral("backup %1").arg(backupOnDevice())));
}

TEST_P(LeftBackup, aJoinThatCannotBeMadeStopsTheRunWithBothHandheldFilesUntouched)
{
    const QByteArray newer = newerThan(handheld, isShipping(s.id));
    struct Way
    {
        const char *name;
        QByteArray backup;
        std::optional<Operation> fails;
        int n;
    };
    // The backup is unreadable or incomplete, or a copy or the send fails. The counts pick which
    // call of the operation fails.
    const Way ways[] = {
        { "backup not XML", QByteArrayLiteral("isto não é XML"), std::nullopt, 0 },
        { "backup record missing an attribute",
            QByteArray(handheld).replace(isShipping(s.id) ? " CLIENTE=\"" : " ENDERECO=\"", " OUTRO=\""), std::nullopt,
            0 },
        { "backup copy fails", handheld, Operation::CopyToDesktop, 1 },
        { "file copy fails", handheld, Operation::CopyToDesktop, 2 },
        { "sending the joined file fails", handheld, Operation::CopyFromDesktop, 1 },
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        // Both handheld files are rewritten before each way, so no way inherits another's state.
        writeBytes(f.handheldFile(s.id), newer);
        writeBytes(f.backupFile(s.id), way.backup);
        f.faulty->clear();
        if (way.fails)
            f.faulty->inject(*way.fails, f.faulty->calls(*way.fails) + way.n, FaultyLink::Fault::Fail);
        // A single box, whose text names the backup that could not be recovered.
        EXPECT_EQ(f.run(s.id), QStringList { atencao2 });
        EXPECT_TRUE(f.shown.last().box.text.startsWith(
            QStringLiteral("Não foi possível recuperar o backup %1.").arg(backupOnDevice())))
            << f.shown.last().box.text.toStdString();
        EXPECT_EQ(f.shown.last().log.last(), QStringLiteral("Processo cancelado!"));
        // The newer file, the backup and the back office's file all stay byte for byte as they
        // were.
        EXPECT_EQ(readBytes(f.handheldFile(s.id)), newer);
        EXPECT_EQ(readBytes(f.backupFile(s.id)), way.backup);
        EXPECT_EQ(readBytes(f.exchangeFile(s.id)), office);
        // The exchange folder holds its single file, with no partial join left behind.
        EXPECT_EQ(fileNames(f.exchangeFolder()).size(), 1)
            << fileNames(f.exchangeFolder()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST_P(LeftBackup, aBackupThatCannotBePutBackStopsTheRunBeforeAnythingChanges)
{
    // Only the backup exists; the handheld has no data file.
    writeBytes(f.backupFile(s.id), handheld);
    // The very first move, putting the backup back, fails.
    f.faulty->inject(Operation::MoveOnDevice, 1, FaultyLink::Fault::Fail);
    EXPECT_EQ(f.run(s.id), QStringList { atencao2 });
    EXPECT_TRUE(f.shown.last().box.text.contains(backupOnDevice()));
    // Nothing was copied either way before the run stopped.
    EXPECT_EQ(f.faulty->calls(Operation::CopyToDesktop), 0);
    EXPECT_EQ(f.faulty->calls(Operation::CopyFromDesktop), 0);
    EXPECT_EQ(readBytes(f.backupFile(s.id)), handheld);
    EXPECT_FALSE(QFile::exists(f.handheldFile(s.id)));
    EXPECT_EQ(readBytes(f.exchangeFile(s.id)), office);
    EXPECT_EQ(fileNames(f.exchangeFolder()).size(), 1);
}

// Names each instance after its scenario, for example
// AllRuns/LeftBackup.aBackupThatCannotBePutBackStopsTheRunBeforeAnythingChanges/BlockingImport.
INSTANTIATE_TEST_SUITE_P(AllRuns, LeftBackup, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- bad files

const char *const goodRecords = "<BLOCO COD_EMPRESA=\"1\" COD_FILIAL=\"2\" COD_SAFRA=\"2023\" SEQ_FARDOS=\"1\" "
                                "SEQ_BLOCO=\"501\" COD_MAQUINA=\"007\" "
                                "NUM_FARDO=\"        11\" PESO_FARDO=\"200.0\" NUM_BLOCO=\"12\" PRODUTOR=\"P\" "
                                "ENDERECO=\"E\" EMBLOCADO_FISICO=\"N\" "
                                "FECHADO=\"N\"/>\n"
                                "<BLOCO COD_EMPRESA=\"1\" COD_FILIAL=\"2\" COD_SAFRA=\"2023\" SEQ_FARDOS=\"2\" "
                                "SEQ_BLOCO=\"501\" COD_MAQUINA=\"007\" "
                                "NUM_FARDO=\"        12\" PESO_FARDO=\"201.0\" NUM_BLOCO=\"12\" PRODUTOR=\"P\" "
                                "ENDERECO=\"E\" EMBLOCADO_FISICO=\"N\" "
                                "FECHADO=\"N\"/>\n";

QByteArray blockingFile(const QByteArray &records)
{
    // Wraps records under the EMBLOCAMENTO root with a UTF-8 declaration and LF line ends.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EMBLOCAMENTO>\n" + records + "</EMBLOCAMENTO>\n";
}

// RecordFailure: the document parses, but a record cannot be taken. DocumentFailure: the parser
// refuses the file. Success: the run goes through.
enum class Outcome { RecordFailure, DocumentFailure, Success };
enum class Side { Handheld, Office };

struct BadFile
{
    const char *name;
    QByteArray bytes;
    Outcome outcome;
};

// Each damage is made by a textual replace on the two good records. "/>\n<" occurs only after the
// first record, so MissingAttribute and CommentUnderTheRoot touch only the first record.
// MissingWeight removes the second record's weight alone.
QList<BadFile> badFiles()
{
    // A copy is taken before each replace, since QByteArray::replace changes its array in place.
    const QByteArray good(goodRecords);
    return {
        { "MissingAttribute",
            blockingFile(QByteArray(good).replace(" ENDERECO=\"E\" EMBLOCADO_FISICO=\"N\" FECHADO=\"N\"/>\n<",
                " EMBLOCADO_FISICO=\"N\" FECHADO=\"N\"/>\n<")),
            Outcome::RecordFailure },
        { "MissingWeight", blockingFile(QByteArray(good).replace(" PESO_FARDO=\"201.0\"", "")),
            Outcome::RecordFailure },
        { "ValueThatDoesNotConvert", blockingFile(QByteArray(good).replace("SEQ_FARDOS=\"2\"", "SEQ_FARDOS=\"dois\"")),
            Outcome::RecordFailure },
        { "CommentUnderTheRoot", blockingFile(QByteArray(good).replace("/>\n<", "/>\n<!-- nota -->\n<")),
            Outcome::RecordFailure },
        { "NotXml", QByteArray("isto não é um arquivo XML\n"), Outcome::DocumentFailure },
        { "RawLessThanInAValue", blockingFile(QByteArray(good).replace("PRODUTOR=\"P\"", "PRODUTOR=\"a<b\"")),
            Outcome::DocumentFailure },
        { "UndeclaredEntity", blockingFile(QByteArray(good).replace("PRODUTOR=\"P\"", "PRODUTOR=\"a&nbsp;b\"")),
            Outcome::DocumentFailure },
        { "RepeatedAttribute",
            blockingFile(QByteArray(good).replace("PRODUTOR=\"P\"", "PRODUTOR=\"P\" PRODUTOR=\"Q\"")),
            Outcome::DocumentFailure },
        { "ControlCharacterReference", blockingFile(QByteArray(good).replace("PRODUTOR=\"P\"", "PRODUTOR=\"&#x1;\"")),
            Outcome::DocumentFailure },
        { "NotUtf8", blockingFile(QByteArray(good).replace("PRODUTOR=\"P\"", "PRODUTOR=\"Jos\xe9\"")),
            Outcome::DocumentFailure },
        { "EmptyRoot", QByteArray("<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n"), Outcome::Success },
        { "TwoRecordsWithOneKey", blockingFile(QByteArray(good).replace("SEQ_FARDOS=\"2\"", "SEQ_FARDOS=\"1\"")),
            Outcome::Success },
    };
}

struct BadCase
{
    std::string name;
    WorkflowId id;
    Side side;
    BadFile file;
};

// gtest prints a parameter with this, so failures show the case's name rather than raw bytes.
void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.name;
}

// 2 workflows × 2 sides × 12 files gives 48 cases, named for example "Export_Handheld_NotXml".
QList<BadCase> badCases()
{
    QList<BadCase> cases;
    for (const WorkflowId id : { sincronizador::BlockingExport, sincronizador::BlockingImport })
        for (const Side side : { Side::Handheld, Side::Office })
            for (const BadFile &file : badFiles())
                cases.append({ std::string(id == sincronizador::BlockingExport ? "Export" : "Import")
                        + (side == Side::Handheld ? "_Handheld_" : "_Office_") + file.name,
                    id, side, file });
    return cases;
}

class BadFiles : public ::testing::TestWithParam<BadCase>
{
protected:
    RunsFixture f;
};

TEST_P(BadFiles, areRefusedAsTheRunSaysAndChangeNoFile)
{
    const BadCase &c = GetParam();
    const bool import = c.id == sincronizador::BlockingImport;
    const QByteArray good = blockingFile(goodRecords);
    // Only the chosen side gets the damaged bytes; the other side always has the two good records.
    const QByteArray office = c.side == Side::Office ? c.file.bytes : good;
    const QByteArray handheld = c.side == Side::Handheld ? c.file.bytes : good;
    writeBytes(f.exchangeFile(c.id), office);
    writeBytes(f.handheldFile(c.id), handheld);

    const QStringList captions = f.run(c.id);
    // Temporaries the run makes in the exchange folder start with "emblocamento".
    const QStringList stray = fileNames(f.exchangeFolder()).filter(QRegularExpression(QStringLiteral("^emblocamento")));
    switch (c.file.outcome) {
    case Outcome::Success:
        EXPECT_EQ(captions, QStringList { pronto });
        EXPECT_TRUE(stray.isEmpty());
        // Success rewrites both files, so the unchanged-file checks below are skipped.
        return;
    case Outcome::RecordFailure:
        // A record failure in the back office's file during an export is reported by the merge
        // with its own message.
        if (!import && c.side == Side::Office) {
            // The merge's failure: its own text, before the handheld is touched.
            ASSERT_EQ(captions, QStringList { atencao3 });
            EXPECT_EQ(
                f.shown[1].box.text, QStringLiteral("Ocorreu uma falha ao exportar os fardos para emblocamento!"));
        } else {
            // The error's own text in a plain box, then the step's warning.
            ASSERT_EQ(captions, QStringList({ appTitle, atencao3 }));
            EXPECT_EQ(f.shown[1].box.icon, Icon::None);
            EXPECT_EQ(f.shown[1].box.buttons, Buttons::Ok);
            // A comment under the root yields the XML library's own message.
            if (c.file.name == std::string("CommentUnderTheRoot")) {
                EXPECT_EQ(f.shown[1].box.text, QStringLiteral("Attributes are not supported on this node type"));
            }
            EXPECT_EQ(f.shown[2].box.text,
                c.side == Side::Handheld ? QStringLiteral("Falha ao copiar dados do dispositivo móvel para o sistema!")
                                         : QStringLiteral("Falha ao copiar dados do repositório para o sistema!"));
        }
        // A record failure leaves no temporary on either workflow.
        EXPECT_TRUE(stray.isEmpty()) << stray.join(QLatin1Char(' ')).toStdString();
        break;
    case Outcome::DocumentFailure: {
        // The standard error box, with the parser's message.
        ASSERT_EQ(captions.size(), 1);
        // A document failure shows one box, with OK and Cancel buttons.
        EXPECT_EQ(f.shown[1].box.buttons, Buttons::OkCancel);
        // An import keeps the temporaries made so far; an export's one is gone.
        if (!import)
            EXPECT_TRUE(stray.isEmpty()) << stray.join(QLatin1Char(' ')).toStdString();
        else
            EXPECT_EQ(stray.size(), c.side == Side::Office ? 1 : 2) << stray.join(QLatin1Char(' ')).toStdString();
        break;
    }
    }
    // Every failure leaves both files byte for byte as written and makes no backup.
    EXPECT_EQ(readBytes(f.exchangeFile(c.id)), office);
    EXPECT_EQ(readBytes(f.handheldFile(c.id)), handheld);
    EXPECT_FALSE(QFile::exists(f.backupFile(c.id)));
    EXPECT_FALSE(f.window().processando());
}

// Each instance takes its case's name, so the failing workflow, side and damage are visible at
// once.
INSTANTIATE_TEST_SUITE_P(BothSides, BadFiles, ::testing::ValuesIn(badCases()),
    [](const ::testing::TestParamInfo<BadCase> &info) { return info.param.name; });

} // namespace

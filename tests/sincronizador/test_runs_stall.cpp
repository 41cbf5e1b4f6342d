// A handheld that answers a call only after the run has given it up: an
// import's return file whose final sync comes late, an export's backup move
// whose delete of the handheld's file comes late. The run ends by its own
// failure, nothing starts on the handheld while the late call is inside, the
// program waits for that call before it ends, and every record with both its
// statuses is still in a file, then and after a restart of the program.
#include "runsfixture.h"

#include "../toolkit/stepgate.h"

#include "sincronizador/exchangetables.h"

#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace testsupport;
using sincronizador::WorkflowId;
using Step = toolkit::FileStep;

namespace {

const QString pronto = QStringLiteral("Pronto!");
const QString aguarde = QStringLiteral("O dispositivo móvel ainda não concluiu a última operação solicitada!\n\r"
                                       "O aplicativo será finalizado assim que o dispositivo responder. Aguarde...");

struct StallRow
{
    const char *name;
    WorkflowId id;
    Step step; // held on the handheld's exchange file
    QByteArray part; // of the held step's path
    QString failureBox; // the run's own failure
    bool byCloseBox; // the program is ended by the close box, else by "&Finalizar"
};

void PrintTo(const StallRow &r, std::ostream *os)
{
    *os << r.name;
}

// Each record's key in its family, with its two statuses.
QMap<QString, QString> statusesByKey(const QList<Record> &records, WorkflowId id)
{
    const sincronizador::Family &family = sincronizador::workflows()[id].collector->family();
    const QStringList key = QString::fromLatin1(family.keyFields).split(QLatin1Char(';'));
    QMap<QString, QString> out;
    for (const Record &r : records) {
        QStringList values;
        for (const QString &field : key)
            values << r[field];
        QString statuses;
        for (const int field : family.status)
            statuses += r[QLatin1String(family.fields[static_cast<std::size_t>(field)].name)];
        out.insert(values.join(QLatin1Char('|')), statuses);
    }
    return out;
}

QList<Record> recordsIn(const QString &path)
{
    return QFile::exists(path) ? readExchangeFile(path).records : QList<Record> {};
}

class RunsStall : public ::testing::TestWithParam<StallRow>
{
protected:
    void SetUp() override
    {
        const WorkflowId id = GetParam().id;
        writeBytes(f.exchangeFile(id), fixture(ownKindFixtureName(id, "escritorio")));
        writeBytes(f.handheldFile(id), fixture(ownKindFixtureName(id, "coletor")));
        handheld = statusesByKey(recordsIn(f.handheldFile(id)), id);
        office = statusesByKey(recordsIn(f.exchangeFile(id)), id);
        ASSERT_FALSE(handheld.isEmpty());
    }

    // Every record of the handheld with both its statuses, and every record of
    // the exchange folder, is in a file. Once an import has ended well, a
    // closed record the exchange folder never had is gone, as imports do.
    void expectEveryRecordInAFile(bool imported = false)
    {
        const WorkflowId id = GetParam().id;
        const auto exchange = statusesByKey(recordsIn(f.exchangeFile(id)), id);
        const auto onHandheld = statusesByKey(recordsIn(f.handheldFile(id)), id);
        const auto backup = statusesByKey(recordsIn(f.backupFile(id)), id);
        for (auto it = handheld.begin(); it != handheld.end(); ++it) {
            if (imported && it.value().endsWith(QLatin1Char('S')) && !office.contains(it.key()))
                continue;
            const bool kept = onHandheld.value(it.key()) == it.value() || backup.value(it.key()) == it.value()
                || exchange.value(it.key()) == it.value();
            EXPECT_TRUE(kept) << "handheld record " << it.key().toStdString() << " " << it.value().toStdString();
        }
        for (auto it = office.begin(); it != office.end(); ++it)
            EXPECT_TRUE(exchange.contains(it.key())) << "office record " << it.key().toStdString();
        for (const QString &folder : { f.programFolder(id), f.exchangeFolder() }) {
            for (const QString &name : QDir(folder).entryList(QDir::Files))
                EXPECT_FALSE(name.endsWith(QLatin1String(".tmp"))) << name.toStdString();
        }
    }

    RunsFixture f;
    QMap<QString, QString> handheld, office;
};

TEST_P(RunsStall, shouldKeepEveryRecordWhenTheHandheldAnswersAfterTheGiveUp)
{
    const StallRow &row = GetParam();
    StepGate gate(row.step, row.part);
    const QStringList boxes = f.run(row.id);
    ASSERT_TRUE(gate.held()) << "the handheld has not answered the call given up";
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.front(), row.failureBox);
    // The step given up says the handheld did not answer; every failure box
    // after it, the handheld's calls refused while that one is inside, that
    // it has not answered yet.
    bool first = true;
    for (const RunsFixture::Box &shown : f.shown) {
        if (shown.box.icon != toolkit::ui::Icon::Warning)
            continue; // the confirmation
        EXPECT_EQ(shown.box.text.section(QStringLiteral("\n\r"), -1),
            first ? QStringLiteral("Motivo: O dispositivo móvel não respondeu dentro do tempo limite")
                  : QStringLiteral("Motivo: O dispositivo móvel ainda não respondeu a uma operação anterior"))
            << shown.box.text.toStdString();
        first = false;
    }
    EXPECT_FALSE(first) << "no failure box";
    EXPECT_FALSE(boxes.contains(pronto));
    EXPECT_FALSE(f.window().processando());
    EXPECT_TRUE(QFile::exists(f.backupFile(row.id))) << "the backup stays where it is";

    // The program does not end before the handheld has answered: it says so,
    // waits, and ends once the late call has returned.
    bool ended = false;
    bool insideAtEnd = true;
    f.window().setTerminate([&] {
        ended = true;
        insideAtEnd = toolkit::device::givenUpCallInside();
    });
    f.boxes.reset();
    f.boxes.onShow([&](const ShownBox &box) {
        EXPECT_EQ(box.text, aguarde);
        EXPECT_EQ(box.caption, QStringLiteral("Atenção!!"));
        EXPECT_TRUE(gate.held());
        gate.letGo(); // the handheld answers while the program waits
    });
    if (row.byCloseBox) {
        EXPECT_TRUE(f.window().close());
        ended = !f.window().isVisible();
        insideAtEnd = toolkit::device::givenUpCallInside();
    } else {
        f.window().findChild<QPushButton *>(QStringLiteral("btnFinalizar"))->click();
    }
    EXPECT_EQ(f.boxes.shown().size(), 1);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(insideAtEnd);
    EXPECT_TRUE(gate.passed());
    expectEveryRecordInAFile();

    // The program started again over the same folders: its run completes and loses nothing.
    toolkit::device::MountedFolderLink link(f.mountFolder(), { 2000, 2000, 2000 }, &f.progress);
    QTemporaryDir programFolder;
    sincronizador::TdfmPrincipal window(programFolder.filePath(QStringLiteral("sincronizador")), link);
    window.FormCreate();
    window.PastaDestino = f.exchangeFolder();
    window.setTerminate([] { ADD_FAILURE() << "the program was ended"; });
    window.show();
    f.boxes.reset();
    f.boxes.answerNext(toolkit::ui::Answer::Yes);
    window.findChild<QPushButton *>(QLatin1String(sincronizador::workflows()[row.id].button))->click();
    ASSERT_FALSE(f.boxes.shown().isEmpty());
    EXPECT_EQ(f.boxes.shown().last().caption, pronto);
    EXPECT_FALSE(QFile::exists(f.backupFile(row.id)));
    expectEveryRecordInAFile(isImport(row.id));
}

INSTANTIATE_TEST_SUITE_P(Runs, RunsStall,
    ::testing::Values(StallRow { "BlockingImport_ReturnFileSyncedLate", sincronizador::BlockingImport, Step::Sync,
                          "/FARDOS_EMBLOCADOS.xml.", QStringLiteral("Atenção!! Falha ao copiar o arquivo"), false },
        StallRow { "ShippingImport_ReturnFileSyncedLate", sincronizador::ShippingImport, Step::Sync,
            "/FARDOS_EMBARCADOS.xml.", QStringLiteral("Atenção!! Falha ao copiar o arquivo"), true },
        StallRow { "BlockingExport_BackupMoveDeletesLate", sincronizador::BlockingExport, Step::Unlink,
            "/FARDOS_EMBLOCADOS.xml", QStringLiteral("Atenção!! Falha ao gerar um backup do arquivo no dispositivo."),
            true },
        StallRow { "ShippingExport_BackupMoveDeletesLate", sincronizador::ShippingExport, Step::Unlink,
            "/FARDOS_EMBARCADOS.xml", QStringLiteral("Atenção!! Falha ao gerar um backup do arquivo no dispositivo."),
            false }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

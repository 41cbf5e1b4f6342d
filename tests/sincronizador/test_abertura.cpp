// The common opening of the four synchronisation runs: the setting, the
// exchange file, the confirmation, the busy state, the handheld, the
// running-program test and the search of the program folder.
#include "sincronizadorfixture.h"

#include "toolkit/ui/busybar.h"
#include "toolkit/ui/screen.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>

using testsupport::FakeHandheld;
using Op = testsupport::FakeHandheld::Op;
using toolkit::ui::Answer;
using toolkit::ui::Buttons;
using toolkit::ui::Icon;

namespace {

// Box texts join their lines with a newline followed by a carriage return, so expected texts are
// built with the same pair.
const QString LfCr = QStringLiteral("\n\r");

// Each run's values as the users see them.
struct RunValues
{
    // Shown by PrintTo and used as the suffix of each instantiated test's name.
    const char *name;
    // Object name of the push button that starts this run; click() looks it up with find.
    const char *button;
    // Decides whether openingLog adds the running-program line.
    bool import;
    QString exchangeFile;
    // One prefix per temporary the run names in the exchange folder, in order: one for an export,
    // two for an import.
    QStringList prefixes;
    QString title;
    QString question;
    QString firstLine;
    // Backslash-separated handheld folders: storageFolder holds the program when the handheld
    // reports a storage volume, rootFolder otherwise.
    QString storageFolder;
    QString rootFolder;
    QString program;
    // Name the program takes on the handheld while it is tested for being in use.
    QString testCopy;
    QString missingProgram;
    QString runningProgram;
    QString emptySetting;
    QString missingFile;
};

// gtest uses a PrintTo found by argument lookup to print a parameter; printing the name alone
// keeps failure messages readable.
void PrintTo(const RunValues &r, std::ostream *os)
{
    *os << r.name;
}

// The shipping rows share this text and the blocking rows the next one; they differ only in where
// the user is told to look.
const QString shippingEmpty
    = QStringLiteral("Verifique o campo Caminho para Geração de Arquivo XML para integração com o coletor de dados,\n\r"
                     "nos parâmetros do Cadastro de Usuários.\n\r"
                     "Informe o local onde deseja gravar os arquivos de exportação e importação.");
const QString blockingEmpty
    = QStringLiteral("Verifique o campo Caminho para Geração de Arquivo XML para integração com o coletor de dados,\n\r"
                     "nas configurações deste aplicativo e nos Parâmetros do Harnoquet por Empresa/Filial/Safra.\n\r"
                     "Informe o local onde deseja gravar os arquivos de exportação e importação.");
// These texts spell the file's extension in capitals, while the file the tests lay has ".xml".
const QString shippingMissing = QStringLiteral(
    "Não foi localizado o arquivo FARDOS_EMBARCADOS.XML na pasta indicada nas configurações deste aplicativo.\n\r"
    "Provavelmente não foi gerado um arquivo com fardos para embarque.");
const QString blockingMissing = QStringLiteral(
    "Não foi localizado o arquivo FARDOS_EMBLOCADOS.XML na pasta indicada nas configurações deste aplicativo.\n\r"
    "Provavelmente não foi gerado um arquivo com fardos para emblocamento.");

// One row per workflow; both rows of one kind share folders, program, test copy and messages, and
// differ in button, import flag, prefixes, title, question and first line. Folder spellings, case
// included, are compared exactly as each row gives them.
const RunValues runs[] = {
    { "ShippingExport", "btnExportarFardos", false, QStringLiteral("FARDOS_EMBARCADOS.xml"),
        { QStringLiteral("embarque_") }, QStringLiteral("Exportar?"),
        QStringLiteral("Confirma a EXPORTAÇÃO dos fardos vinculados para embarque?"),
        QStringLiteral("Aguarde... Preparando a exportação."), QStringLiteral("\\Storage\\tavelmond\\embarque"),
        QStringLiteral("\\Tavelmond\\Embarque"), QStringLiteral("embarque.exe"), QStringLiteral("embarque.ex_"),
        QStringLiteral("Não foi localizado o aplicativo para Controle de Embarque!"),
        QStringLiteral("O aplicativo para Controle de Embarque está em execução!"), shippingEmpty, shippingMissing },
    { "ShippingImport", "btnImportarFardos", true, QStringLiteral("FARDOS_EMBARCADOS.xml"),
        { QStringLiteral("embarqueD_"), QStringLiteral("embarqueR_") }, QStringLiteral("Importar?"),
        QStringLiteral("Confirma a IMPORTAÇÃO dos fardos vinculados para embarque?"),
        QStringLiteral("Aguarde... Preparando a importação."), QStringLiteral("\\Storage\\tavelmond\\embarque"),
        QStringLiteral("\\Tavelmond\\Embarque"), QStringLiteral("embarque.exe"), QStringLiteral("embarque.ex_"),
        QStringLiteral("Não foi localizado o aplicativo para Controle de Embarque!"),
        QStringLiteral("O aplicativo para Controle de Embarque está em execução!"), shippingEmpty, shippingMissing },
    { "BlockingExport", "btnExportaEmblocamento", false, QStringLiteral("FARDOS_EMBLOCADOS.xml"),
        { QStringLiteral("emblocamento_") }, QStringLiteral("Exportar?"),
        QStringLiteral("Confirma a EXPORTAÇÃO dos fardos para emblocamento?"),
        QStringLiteral("Aguarde... Preparando a exportação."), QStringLiteral("\\Storage\\Tavelmond\\Emblocamento"),
        QStringLiteral("\\Tavelmond\\Emblocamento"), QStringLiteral("emblocamento.exe"),
        QStringLiteral("emblocamento.ex_"),
        QStringLiteral("Não foi localizado o aplicativo para Controle de Emblocamento!"),
        QStringLiteral("O aplicativo para Controle de Emblocamento está em execução!"), blockingEmpty,
        blockingMissing },
    { "BlockingImport", "btnImportaEmblocamento", true, QStringLiteral("FARDOS_EMBLOCADOS.xml"),
        { QStringLiteral("emblocamentoD_"), QStringLiteral("emblocamentoR_") }, QStringLiteral("Importar?"),
        QStringLiteral("Confirma a IMPORTAÇÃO dos fardos agrupados para emblocamento?"),
        QStringLiteral("Aguarde... Preparando a importação."), QStringLiteral("\\Storage\\tavelmond\\emblocamento"),
        QStringLiteral("\\Tavelmond\\Emblocamento"), QStringLiteral("emblocamento.exe"),
        QStringLiteral("emblocamento.ex_"),
        QStringLiteral("Não foi localizado o aplicativo para Controle de Emblocamento!"),
        QStringLiteral("O aplicativo para Controle de Emblocamento está em execução!"), blockingEmpty,
        blockingMissing },
};

// Compared character for character with the lines the window writes to its log.
const QString buscando = QStringLiteral("Buscanco dados no dispotivo...");
const QString verifica = QStringLiteral("Verifica se o aplicativo está sendo executado...");
const QString cancelado = QStringLiteral("Processo cancelado!");

// What the window looked like when the opening handed over to the run.
struct AtRunStep
{
    // Set by the recording run step; stays false whenever the opening stops before handing over to
    // the run.
    bool reached = false;
    // A copy of the context the opening built, so storage, folder, presence, test result and names
    // can be checked after the click returns.
    sincronizador::RunContext run;
    QStringList log;
    bool busy = false;
    bool logShown = false;
    bool barActive = false;
    toolkit::ui::Cursor cursor = toolkit::ui::Cursor::Default;
};

// Each test runs once per row of runs with a fresh fixture; tests that loop reset the handheld, at
// and the boxes themselves between passes.
class AberturaTest : public ::testing::TestWithParam<RunValues>, protected testsupport::SincronizadorFixture
{
protected:
    const RunValues &r() const { return GetParam(); }
    QString program(bool storage = false) const
    {
        // For example, rootFolder "\\Tavelmond\\Embarque" and program "embarque.exe" give
        // "\\Tavelmond\\Embarque\\embarque.exe".
        return (storage ? r().storageFolder : r().rootFolder) + QLatin1Char('\\') + r().program;
    }
    QString testCopy(bool storage = false) const
    {
        return (storage ? r().storageFolder : r().rootFolder) + QLatin1Char('\\') + r().testCopy;
    }

    // The exchange file in place, the program on the handheld, the folder set.
    void ready()
    {
        putExchangeFile(r().exchangeFile);
        // The program goes only into the root folder; a test using the storage volume must lay it
        // there too.
        handheld.putFile(program(), QByteArrayLiteral("program"));
        window().PastaDestino = exchangeFolder();
        // Replaces the export or import that would follow the opening, so each click ends at the
        // hand-over; both kinds are set because a row may be either.
        const auto record = [this](sincronizador::TdfmPrincipal &w, sincronizador::RunContext &run) {
            at.reached = true;
            at.run = run;
            at.log = logLines();
            at.busy = w.processando();
            at.logShown = find<QWidget>("mmoLog")->isVisible();
            at.barActive = find<toolkit::ui::BusyGradientBar>("pgBar")->isActive();
            at.cursor = toolkit::ui::screenCursor();
        };
        window().setRunStep(sincronizador::Workflow::Kind::Export, record);
        window().setRunStep(sincronizador::Workflow::Kind::Import, record);
    }

    // Clicks the run's button, answering Yes to the confirmation.
    void click(bool confirm = true)
    {
        // With confirm false nothing is queued and the recording boxes give their own answer,
        // which shouldLeaveTheWindowIdleWhenTheUserSaysNo expects to be No.
        if (confirm)
            boxes.answerNext(Answer::Yes);
        find<QPushButton>(r().button)->click();
    }

    // Lines logged once the handheld has answered; a run stopped at connecting shows only the
    // first line and no running-program check, as shouldStopWhenNoHandheldAnswers expects.
    QStringList openingLog() const
    {
        QStringList lines { r().firstLine };
        if (r().import)
            lines << verifica;
        return lines;
    }

    // The confirmation is a question with Yes and No, No being the default.
    void expectConfirmation(int index = 0)
    {
        ASSERT_GT(boxes.shown().size(), index);
        const testsupport::ShownBox &box = boxes.shown()[index];
        EXPECT_EQ(box.text, r().question);
        EXPECT_EQ(box.caption, r().title);
        EXPECT_EQ(box.icon, Icon::Question);
        EXPECT_EQ(box.buttons, Buttons::YesNoDefaultNo);
    }

    void expectWarning(int index, const QString &text, const QString &caption)
    {
        ASSERT_GT(boxes.shown().size(), index);
        // Guards the use of atBox at the same index as boxes.shown().
        ASSERT_EQ(atBox.size(), boxes.shown().size());
        const testsupport::ShownBox &box = boxes.shown()[index];
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.icon, Icon::Warning);
        EXPECT_EQ(box.buttons, Buttons::Ok);
    }

    AtRunStep at;
};

TEST_P(AberturaTest, shouldStopAtAnEmptySettingBeforeAnythingElse)
{
    // The setting is cleared after ready() so that everything else is in place and only the empty
    // setting can stop the run.
    ready();
    window().PastaDestino.clear();
    click(false);
    ASSERT_EQ(boxes.shown().size(), 1);
    expectWarning(0, r().emptySetting, QStringLiteral("Atenção!!"));
    EXPECT_TRUE(handheld.calls.isEmpty());
    EXPECT_FALSE(at.reached);
    // Nothing was logged before this box came up.
    EXPECT_TRUE(atBox[0].log.isEmpty());
    expectIdle();
}

TEST_P(AberturaTest, shouldStopBeforeTheConfirmationWhenTheExchangeFileIsMissing)
{
    ready();
    // The file of the other workflow, a folder in the file's place, a setting of
    // blanks, a folder that is not there: the file is not found in any of them.
    const QString other = r().exchangeFile == QStringLiteral("FARDOS_EMBARCADOS.xml")
        ? QStringLiteral("FARDOS_EMBLOCADOS.xml")
        : QStringLiteral("FARDOS_EMBARCADOS.xml");
    // A file of the other workflow, in a folder of its own, must not pass for this run's file.
    QTemporaryDir otherDir;
    QFile(QDir(otherDir.path()).filePath(other)).open(QIODevice::WriteOnly);
    QTemporaryDir folderInPlace;
    // A folder bearing the exchange file's name must not pass for the file either.
    ASSERT_TRUE(QDir(folderInPlace.path()).mkdir(r().exchangeFile));
    // A setting of blanks gives the missing-file box, not the empty-setting one.
    const QStringList settings { otherDir.path(), folderInPlace.path(), QStringLiteral("   "),
        exchangeFolder() + QStringLiteral("/nao-existe") };
    for (const QString &setting : settings) {
        SCOPED_TRACE(setting.toStdString());
        // Each setting starts from no boxes, so index 0 is this pass's box.
        resetBoxes();
        window().PastaDestino = setting;
        click(false);
        ASSERT_EQ(boxes.shown().size(), 1);
        expectWarning(0, r().missingFile, QStringLiteral("Atenção!!"));
        expectIdle();
    }
    EXPECT_TRUE(handheld.calls.isEmpty());
    EXPECT_FALSE(at.reached);
}

TEST_P(AberturaTest, shouldLeaveTheWindowIdleWhenTheUserSaysNo)
{
    ready();
    click(false); // the recording boxes answer No
    ASSERT_EQ(boxes.shown().size(), 1);
    expectConfirmation();
    // The confirmation came up before the window changed: not busy, log hidden.
    EXPECT_FALSE(atBox[0].busy);
    EXPECT_FALSE(atBox[0].logShown);
    EXPECT_TRUE(handheld.calls.isEmpty());
    EXPECT_FALSE(at.reached);
    expectIdle();
}

TEST_P(AberturaTest, shouldStopWhenNoHandheldAnswers)
{
    ready();
    // With no handheld plugged in, only Connect is called and the run stops there.
    handheld.plugged = false;
    click();
    ASSERT_EQ(boxes.shown().size(), 2);
    expectConfirmation();
    expectWarning(1,
        QStringLiteral("Nenhum dispositivo móvel está conectado ao computador local.") + LfCr
            + QStringLiteral("Verifique se o dispositivo móvel está conectado a este computador."),
        QStringLiteral("Atenção!!! Não foi possível localizar o dispositivo móvel."));
    EXPECT_EQ(atBox[1].log,
        QStringList(
            { r().firstLine, QStringLiteral("Nenhum dispositivo móvel conectado ao computador local!"), cancelado }));
    // At the box the window is still busy, with its log shown but the bar stopped and the default
    // cursor; expectIdle shows it idle after the box is gone.
    EXPECT_TRUE(atBox[1].busy);
    EXPECT_TRUE(atBox[1].logShown);
    EXPECT_FALSE(atBox[1].barActive);
    EXPECT_EQ(atBox[1].cursor, toolkit::ui::Cursor::Default);
    EXPECT_EQ(handheld.ops(), QList<Op>({ Op::Connect }));
    EXPECT_FALSE(at.reached);
    expectIdle();
}

// The storage volume chooses the program folder; a program that is not running
// is deleted and put back, and its test copy goes.
TEST_P(AberturaTest, shouldTestTheProgramInTheFolderTheStorageVolumeChooses)
{
    // Fresh handheld, captured state and boxes on each pass, so the call indices below start from
    // zero.
    for (const bool storage : { false, true }) {
        SCOPED_TRACE(storage ? "with the storage volume" : "without it");
        handheld = FakeHandheld();
        at = AtRunStep();
        resetBoxes();
        ready();
        handheld.setStorageVolume(storage);
        // ready() laid the program only in the root folder, so the storage pass puts it into the
        // storage folder as well.
        if (storage)
            handheld.putFile(program(true), QByteArrayLiteral("program"));
        click();
        ASSERT_EQ(boxes.shown().size(), 1);
        ASSERT_TRUE(at.reached);
        const QString folder = storage ? r().storageFolder : r().rootFolder;
        EXPECT_EQ(at.run.storage, storage);
        EXPECT_EQ(at.run.deviceFolder, folder);
        EXPECT_FALSE(at.run.present);
        EXPECT_EQ(at.log, openingLog() << buscando);
        EXPECT_TRUE(at.busy);
        EXPECT_TRUE(at.logShown);
        EXPECT_TRUE(at.barActive);
        EXPECT_EQ(at.cursor, toolkit::ui::Cursor::HourGlass);

        // Connect, device info and disconnect; copy program to test copy; delete the program; copy
        // the test copy back; delete the test copy; then search the folder. The checks on c[3] to
        // c[7] pin each call's paths.
        const QList<Op> expected { Op::Connect, Op::DeviceInfo, Op::Disconnect, Op::CopyOnDevice, Op::DeleteOnDevice,
            Op::CopyOnDevice, Op::DeleteOnDevice, Op::Find };
        ASSERT_EQ(handheld.ops(), expected);
        const auto &c = handheld.calls;
        EXPECT_EQ(c[3].first, program(storage));
        EXPECT_EQ(c[3].second, testCopy(storage));
        EXPECT_EQ(c[4].first, program(storage));
        EXPECT_EQ(c[5].first, testCopy(storage));
        EXPECT_EQ(c[5].second, program(storage));
        EXPECT_EQ(c[6].first, testCopy(storage));
        // The search covers only the program folder itself, archive files matching *.xml, not its
        // subfolders.
        EXPECT_EQ(c[7].request.directory, folder);
        EXPECT_EQ(c[7].request.filter, QStringLiteral("*.xml"));
        EXPECT_EQ(c[7].request.attributes, toolkit::device::Attributes(toolkit::device::Archive));
        EXPECT_FALSE(c[7].request.recurse);
        EXPECT_EQ(handheld.file(program(storage)), QByteArrayLiteral("program"));
        EXPECT_FALSE(handheld.hasFile(testCopy(storage)));
        expectIdle();
    }
}

// A program that is not there: the copy cannot be made, nor is there a test
// copy to put back; the user is warned and the run goes on untested.
TEST_P(AberturaTest, shouldWarnAndGoOnWhenTheTestCopyCannotBeMade)
{
    ready();
    // With the whole folder gone there is no program to copy and no test copy to put back.
    handheld.removeFolder(r().rootFolder);
    click();
    const QStringList lines { r().missingProgram,
        QStringLiteral("Verifique se este dispositivo possui aplicativo instalado.") };
    ASSERT_EQ(boxes.shown().size(), 2);
    expectWarning(1, lines.join(LfCr), QStringLiteral("Atenção!!!"));
    EXPECT_EQ(atBox[1].log, openingLog() << lines);
    EXPECT_FALSE(atBox[1].barActive);
    EXPECT_EQ(atBox[1].cursor, toolkit::ui::Cursor::Default);
    ASSERT_TRUE(at.reached);
    // The run is handed over although no test for a running program was made.
    EXPECT_FALSE(at.run.programTested);
    EXPECT_EQ(at.log, openingLog() << lines << buscando);
    EXPECT_TRUE(at.barActive);
    EXPECT_EQ(at.cursor, toolkit::ui::Cursor::HourGlass);
    // The folder is looked at once to learn why, then searched.
    EXPECT_EQ(handheld.ops(),
        QList<Op>({ Op::Connect, Op::DeviceInfo, Op::Disconnect, Op::CopyOnDevice, Op::Find, Op::Find }));
    expectIdle();
}

// A test copy an earlier run left beside the program is removed and the test
// runs; one left in place of the program is moved back first.
TEST_P(AberturaTest, shouldDealWithALeftoverTestCopyAndThenTest)
{
    // A leftover test copy beside the program, then one standing alone where the program should
    // be.
    for (const bool programThere : { true, false }) {
        SCOPED_TRACE(programThere ? "beside the program" : "in place of the program");
        handheld = FakeHandheld();
        at = AtRunStep();
        resetBoxes();
        ready();
        if (programThere) {
            handheld.putFile(testCopy(), QByteArrayLiteral("old copy"));
        } else {
            // The folder is removed first so that the test copy is the only copy of the program.
            handheld.removeFolder(r().rootFolder);
            handheld.putFile(testCopy(), QByteArrayLiteral("program"));
        }
        click();
        ASSERT_EQ(boxes.shown().size(), 1);
        ASSERT_TRUE(at.reached);
        EXPECT_TRUE(at.run.programTested);
        const QStringList repair = programThere
            ? QStringList { QStringLiteral("Excluindo a cópia de teste %1 deixada por uma sincronização anterior...")
                                .arg(testCopy()) }
            : QStringList { QStringLiteral("Restaurando o aplicativo %1 a partir da cópia de teste %2...")
                                .arg(program(), testCopy()),
                  QStringLiteral("Aplicativo %1 restaurado.").arg(program()) };
        EXPECT_EQ(at.log, openingLog() << repair << buscando);
        // The full test of a clean start, made only after the leftover has been dealt with.
        const QList<Op> test { Op::CopyOnDevice, Op::DeleteOnDevice, Op::CopyOnDevice, Op::DeleteOnDevice, Op::Find };
        // The first copy is followed by one look at the folder, then by a delete of the leftover
        // or a move of it back to the program's name.
        EXPECT_EQ(handheld.ops(),
            QList<Op>({ Op::Connect, Op::DeviceInfo, Op::Disconnect, Op::CopyOnDevice, Op::Find,
                programThere ? Op::DeleteOnDevice : Op::MoveOnDevice })
                + test);
        EXPECT_EQ(handheld.file(program()), QByteArrayLiteral("program"));
        EXPECT_FALSE(handheld.hasFile(testCopy()));
        expectIdle();
    }
}

TEST_P(AberturaTest, shouldStopWhenTheProgramIsRunning)
{
    ready();
    // The program is marked in use, so that its delete during the test does not go through.
    handheld.setInUse(program());
    click();
    const QString running = r().runningProgram;
    const QString feche = QStringLiteral("Feche o aplicativo e tente novamente.");
    ASSERT_EQ(boxes.shown().size(), 2);
    expectWarning(1, running + LfCr + feche, QStringLiteral("Atenção!!"));
    EXPECT_EQ(atBox[1].log, openingLog() << running << feche << cancelado);
    EXPECT_FALSE(atBox[1].barActive);
    EXPECT_EQ(atBox[1].cursor, toolkit::ui::Cursor::Default);
    EXPECT_FALSE(at.reached);
    // The test copy goes only once the folder shows the program in place.
    EXPECT_EQ(handheld.ops(),
        QList<Op>({ Op::Connect, Op::DeviceInfo, Op::Disconnect, Op::CopyOnDevice, Op::DeleteOnDevice, Op::Find,
            Op::DeleteOnDevice }));
    // This last delete removes the test copy, leaving the program where it was.
    EXPECT_EQ(handheld.calls[6].first, testCopy());
    EXPECT_EQ(handheld.file(program()), QByteArrayLiteral("program"));
    EXPECT_FALSE(handheld.hasFile(testCopy()));
    expectIdle();
}

// The program was deleted but cannot be put back: the test copy is all that is
// left of it, and the user is told where it lies.
TEST_P(AberturaTest, shouldTellWhereTheProgramLiesWhenItCannotBePutBack)
{
    ready();
    // The first copy uses the fake's default outcome; the second, putting the program back, fails.
    handheld.script(Op::CopyOnDevice, { std::nullopt, false });
    click();
    // The program's name chooses the word used in the message: Embarque or Emblocamento.
    const QStringList lines {
        QStringLiteral("Não foi possível restaurar o aplicativo para Controle de %1!")
            .arg(r().program.startsWith(QLatin1String("embarque")) ? QStringLiteral("Embarque")
                                                                   : QStringLiteral("Emblocamento")),
        QStringLiteral("O aplicativo está agora somente em %1 no dispositivo.").arg(testCopy()),
    };
    ASSERT_EQ(boxes.shown().size(), 2);
    // The box, not the log, ends with the failed copy's reason.
    expectWarning(1,
        (lines + QStringList { QStringLiteral("Motivo: ") + toolkit::device::systemReason(EIO) }).join(LfCr),
        QStringLiteral("Atenção!!!"));
    EXPECT_EQ(atBox[1].log, openingLog() << lines);
    EXPECT_FALSE(handheld.hasFile(program()));
    EXPECT_EQ(handheld.file(testCopy()), QByteArrayLiteral("program"));
    EXPECT_EQ(handheld.ops(),
        QList<Op>({ Op::Connect, Op::DeviceInfo, Op::Disconnect, Op::CopyOnDevice, Op::DeleteOnDevice, Op::CopyOnDevice,
            Op::Find }));
    ASSERT_TRUE(at.reached);
    EXPECT_EQ(at.log, openingLog() << lines << buscando);
    EXPECT_TRUE(at.barActive);
    EXPECT_EQ(at.cursor, toolkit::ui::Cursor::HourGlass);
    expectIdle();
}

TEST_P(AberturaTest, shouldStopWhenTheFolderCannotBeRead)
{
    ready();
    // The search of the folder fails; the run stops before the hand-over, with the program already
    // put back.
    handheld.script(Op::Find, { false });
    click();
    const QString leitura = QStringLiteral("Não foi possível realizar uma leitura no dispositivo!");
    ASSERT_EQ(boxes.shown().size(), 2);
    expectWarning(1, leitura + LfCr + QStringLiteral("Motivo: ") + toolkit::device::systemReason(EIO),
        QStringLiteral("Atenção!!"));
    EXPECT_EQ(atBox[1].log, openingLog() << leitura << cancelado);
    EXPECT_FALSE(at.reached);
    EXPECT_EQ(handheld.file(program()), QByteArrayLiteral("program"));
    expectIdle();
}

TEST_P(AberturaTest, shouldSetThePresentFlagWhenTheFolderHoldsTheExchangeFile)
{
    struct Case
    {
        const char *what;
        QStringList files; // names in the program folder, or paths from it
        bool present;
    };
    // Upper and lower case forms of the name, to show the match ignores case.
    const QString upper = r().exchangeFile.toUpper();
    const QString lower = r().exchangeFile.toLower();
    // Counted only as the exact name, in any case, directly in the program folder; longer names,
    // prefixed names and files in a subfolder do not count.
    const Case cases[] = {
        { "the file", { QStringLiteral("outro.xml"), r().exchangeFile }, true },
        { "in other case", { upper }, true },
        { "in lower case", { lower }, true },
        { "only others",
            { QStringLiteral("outro.xml"), r().exchangeFile + QStringLiteral(".bak"),
                QStringLiteral("X") + r().exchangeFile },
            false },
        { "only below", { QStringLiteral("sub\\") + r().exchangeFile }, false },
        { "none", {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        handheld = FakeHandheld();
        at = AtRunStep();
        resetBoxes();
        ready();
        // Each name is laid below the root folder, with a backslash before it.
        for (const QString &f : c.files)
            handheld.putFile(r().rootFolder + QLatin1Char('\\') + f);
        click();
        ASSERT_TRUE(at.reached);
        EXPECT_EQ(at.run.present, c.present);
        EXPECT_EQ(boxes.shown().size(), 1);
        expectIdle();
    }
}

// A handheld whose program folder goes away during the run: the test copy
// cannot be made, the search finds nothing, and the window ends idle.
TEST_P(AberturaTest, shouldCopeWithAFolderThatDisappearsDuringTheRun)
{
    ready();
    handheld.putFile(r().rootFolder + QLatin1Char('\\') + r().exchangeFile);
    // Called at every handheld call; the folder is removed as soon as a copy is attempted, so
    // everything after it sees no folder.
    handheld.onCall = [this](const FakeHandheld::Call &call) {
        if (call.op == Op::CopyOnDevice)
            handheld.removeFolder(r().rootFolder);
    };
    click();
    ASSERT_EQ(boxes.shown().size(), 2);
    // Only the box's first line is checked.
    EXPECT_EQ(boxes.shown()[1].text.section(LfCr, 0, 0), r().missingProgram);
    ASSERT_TRUE(at.reached);
    // Not present, although the file had been laid, because the folder is gone by the time it is
    // searched.
    EXPECT_FALSE(at.run.present);
    expectIdle();
}

// An error nobody catches ends the run through its closing: the window is idle
// before the standard error box shows the error.
TEST_P(AberturaTest, shouldLeaveTheBusyStateBeforeAnUncaughtErrorIsShown)
{
    ready();
    // The first delete on the handheld throws instead of failing.
    handheld.throwOn = Op::DeleteOnDevice;
    click();
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1].icon, Icon::Error);
    EXPECT_TRUE(boxes.shown()[1].text.startsWith(QStringLiteral("A ligação com o dispositivo caiu.")));
    // By the time the error box came up, the window had already left its busy state and hidden its
    // log.
    EXPECT_FALSE(atBox[1].busy);
    EXPECT_FALSE(atBox[1].logShown);
    EXPECT_FALSE(at.reached);
    expectIdle();
}

// The run's names: the temporaries in the exchange folder with their own time
// stamps, and the exchange path.
TEST_P(AberturaTest, shouldNameTheTemporariesInTheExchangeFolder)
{
    for (const bool trailing : { false, true }) {
        SCOPED_TRACE(trailing ? "setting with a trailing separator" : "without");
        at = AtRunStep();
        resetBoxes();
        ready();
        // The setting once as the folder's path, once with a "/" after it.
        window().PastaDestino = exchangeFolder() + (trailing ? QStringLiteral("/") : QString());
        // The bounds are widened by one millisecond on each side to allow for the stamp's
        // millisecond precision.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        click();
        const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
        ASSERT_TRUE(at.reached);
        // folderPrefix always ends in one "/", while exchangePath appends "/" and the file to the
        // setting as given: a setting ending in "/" gives ".../x//FARDOS_EMBARCADOS.xml".
        EXPECT_EQ(at.run.folderPrefix, exchangeFolder() + QLatin1Char('/'));
        EXPECT_EQ(at.run.exchangePath,
            exchangeFolder() + (trailing ? QStringLiteral("//") : QStringLiteral("/")) + r().exchangeFile);
        ASSERT_EQ(at.run.temporaries.size(), r().prefixes.size());
        for (int i = 0; i < r().prefixes.size(); ++i) {
            const QString &t = at.run.temporaries[i];
            // Prefix, then 17 digits, then ".xml": two for the day, two for the month, four for
            // the year, two each for hour, minute and second, and three for milliseconds
            // (2+2+4+2+2+2+3 = 17).
            const QRegularExpression form(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(exchangeFolder() + QLatin1Char('/') + r().prefixes[i])
                + QStringLiteral("(\\d{17})\\.xml")));
            const QRegularExpressionMatch m = form.match(t);
            ASSERT_TRUE(m.hasMatch()) << t.toStdString();
            const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("ddMMyyyyHHmmsszzz"));
            ASSERT_TRUE(stamp.isValid());
            EXPECT_LE(before, stamp);
            EXPECT_LE(stamp, after);
            // Named only: the opening makes none of them.
            EXPECT_FALSE(QFileInfo::exists(t));
        }
    }
}

// Rows are named after RunValues::name, for example
// Runs/AberturaTest.shouldStopWhenTheProgramIsRunning/ShippingExport.
INSTANTIATE_TEST_SUITE_P(
    Runs, AberturaTest, ::testing::ValuesIn(runs), [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The main window, its settings file and the settings dialog.
#include "sincronizadorfixture.h"

#include "uConfiguracoes.h"

#include "toolkit/settings/inifile.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/busybar.h"
#include "toolkit/ui/strings.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using toolkit::ui::Buttons;
using toolkit::ui::Icon;

namespace {

// The section and key of the settings file. The tests write the section's header in more than one
// byte form, and each form must be read back as this section.
const QString section = QStringLiteral("Configurações");
const QString key = QStringLiteral("Pasta Destino");

// Adds helpers that write and read the settings file, which lies beside the program under the
// program's path plus ".ini".
class PrincipalTest : public ::testing::Test, protected testsupport::SincronizadorFixture
{
protected:
    // Writes raw bytes, so that a test controls the encoding and the line ends. The ASSERT stops
    // only this helper when the open fails, not the calling test.
    void writeSettings(const QByteArray &bytes)
    {
        QFile f(programPath() + QStringLiteral(".ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Returns an empty array when the file is missing or cannot be opened.
    QByteArray settingsBytes() const
    {
        QFile f(programPath() + QStringLiteral(".ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(PrincipalTest, shouldShowTheWindowAsLaidOut)
{
    auto &w = window();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Módulo para Sincronização com coletor de dados"));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w.size(), QSize(527, 346));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);

    auto *banner = find<QLabel>("Image1");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->size(), QSize(520, 119));
    EXPECT_FALSE(banner->pixmap().isNull());

    // One group box per workflow. The title colour is expected on both of its buttons too.
    struct Group
    {
        const char *name;
        QString title;
        QColor colour;
        const char *buttons[2];
    };
    const Group groups[] = {
        { "GroupBox1", QStringLiteral("| Embarque de Fardos |"), QColor(0, 0, 128),
            { "btnExportarFardos", "btnImportarFardos" } },
        { "GroupBox2", QStringLiteral("| Emblocamento de Fardos |"), QColor(0, 128, 0),
            { "btnExportaEmblocamento", "btnImportaEmblocamento" } },
    };
    // The two button captions shared by both groups: export first, then import.
    const QString texts[2] = { QStringLiteral("Exportar dados para o dispositivo móvel"),
        QStringLiteral("Importar dados do dispositivo móvel") };
    for (const Group &g : groups) {
        auto *box = find<QGroupBox>(g.name);
        ASSERT_TRUE(box) << g.name;
        EXPECT_EQ(box->title(), g.title);
        EXPECT_TRUE(box->font().bold());
        EXPECT_EQ(box->palette().color(QPalette::WindowText), g.colour);
        for (int i = 0; i < 2; ++i) {
            // Buttons are searched for inside their own box, so a button moved out of its group
            // fails the test.
            auto *button = box->findChild<QPushButton *>(QString::fromLatin1(g.buttons[i]));
            ASSERT_TRUE(button) << g.buttons[i];
            EXPECT_EQ(button->text(), texts[i]);
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), g.colour);
        }
    }
    EXPECT_EQ(find<QPushButton>("btnConfiguracoes")->text(), QStringLiteral("&Configurações"));
    EXPECT_EQ(find<QPushButton>("btnFinalizar")->text(), QStringLiteral("&Finalizar"));

    // The log is hidden while the window is idle and only appears during a run.
    auto *log = find<QWidget>("mmoLog");
    EXPECT_EQ(log->height(), 319);
    EXPECT_FALSE(log->isVisible());
    EXPECT_EQ(find<QWidget>("pnBar")->height(), 19);
    // The busy bar's gradient and timing are fixed values, and it is hidden while idle.
    auto *bar = find<toolkit::ui::BusyGradientBar>("pgBar");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->startColor(), QColor(192, 220, 192));
    EXPECT_EQ(bar->endColor(), QColor(0, 64, 0));
    EXPECT_EQ(bar->gradientWidth(), 530);
    EXPECT_EQ(bar->interval(), 100);
    EXPECT_TRUE(bar->alwaysRestart());
}

// No text is cut off: every caption fits its control.
TEST_F(PrincipalTest, shouldFitEveryCaption)
{
    window();
    // The dialog is parented to the main window, so Qt deletes it along with the window.
    QDialog *dialog = new sincronizador::TdfmConfiguracoes(&window());
    for (QWidget *form : { static_cast<QWidget *>(&window()), static_cast<QWidget *>(dialog) }) {
        for (auto *button : form->findChildren<QPushButton *>()) {
            // The '&' mnemonic marker is not drawn, so it must not count toward the text's width.
            const QString text = QString(button->text()).remove(QLatin1Char('&'));
            const QFontMetrics fm(button->font());
            // Requires at least 8 pixels of horizontal room and 2 of vertical room beyond the
            // text.
            EXPECT_LE(fm.horizontalAdvance(text) + 8, button->width()) << button->objectName().toStdString();
            EXPECT_LE(fm.height(), button->height() - 2) << button->objectName().toStdString();
        }
        for (auto *label : form->findChildren<QLabel *>()) {
            // Labels that show only a picture have no text to fit.
            if (label->text().isEmpty())
                continue;
            const QFontMetrics fm(label->font());
            // A wrapping label is checked by the height it needs at its own width. Other labels
            // are checked by the width of their single line.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->objectName().toStdString();
            else
                EXPECT_LE(fm.horizontalAdvance(label->text()), label->width()) << label->objectName().toStdString();
        }
        for (auto *box : form->findChildren<QGroupBox *>()) {
            const QFontMetrics fm(box->font());
            // A group box's title gets 16 pixels of room for the frame around it.
            EXPECT_LE(fm.horizontalAdvance(box->title()) + 16, box->width());
        }
    }
}

TEST_F(PrincipalTest, shouldReadTheExchangeFolderFromTheSettingsFile)
{
    struct Case
    {
        const char *what;
        QByteArray file; // none when null
        QString expected; // "<program folder>" for the default
    };
    // Three of the cases fall back to the program's folder. The last two have differing header
    // bytes, a UTF-8 value and LF line ends, and must still be read. A folder that does not exist
    // is taken as written, not checked.
    const Case cases[] = {
        { "no file", QByteArray(), QStringLiteral("<program folder>") },
        { "no section", "[Dispositivo]\r\nPasta=/m\r\n", QStringLiteral("<program folder>") },
        { "no key",
            "[Configura\xE7\xF5"
            "es]\r\nOutra=1\r\n",
            QStringLiteral("<program folder>") },
        { "the key",
            "[Configura\xE7\xF5"
            "es]\r\nPasta Destino=/dados/S\xC3\xA3o Paulo\r\n",
            QStringLiteral("/dados/São Paulo") },
        { "a folder that is not there",
            "[Configura\xC3\xA7\xC3\xB5"
            "es]\nPasta Destino=/nao/existe\n",
            QStringLiteral("/nao/existe") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file between cases, so one case's file never leaks into the next.
        QFile::remove(programPath() + QStringLiteral(".ini"));
        // QByteArray() is null, which means "no file". A literal is never null, so even an empty
        // one would be written.
        if (!c.file.isNull())
            writeSettings(c.file);
        // Separators are set the other way round before FormCreate, which must put them back to
        // '.' for decimals and ',' for thousands whatever the settings file holds.
        toolkit::text::formatSettings().decimalSeparator = QLatin1Char(',');
        toolkit::text::formatSettings().thousandSeparator = QLatin1Char('.');
        // A fresh window for each case, so every case reads the settings anew.
        sincronizador::TdfmPrincipal w(programPath(), handheld);
        w.FormCreate();
        // The default is the program's folder with a trailing '/'.
        EXPECT_EQ(w.PastaDestino,
            c.expected == QStringLiteral("<program folder>") ? programDir.path() + QLatin1Char('/') : c.expected);
        EXPECT_EQ(toolkit::text::formatSettings().decimalSeparator, QLatin1Char('.'));
        EXPECT_EQ(toolkit::text::formatSettings().thousandSeparator, QLatin1Char(','));
        EXPECT_FALSE(w.processando());
    }
    // Reading writes nothing.
    QFile::remove(programPath() + QStringLiteral(".ini"));
    sincronizador::TdfmPrincipal w(programPath(), handheld);
    w.FormCreate();
    // FormCreate only reads; it never creates the settings file.
    EXPECT_FALSE(QFile::exists(programPath() + QStringLiteral(".ini")));
}

// The built-in default, the program's folder: the exchange path holds two
// separators in a row and still finds the file; the temporaries lie in the
// program's folder.
TEST_F(PrincipalTest, shouldRunFromTheProgramsFolderByDefault)
{
    // An empty exchange file in the program's folder. The step below is replaced, so its contents
    // are never read.
    QFile f(programDir.filePath(QStringLiteral("FARDOS_EMBLOCADOS.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    handheld.putFile(QStringLiteral("\\Tavelmond\\Emblocamento\\emblocamento.exe"));
    sincronizador::RunContext seen;
    // The replacement step copies the run's context and returns, so the test sees the paths the
    // run prepared without synchronising anything.
    window().setRunStep(sincronizador::Workflow::Kind::Export,
        [&](sincronizador::TdfmPrincipal &, sincronizador::RunContext &run) { seen = run; });
    // The click first asks a question, and the Yes queued here lets the run proceed.
    boxes.answerNext(toolkit::ui::Answer::Yes);
    find<QPushButton>("btnExportaEmblocamento")->click();
    // PastaDestino already ends in '/', and the file name is joined with another '/', which gives
    // two separators in a row.
    EXPECT_EQ(seen.exchangePath, programDir.path() + QStringLiteral("//FARDOS_EMBLOCADOS.xml"));
    ASSERT_EQ(seen.temporaries.size(), 1);
    // The temporary is named after the collector's program, followed by an underscore.
    EXPECT_TRUE(seen.temporaries[0].startsWith(programDir.path() + QStringLiteral("/emblocamento_")));
    expectIdle();
}

// During a run the log covers the banner and the groups, the bar the bottom
// buttons; the window refuses to close and "&Finalizar" does nothing.
TEST_F(PrincipalTest, shouldStayOpenAndCoveredWhileBusy)
{
    putExchangeFile(QStringLiteral("FARDOS_EMBARCADOS.xml"));
    window().PastaDestino = exchangeFolder();
    handheld.putFile(QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe"));
    int terminated = 0;
    // Termination is replaced by a counter, so the test can see whether "&Finalizar" would end the
    // program.
    window().setTerminate([&] { ++terminated; });
    bool reached = false;
    // The step runs while the window is busy, so every check inside it happens mid-run.
    window().setRunStep(sincronizador::Workflow::Kind::Export, [&](sincronizador::TdfmPrincipal &w, auto &) {
        reached = true;
        auto *log = find<QWidget>("mmoLog");
        auto *bar = find<QWidget>("pnBar");
        for (const char *name : { "Image1", "GroupBox1", "GroupBox2" }) {
            const QWidget *covered = find<QWidget>(name);
            EXPECT_TRUE(log->geometry().contains(covered->geometry())) << name;
        }
        for (const char *name : { "btnConfiguracoes", "btnFinalizar" }) {
            const QWidget *covered = find<QWidget>(name);
            EXPECT_TRUE(bar->geometry().contains(covered->geometry())) << name;
            // What lies on top at the button's centre is the bar.
            QWidget *top = find<QWidget>("Panel1")->childAt(covered->geometry().center());
            // Containment alone would not show stacking; childAt at the button's centre proves the
            // bar is drawn above the button.
            EXPECT_TRUE(top == bar || bar->isAncestorOf(top)) << name;
        }
        QWidget *top = find<QWidget>("Panel1")->childAt(find<QWidget>("GroupBox1")->geometry().center());
        // The same check at GroupBox1's centre proves the log lies above the groups.
        EXPECT_TRUE(top == log || log->isAncestorOf(top));

        // close() returns false when the window refuses the close event.
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(w.isVisible());
        // Alt+F4 goes through the same refusal.
        QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier);
        EXPECT_TRUE(w.isVisible());
        find<QPushButton>("btnFinalizar")->click();
        EXPECT_EQ(terminated, 0);
    });
    boxes.answerNext(toolkit::ui::Answer::Yes);
    find<QPushButton>("btnExportarFardos")->click();
    // Fails here if the click never reached the replaced step, because every check above would
    // then have been skipped.
    ASSERT_TRUE(reached);
    expectIdle();

    // Once idle again, a single click terminates, and the window closes normally.
    find<QPushButton>("btnFinalizar")->click();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(window().close());
    EXPECT_FALSE(window().isVisible());
}

TEST_F(PrincipalTest, shouldShowAMessageOnlyWhenFinalizaProcessoIsGivenOne)
{
    // A null message finishes quietly, without a box.
    window().FinalizaProcesso(QString());
    EXPECT_TRUE(boxes.shown().isEmpty());
    window().FinalizaProcesso(QStringLiteral("Falhou."));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Falhou."));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Atenção!!!"));
    EXPECT_EQ(boxes.shown()[0].icon, Icon::Warning);
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);
    expectIdle();
}

// The settings dialog, driven from inside its exec().
class ConfiguracoesTest : public PrincipalTest
{
protected:
    // The folder picker is static, so it is reset here. Otherwise a picker capturing a finished
    // test's locals would outlive them.
    ~ConfiguracoesTest() override { sincronizador::TdfmConfiguracoes::setFolderPicker(nullptr); }

    // Opens the dialog with "&Configurações" and runs action inside it; the
    // dialog must be closed when the click returns.
    void open(const std::function<void(QDialog *)> &action)
    {
        // QPointer becomes null if the dialog is deleted while the action runs.
        QPointer<QDialog> seen;
        // The helper calls back once the modal dialog is shown inside exec(). An ASSERT there
        // leaves only the callback, and the click still has to return.
        testsupport::ModalHelper helper([&](QWidget *modal) {
            seen = qobject_cast<QDialog *>(modal);
            ASSERT_TRUE(seen);
            action(seen);
            // Rejecting makes exec() return, so a dialog left open fails the test instead of
            // hanging it.
            if (seen->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                seen->reject();
            }
        });
        // The click blocks in the dialog's exec() until the callback above closes it.
        find<QPushButton>("btnConfiguracoes")->click();
        EXPECT_TRUE(helper.fired());
    }

    QLineEdit *edPath(QDialog *d) { return d->findChild<QLineEdit *>(QStringLiteral("edPath")); }
    void gravar(QDialog *d) { d->findChild<QPushButton *>(QStringLiteral("btnGravar"))->click(); }
};

TEST_F(ConfiguracoesTest, shouldOpenWithTheCurrentFolder)
{
    window().PastaDestino = QStringLiteral("/dados/atual");
    open([&](QDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Configurações"));
        EXPECT_EQ(d->size(), QSize(337, 91));
        EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_EQ(d->parentWidget(), &window());
        // The global dfmConfiguracoes points at the dialog while it is open.
        EXPECT_EQ(sincronizador::dfmConfiguracoes, d);
        EXPECT_EQ(edPath(d)->text(), QStringLiteral("/dados/atual"));
        EXPECT_FALSE(edPath(d)->hasFrame());
        EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("Label1"))->text(),
            QStringLiteral("Informe o local onde os arquivos para sincronização serão gravados:"));
        EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("btnGravar"))->text(), QStringLiteral("&Gravar"));
        EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("btnFinalizar"))->text(), QStringLiteral("&Cancelar"));
        d->reject();
    });
}

// "&Cancelar", Esc and the close icon leave the setting and the file alone.
TEST_F(ConfiguracoesTest, shouldCloseWithoutStoring)
{
    const QString folder = exchangeFolder();
    const std::function<void(QDialog *)> ways[] = {
        [](QDialog *d) { d->findChild<QPushButton *>(QStringLiteral("btnFinalizar"))->click(); },
        [](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](QDialog *d) { d->close(); },
    };
    window().PastaDestino = QStringLiteral("/antes");
    for (const auto &way : ways) {
        open([&](QDialog *d) {
            // A valid folder is typed in, so only the way of closing decides whether anything is
            // stored.
            edPath(d)->setText(folder);
            way(d);
        });
        EXPECT_EQ(window().PastaDestino, QStringLiteral("/antes"));
        // Closing without storing never creates the settings file.
        EXPECT_FALSE(QFile::exists(programPath() + QStringLiteral(".ini")));
        // Reopened, it shows the setting as it was.
        open([&](QDialog *d) {
            EXPECT_EQ(edPath(d)->text(), QStringLiteral("/antes"));
            d->reject();
        });
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(ConfiguracoesTest, shouldRefuseWhatIsNotAFolder)
{
    QFile file(QDir(exchangeFolder()).filePath(QStringLiteral("arquivo.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString empty = QStringLiteral("Informe o caminho completo do local onde deseja armazenar os arquivos!");
    const QString notAFolder = QStringLiteral("O caminho não é uma pasta ou não existe!");
    // An empty text and a text of blanks and tabs give the first warning. An existing file and a
    // missing path give the second.
    const std::pair<QString, QString> cases[] = {
        { QString(), empty },
        { QStringLiteral("   \t "), empty },
        { file.fileName(), notAFolder },
        { exchangeFolder() + QStringLiteral("/nao-existe"), notAFolder },
    };
    window().PastaDestino = QStringLiteral("/antes");
    for (const auto &[typed, warning] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // Clears the boxes shown so far, so shown()[0] is this case's warning.
        resetBoxes();
        open([&](QDialog *d) {
            edPath(d)->setText(typed);
            gravar(d);
            // After a refusal the dialog stays open, with the typed text untouched.
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(edPath(d)->text(), typed);
            d->reject();
        });
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_EQ(boxes.shown()[0].text, warning);
        EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Atenção!!!"));
        EXPECT_EQ(boxes.shown()[0].icon, Icon::Warning);
        EXPECT_EQ(window().PastaDestino, QStringLiteral("/antes"));
        EXPECT_FALSE(QFile::exists(programPath() + QStringLiteral(".ini")));
    }
}

// "&Gravar" trims the text, takes one trailing separator off (not the root's),
// stores the folder and keeps every other line of the settings file.
TEST_F(ConfiguracoesTest, shouldStoreTheFolderAndKeepTheRestOfTheFile)
{
    const QString dir = exchangeFolder();
    struct Case
    {
        QString typed;
        QString stored;
    };
    // "  dir/  " is trimmed to "dir/", then loses its one trailing separator to give dir. "dir//"
    // loses only one separator and keeps the other. "/" is the root and stays as it is.
    const Case cases[] = {
        { dir, dir },
        { QStringLiteral("  ") + dir + QStringLiteral("/  "), dir },
        { dir + QStringLiteral("//"), dir + QStringLiteral("/") },
        { QStringLiteral("/"), QStringLiteral("/") },
    };
    // Another section with CRLF line ends, which must survive every store byte for byte.
    const QByteArray other = "[Dispositivo]\r\nPasta=/media/coletor\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Rewritten before each case, so every case starts from the other section alone.
        writeSettings(other);
        open([&](QDialog *d) {
            edPath(d)->setText(c.typed);
            gravar(d);
            // A successful store closes the dialog.
            EXPECT_FALSE(d->isVisible());
        });
        EXPECT_EQ(window().PastaDestino, c.stored);
        const toolkit::settings::IniFile ini(programPath() + QStringLiteral(".ini"));
        EXPECT_EQ(ini.value(section, key), c.stored);
        EXPECT_EQ(ini.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta")), QStringLiteral("/media/coletor"));
        // The original bytes stay at the start of the file, and the new section is added after
        // them.
        EXPECT_TRUE(settingsBytes().startsWith(other));
        // The section is written with the same header bytes the reading test uses first, ending in
        // CRLF.
        EXPECT_TRUE(settingsBytes().contains("[Configura\xE7\xF5"
                                             "es]\r\n"));
        // Reopened, it shows the new folder.
        open([&](QDialog *d) {
            EXPECT_EQ(edPath(d)->text(), c.stored);
            d->reject();
        });
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(ConfiguracoesTest, shouldTakeTheFolderFromThePicker)
{
    QString askedTitle;
    std::optional<QString> answer;
    // The picker returns an optional: nullopt stands for a cancelled choice, and a value for a
    // chosen folder.
    sincronizador::TdfmConfiguracoes::setFolderPicker([&](QWidget *, const QString &title) {
        askedTitle = title;
        return answer;
    });
    window().PastaDestino = QStringLiteral("/antes");
    open([&](QDialog *d) {
        auto *localizar = d->findChild<QToolButton *>(QStringLiteral("btnLocalizar"));
        ASSERT_TRUE(localizar);
        EXPECT_FALSE(localizar->icon().isNull());
        answer = std::nullopt; // cancelled
        localizar->click();
        EXPECT_EQ(askedTitle, QStringLiteral("Selecione uma pasta"));
        // A cancelled choice leaves the text as it was.
        EXPECT_EQ(edPath(d)->text(), QStringLiteral("/antes"));
        answer = QStringLiteral(" ") + exchangeFolder() + QStringLiteral(" ");
        localizar->click();
        // A chosen folder has its surrounding blanks trimmed before it fills the field.
        EXPECT_EQ(edPath(d)->text(), exchangeFolder());
        d->reject();
    });
}

} // namespace

// The program translates the toolkit's texts (the boxes' buttons) from the
// copy built into it, so its boxes say "&Sim" and "&Não" wherever it runs.
TEST(PrincipalTranslation, shouldCarryTheBrazilianPortugueseButtonTexts)
{
    // Loads the translation built into the program's resources and fails the test if it cannot be
    // read.
    ASSERT_TRUE(toolkit::ui::translateFromPo(QStringLiteral(":/sincronizador/lclstrconsts.pb.po")));
    EXPECT_EQ(toolkit::ui::toolkitString(toolkit::ui::StringId::ButtonYes), QStringLiteral("&Sim"));
    EXPECT_EQ(toolkit::ui::toolkitString(toolkit::ui::StringId::ButtonNo), QStringLiteral("&Não"));
}

/*
 * Checks the toolkit's UI layer around the single Application instance: its standard error box for
 * exceptions caught from handlers and events, the message-box and sound services it lets tests
 * replace, translation from .po files, message-box conventions and the real widget boxes, the
 * modal helper that acts inside a dialog's exec(), and small screen helpers. Recording doubles
 * record each box shown and answer with what the test scripts; fixtures install them in SetUp and
 * some tests reset them afterwards. The Application, its services and the loaded translation are
 * process-wide, so what one test installs can be seen by the tests after it.
 */
#include "captions.h"
#include "recording.h"

#include "toolkit/core/error.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/sound.h"
#include "toolkit/ui/strings.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest-spi.h>
#include "qtprint.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <stdexcept>

namespace {

using namespace toolkit::ui;

// "empty msgstr keeps the built-in text" -> "emptyMsgstrKeepsTheBuiltInText"
template <class Row> std::string caseName(const ::testing::TestParamInfo<Row> &info)
{
    // Builds a name gtest accepts: each character that is not a letter or digit is dropped and the
    // next one is upper-cased, so "msgid after msgid" becomes "msgidAfterMsgid".
    std::string out;
    bool upper = false;
    for (const char *c = info.param.name; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            // Tied to out.empty() so a separator before any letter does not capitalise the first
            // one.
            upper = !out.empty();
            continue;
        }
        out += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return out;
}
using testsupport::ModalHelper;
using testsupport::RecordingMessageBoxes;

Application *app()
{
    return Application::instance();
}

// ---------------------------------------------------------------------------
// The standard error box

class StandardErrorBox : public ::testing::Test
{
protected:
    // Every test routes boxes to the recorder and replaces program termination with a counter, so
    // a Cancel answer is counted instead of ending the test process.
    void SetUp() override
    {
        app()->setMessageBoxes(&boxes);
        app()->setTitle(QStringLiteral("Emblocamento de Fardos"));
        app()->setTerminate([this] { ++terminated; });
    }

    // The expected box text: the error text, a blank line, then the toolkit question in whatever
    // translation is loaded at the time.
    static QString withQuestion(const QString &error)
    {
        return error + QStringLiteral("\n\n") + toolkitString(StringId::ExceptionQuestion);
    }

    RecordingMessageBoxes boxes;
    int terminated = 0;
};

TEST_F(StandardErrorBox, showsTheErrorTextThenTheQuestionTitledWithTheApplicationTitle)
{
    // Quotes, an ampersand, angle brackets and a "\n\r" break; the recorded text keeps all of
    // them, so handleException passes the message on unchanged.
    const QString message = QStringLiteral("Não foi possível abrir \"/x/FARDOS_EMBLOCADOS.xml\"\n\r<BLOCO> & mais");
    app()->handleException(toolkit::Error(message));

    ASSERT_EQ(boxes.shown().size(), 1);
    const auto &box = boxes.shown().front();
    EXPECT_EQ(box.text, withQuestion(message));
    EXPECT_EQ(box.caption, QStringLiteral("Emblocamento de Fardos"));
    EXPECT_EQ(box.icon, Icon::Error);
    EXPECT_EQ(box.buttons, Buttons::OkCancel);
    EXPECT_EQ(terminated, 0);
}

TEST_F(StandardErrorBox, showsOtherExceptionsByTheirUtf8Text)
{
    // For an exception that is not a toolkit::Error, what() is read as UTF-8.
    app()->handleException(std::runtime_error("Falha na gravação"));

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().front().text, withQuestion(QStringLiteral("Falha na gravação")));
}

// answerNext scripts the reply to the next box; only Cancel runs the terminate callback.
TEST_F(StandardErrorBox, onlyCancelEndsTheProgram)
{
    const struct
    {
        Answer answer;
        int terminations;
    } rows[] = { { Answer::Ok, 0 }, { Answer::Cancel, 1 } };
    for (const auto &row : rows) {
        terminated = 0;
        boxes.answerNext(row.answer);
        app()->handleException(toolkit::Error(QStringLiteral("x")));
        EXPECT_EQ(terminated, row.terminations) << "answer " << int(row.answer);
    }
}

TEST_F(StandardErrorBox, asksItsQuestionInTheLoadedTranslation)
{
    // TOOLKIT_PO_FILE is the path of the shipped translation given by the build; after loading it,
    // the question part of the box is the translated one.
    ASSERT_TRUE(translateFromPo(QStringLiteral(TOOLKIT_PO_FILE)));
    app()->handleException(toolkit::Error(QStringLiteral("Erro")));

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown().front().text.endsWith(QStringLiteral("Pressione Cancelar para encerrar o programa.")))
        << boxes.shown().front().text.toStdString();
}

// Each click throws with its count, so the order of the boxes can be traced.
struct ThrowingForm : QObject
{
    void btnGravarClick()
    {
        ++clicks;
        throw toolkit::Error(QStringLiteral("Falha ao gravar %1").arg(clicks));
    }
    int clicks = 0;
};

// handler() wraps the member function and guard() wraps the lambda, so each exception becomes an
// error box and the button goes on working. Two clicks through two connections give four boxes in
// connection order: handler 1, guard, handler 2, guard.
TEST_F(StandardErrorBox, catchesAnErrorThrownFromAClickedHandlerAndGoesOn)
{
    ThrowingForm form;
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, &form, handler(&form, &ThrowingForm::btnGravarClick));
    int guarded = 0;
    QObject::connect(&button, &QPushButton::clicked, &form, [&] {
        guard([&] {
            ++guarded;
            throw std::runtime_error("guardado");
        });
    });

    button.click();
    button.click();

    EXPECT_EQ(form.clicks, 2);
    EXPECT_EQ(guarded, 2);
    ASSERT_EQ(boxes.shown().size(), 4);
    EXPECT_EQ(boxes.shown()[0].text, withQuestion(QStringLiteral("Falha ao gravar 1")));
    EXPECT_EQ(boxes.shown()[1].text, withQuestion(QStringLiteral("guardado")));
    EXPECT_EQ(boxes.shown()[2].text, withQuestion(QStringLiteral("Falha ao gravar 2")));
    EXPECT_EQ(terminated, 0);
}

class ThrowingReceiver : public QObject
{
public:
    // Throws out of event() itself, with no guard around it.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw toolkit::Error(QStringLiteral("evento"));
        return QObject::event(e);
    }
};

// The exception is caught both for a direct sendEvent, which then reports false, and for a posted
// event delivered by processEvents, which must return normally.
TEST_F(StandardErrorBox, catchesWhatLeavesAnEventHandlerUnguarded)
{
    ThrowingReceiver receiver;
    QEvent sent(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &sent));

    // Through the event loop as well: the loop must survive it.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    ASSERT_EQ(boxes.shown().size(), 2);
    for (const auto &box : boxes.shown())
        EXPECT_EQ(box.text, withQuestion(QStringLiteral("evento")));
}

// Each service set by a setter is the one returned; passing nullptr falls back to the real
// implementation, which the dynamic_casts identify.
TEST(ApplicationSeams, fallBackToTheRealServices)
{
    RecordingMessageBoxes boxes;
    testsupport::RecordingSoundPlayer sound;
    app()->setMessageBoxes(&boxes);
    app()->setSoundPlayer(&sound);
    EXPECT_EQ(&app()->messageBoxes(), &boxes);
    EXPECT_EQ(&app()->soundPlayer(), &sound);

    app()->setMessageBoxes(nullptr);
    app()->setSoundPlayer(nullptr);
    EXPECT_NE(dynamic_cast<WidgetMessageBoxes *>(&app()->messageBoxes()), nullptr);
    EXPECT_NE(dynamic_cast<QtSoundPlayer *>(&app()->soundPlayer()), nullptr);
}

TEST(QtSoundPlayerTest, aMissingFileIsSilenceAndNoError)
{
    QtSoundPlayer player;
    // A missing file and an empty path are both played as silence, without throwing.
    EXPECT_NO_THROW(player.playAsync(QStringLiteral("/nonexistent/folder/Alarm.wav")));
    EXPECT_NO_THROW(player.playAsync(QString()));
}

// ---------------------------------------------------------------------------
// Translation from a .po file

class PoFile : public ::testing::Test
{
protected:
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    QString write(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("lclstrconsts.pb.po"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

struct PoCase
{
    // Lets gtest name a failing row by its label.
    friend void PrintTo(const PoCase &row, std::ostream *os) { *os << row.name; }
    const char *name;
    const char *content;
    StringId id;
    const char *expected; // UTF-8
};

class PoTranslation : public PoFile, public ::testing::WithParamInterface<PoCase>
{
};

TEST_P(PoTranslation, translatesTheText)
{
    const PoCase &row = GetParam();
    // translateFromPo returns true when it loaded the file.
    ASSERT_TRUE(translateFromPo(write(row.content)));
    EXPECT_EQ(toolkitString(row.id), QString::fromUtf8(row.expected));
}

// Covers the header entry with an empty msgid, comments and msgctxt, strings continued over
// indented lines, escapes, an empty msgstr, CRLF breaks with a byte-order mark, and plural or
// unknown entries that are skipped. In the continued row the joined msgid must equal the built-in
// question for the lookup to translate it.
const PoCase kTranslations[] = {
    { "plain", "msgid \"&OK\"\nmsgstr \"&Certo\"\n", StringId::ButtonOk, "&Certo" },
    { "header, comments and context",
        "# comment\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "#: lclstrconsts.rsmbcancel\nmsgctxt \"lclstrconsts.rsmbcancel\"\nmsgid \"&Cancel\"\nmsgstr \"&Cancelar\"\n",
        StringId::ButtonCancel, "&Cancelar" },
    { "strings continued over lines",
        "msgid \"\"\n\"Press OK to ignore this error and carry on.\\n\"\n  \"Press Cancel to close the program now.\"\n"
        "msgstr \"\"\n\"Linha 1\\n\"\n\"Linha 2\"\n",
        StringId::ExceptionQuestion, "Linha 1\nLinha 2" },
    { "escapes", "msgid \"Error\"\nmsgstr \"a\\\"b\\\\c\\td\\ne\"\n", StringId::TitleError, "a\"b\\c\td\ne" },
    { "empty msgstr keeps the built-in text", "msgid \"&Yes\"\nmsgstr \"\"\n", StringId::ButtonYes, "&Yes" },
    { "Windows line ends and a byte-order mark", "\xEF\xBB\xBFmsgid \"&No\"\r\nmsgstr \"&N\xC3\xA3o\"\r\n",
        StringId::ButtonNo, "&N\xC3\xA3o" },
    { "plural and unknown entries are skipped, no blank lines needed",
        "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"arquivo\"\nmsgstr[1] \"arquivos\"\n"
        "msgid \"Other\"\nmsgstr \"Outro\"\nmsgid \"&Close\"\nmsgstr \"&Fechar\"",
        StringId::ButtonClose, "&Fechar" },
};

INSTANTIATE_TEST_SUITE_P(Cases, PoTranslation, ::testing::ValuesIn(kTranslations), caseName<PoCase>);

struct BadPo
{
    friend void PrintTo(const BadPo &row, std::ostream *os) { *os << row.name; }
    const char *name;
    const char *content;
};

class PoRefusal : public PoFile, public ::testing::WithParamInterface<BadPo>
{
};

// Every bad file starts with a good entry: a refused file must change nothing.
TEST_P(PoRefusal, throwsAndChangesNothing)
{
    // A good entry comes first: if a bad file were loaded up to its fault, ButtonOk would read
    // "&Certo" afterwards.
    const QString path = write(QByteArray("msgid \"&OK\"\nmsgstr \"&Certo\"\n\n") + GetParam().content);
    try {
        translateFromPo(path);
        ADD_FAILURE() << "no error for: " << GetParam().name;
    } catch (const toolkit::Error &e) {
        // The error message must name the file's path.
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
    EXPECT_EQ(toolkitString(StringId::ButtonOk), QStringLiteral("&OK"));
}

// Syntax faults of each kind, a file that is not a .po file, and bytes that are not UTF-8 in a
// msgstr.
const BadPo kBadFiles[] = {
    { "keyword without a quoted string", "msgid &Cancel\nmsgstr \"x\"\n" },
    { "string without its closing quote", "msgid \"&Cancel\nmsgstr \"x\"\n" },
    { "text after the closing quote", "msgid \"&Cancel\" x\nmsgstr \"x\"\n" },
    { "unknown escape", "msgid \"a\\q\"\nmsgstr \"x\"\n" },
    { "msgstr without msgid", "msgstr \"x\"\n" },
    { "msgid without msgstr at the end", "msgid \"&Cancel\"\n" },
    { "msgid after msgid", "msgid \"a\"\nmsgid \"b\"\nmsgstr \"x\"\n" },
    { "msgctxt without msgid", "msgctxt \"c\"\n" },
    { "unknown keyword", "msgtxt \"a\"\nmsgstr \"x\"\n" },
    { "not a .po file at all", "PK\x03\x04\x01\x02" },
    { "not UTF-8", "msgid \"Error\"\nmsgstr \"\xFF\"\n" },
};

INSTANTIATE_TEST_SUITE_P(Cases, PoRefusal, ::testing::ValuesIn(kBadFiles), caseName<BadPo>);

TEST_F(PoFile, aQuotedStringBeforeAnyKeywordIsRefused)
{
    // A quoted string with no keyword before it to continue is refused like the other faults.
    EXPECT_THROW(translateFromPo(write("\"stray\"\nmsgid \"&OK\"\nmsgstr \"&Certo\"\n")), toolkit::Error);
    EXPECT_EQ(toolkitString(StringId::ButtonOk), QStringLiteral("&OK"));
}

TEST_F(PoFile, aMissingFileChangesNothing)
{
    // A missing file returns false without throwing and leaves the translation loaded before it in
    // place.
    ASSERT_TRUE(translateFromPo(write("msgid \"&OK\"\nmsgstr \"&Certo\"\n")));
    EXPECT_FALSE(translateFromPo(dir.filePath(QStringLiteral("absent.po"))));
    EXPECT_EQ(toolkitString(StringId::ButtonOk), QStringLiteral("&Certo"));
}

TEST_F(PoFile, aFolderInPlaceOfTheFileIsRefused)
{
    const QString folder = dir.filePath(QStringLiteral("lclstrconsts.pb.po"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder at the path throws instead of counting as a missing file.
    EXPECT_THROW(translateFromPo(folder), toolkit::Error);
}

TEST(ShippedTranslation, translatesEveryToolkitText)
{
    const struct
    {
        StringId id;
        const char *portuguese;
    } rows[] = {
        { StringId::ButtonOk, "&OK" },
        { StringId::ButtonCancel, "&Cancelar" },
        { StringId::ButtonYes, "&Sim" },
        { StringId::ButtonNo, "&Não" },
        { StringId::ButtonClose, "&Fechar" },
        { StringId::TitleError, "Erro" },
        { StringId::TitleInformation, "Informação" },
        { StringId::TitleConfirmation, "Confirmação" },
        { StringId::TitleWarning, "Atenção" },
        { StringId::ExceptionQuestion,
            "Pressione OK para ignorar o erro e continuar.\nPressione Cancelar para encerrar o programa." },
    };
    // Ties the table to the enum with ExceptionQuestion as its last id, so adding a toolkit text
    // fails the build until a row is added here.
    static_assert(std::size(rows) == int(StringId::ExceptionQuestion) + 1, "one row per toolkit text");

    ASSERT_TRUE(translateFromPo(QStringLiteral(TOOLKIT_PO_FILE)));
    for (const auto &row : rows)
        EXPECT_EQ(toolkitString(row.id), QString::fromUtf8(row.portuguese)) << "text " << int(row.id);
}

// ---------------------------------------------------------------------------
// Message boxes

TEST(MessageBoxConventions, noticesAreOkBoxesAndOnlyYesConfirms)
{
    RecordingMessageBoxes boxes;
    // inform shows an Information box with only Ok.
    boxes.inform(QStringLiteral("Bloco fechado"), QStringLiteral("Atenção!"));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, Icon::Information);
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);

    // confirm shows a Question box with Yes and No and is true only for Yes; the third call has no
    // scripted answer and still returns false.
    boxes.answerNext(Answer::Yes);
    EXPECT_TRUE(boxes.confirm(QStringLiteral("Reabrir?"), QStringLiteral("Atenção!")));
    boxes.answerNext(Answer::No);
    EXPECT_FALSE(boxes.confirm(QStringLiteral("Reabrir?"), QStringLiteral("Atenção!")));
    EXPECT_FALSE(boxes.confirm(QStringLiteral("Reabrir?"), QStringLiteral("Atenção!")));
    ASSERT_EQ(boxes.shown().size(), 4);
    EXPECT_EQ(boxes.shown()[1].icon, Icon::Question);
    EXPECT_EQ(boxes.shown()[1].buttons, Buttons::YesNo);
}

TEST(ForDisplay, turnsTheProgramsLineBreaksIntoPlainOnes)
{
    const struct
    {
        QString in;
        QString out;
    } rows[] = {
        { QStringLiteral("a\n\rb"), QStringLiteral("a\nb") },
        { QStringLiteral("a\r\nb"), QStringLiteral("a\nb") },
        { QStringLiteral("a\nb"), QStringLiteral("a\nb") },
        { QStringLiteral("a\n\r\n\rb\n\r"), QStringLiteral("a\n\nb\n") },
        { QString(), QString() },
    };
    // "\n\r" and "\r\n" each become one "\n", taken from the left: "a\n\r\n\rb\n\r" splits into
    // "\n\r", "\n\r", "\n\r" and gives "a\n\nb\n".
    for (const auto &row : rows)
        EXPECT_EQ(WidgetMessageBoxes::forDisplay(row.in), row.out) << row.in.toStdString();
}

// Acts on a real QMessageBox from inside its exec(); a box that is not a
// QMessageBox is closed anyway so the test cannot hang.
QMessageBox *asMessageBox(QWidget *modal)
{
    // A box that is not a QMessageBox is reported and closed so exec() returns.
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) {
        ADD_FAILURE() << "the modal widget is not a message box";
        modal->close();
    }
    return box;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts << button->text();
    // Sorted so the comparison does not depend on how the style lays the buttons out.
    texts.sort();
    return texts;
}

TEST(WidgetMessageBoxesTest, showsThePlainTextTitleIconAndTranslatedButtons)
{
    ASSERT_TRUE(translateFromPo(QStringLiteral(TOOLKIT_PO_FILE)));
    QString title, text, defaultText;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Runs inside the box's exec(): it records what the box shows, then clicks the translated
    // Cancel button so show() returns Cancel.
    ModalHelper helper([&](QWidget *modal) {
        QMessageBox *box = asMessageBox(modal);
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        buttons = buttonTexts(box);
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("&Cancelar"))
                button->click();
        }
    });

    WidgetMessageBoxes boxes;
    const Answer answer = boxes.show(
        QStringLiteral("Linha <b>1</b>\n\rLinha 2"), QStringLiteral("Atenção!"), Icon::Error, Buttons::OkCancel);

    EXPECT_TRUE(helper.fired());
    EXPECT_EQ(answer, Answer::Cancel);
    EXPECT_EQ(title, QStringLiteral("Atenção!"));
    // The "\n\r" break is converted and the text is shown as plain text, so "<b>" is drawn
    // literally and not as markup.
    EXPECT_EQ(text, QStringLiteral("Linha <b>1</b>\nLinha 2"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, (QStringList { QStringLiteral("&Cancelar"), QStringLiteral("&OK") }));
    // With OkCancel, OK is the default button.
    EXPECT_EQ(defaultText, QStringLiteral("&OK"));
}

struct KeyCase
{
    Buttons buttons;
    Icon icon;
    QMessageBox::Icon qtIcon;
    Qt::Key key;
    Answer expected;
    QStringList labels; // sorted
};

class WidgetMessageBoxKeys : public ::testing::TestWithParam<KeyCase>
{
};

// Return takes the default button and Escape the safe answer: Ok when it is the only button,
// otherwise Cancel or No. YesNoDefaultNo makes No the default, so both keys give No.
TEST_P(WidgetMessageBoxKeys, returnTakesTheDefaultAndEscapeTheSafeAnswer)
{
    const KeyCase &row = GetParam();
    QStringList labels;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalHelper helper([&](QWidget *modal) {
        QMessageBox *box = asMessageBox(modal);
        if (!box)
            return;
        labels = buttonTexts(box);
        icon = box->icon();
        QTest::keyClick(box, row.key);
        // If the key left the box open, it is closed so exec() returns and the test does not hang.
        if (box->isVisible()) {
            ADD_FAILURE() << "the key did not close the box";
            box->close();
        }
    });

    const Answer answer
        = WidgetMessageBoxes().show(QStringLiteral("Texto"), QStringLiteral("Título"), row.icon, row.buttons);

    EXPECT_TRUE(helper.fired());
    EXPECT_EQ(answer, row.expected);
    EXPECT_EQ(labels, row.labels);
    EXPECT_EQ(icon, row.qtIcon);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidgetMessageBoxKeys,
    ::testing::Values(
        KeyCase { Buttons::Ok, Icon::Information, QMessageBox::Information, Qt::Key_Return, Answer::Ok, { "&OK" } },
        KeyCase { Buttons::Ok, Icon::Warning, QMessageBox::Warning, Qt::Key_Escape, Answer::Ok, { "&OK" } },
        KeyCase {
            Buttons::OkCancel, Icon::Error, QMessageBox::Critical, Qt::Key_Return, Answer::Ok, { "&Cancel", "&OK" } },
        KeyCase { Buttons::OkCancel, Icon::Error, QMessageBox::Critical, Qt::Key_Escape, Answer::Cancel,
            { "&Cancel", "&OK" } },
        KeyCase {
            Buttons::YesNo, Icon::Question, QMessageBox::Question, Qt::Key_Return, Answer::Yes, { "&No", "&Yes" } },
        KeyCase {
            Buttons::YesNo, Icon::Question, QMessageBox::Question, Qt::Key_Escape, Answer::No, { "&No", "&Yes" } },
        KeyCase { Buttons::YesNoDefaultNo, Icon::Question, QMessageBox::Question, Qt::Key_Return, Answer::No,
            { "&No", "&Yes" } },
        KeyCase { Buttons::YesNoDefaultNo, Icon::Question, QMessageBox::Question, Qt::Key_Escape, Answer::No,
            { "&No", "&Yes" } }));

// A box is never wider than the program's forms, the standard error box with
// a long database message included: a text with no room on one line wraps,
// between words where it can, and loses no character.
TEST(WidgetMessageBoxesTest, areNoWiderThanTheProgramsFormsAndWrapWhatHasNoRoom)
{
    QDialog form; // the program's forms are made for a 240-pixel screen
    form.setFixedSize(240, 268);
    const QWidget neverSized; // Qt's default size: nothing the program chose
    // The limit equals the fixed form's 240 pixels; the widget left at Qt's default size does not
    // raise it.
    EXPECT_EQ(WidgetMessageBoxes::widthLimit(), 240);

    // Records each box's text, caption and size as laid out, without waiting for a user.
    testsupport::MeasuredMessageBoxes boxes;
    app()->setMessageBoxes(&boxes);
    app()->setTitle(QStringLiteral("Embarque de Fardos"));
    int terminated = 0;
    app()->setTerminate([&] { ++terminated; });
    const QString fits = QStringLiteral("Este fardo não foi localizado,\n\rno cadastro da retaguarda.");
    boxes.inform(fits, QStringLiteral("Fardo não localizado!!!"));
    boxes.inform(
        QStringLiteral("Qtde de fardos para embarque atingida. Total para embarque: 30"), QStringLiteral("Atenção!"));
    boxes.inform(QStringLiteral("Não foi possível gravar /media/coletor/") + QString(60, QLatin1Char('x'))
            + QStringLiteral("/FARDOS_EMBARCADOS.xml"),
        QStringLiteral("Atenção!"));
    // Goes through handleException, so the box gets the question appended and the application
    // title as caption.
    app()->handleException(toolkit::Error(QStringLiteral(
        "Erro na consulta ao banco de dados da retaguarda: ERROR:  relation \"clientes_enderecos\" does not exist\n"
        "LINE 1: ...F.NUM_FARDO FROM FARDOS F INNER JOIN CLIENTES_ENDERECOS C ON C.SEQ_PLA_ENDERECO = "
        "F.SEQ_PLA_ENDERECO AND C.SEQ_PLA_CLIENTE = F.SEQ_PLA_CLIENTE\n(42P01) QPSQL: Unable to create query")));
    // Resets the seams so later tests get the real boxes and termination.
    app()->setMessageBoxes(nullptr);
    app()->setTerminate({});

    EXPECT_EQ(terminated, 0);
    ASSERT_EQ(boxes.measured.size(), 4);
    testsupport::expectEveryBoxFits(boxes, 240);
    // A text that fits keeps its own line breaks only; the others wrap.
    EXPECT_EQ(boxes.measured[0].text, WidgetMessageBoxes::forDisplay(fits));
    // Boxes 1 and 2 must have gained at least one break by wrapping, and the long database error
    // (box 3) more than four.
    for (int i = 1; i < 4; ++i)
        EXPECT_GT(boxes.measured[i].text.count(QLatin1Char('\n')), i == 3 ? 4 : 0) << i;
    EXPECT_EQ(boxes.measured[3].caption, QStringLiteral("Embarque de Fardos"));
}

// ---------------------------------------------------------------------------
// The modal helper

TEST(ModalHelperTest, actsInsideADialogsExec)
{
    QDialog dialog;
    // The helper receives the dialog while its exec() runs and must close it, or exec() would
    // never return.
    ModalHelper helper([&](QWidget *modal) {
        EXPECT_EQ(modal, &dialog);
        modal->close();
    });
    dialog.exec();
    EXPECT_TRUE(helper.fired());
}

TEST(ModalHelperTest, waitsForTheNextModalWidgetNotTheOneAlreadyUp)
{
    QDialog outer;
    QDialog inner(&outer);
    QWidget *innerSaw = nullptr;
    ModalHelper outerHelper([&](QWidget *) {
        ModalHelper innerHelper([&](QWidget *modal) {
            innerSaw = modal;
            if (modal == &inner)
                modal->close();
        });
        // The program pumps events before it opens the next form; a helper
        // that took the outer dialog for the next one has fired by now.
        QTest::qWait(30);
        // If the inner helper has already fired, it took the outer dialog, so the inner one is not
        // opened and innerSaw shows the wrong widget.
        if (!innerHelper.fired())
            inner.exec();
        outer.close();
    });
    outer.exec();
    EXPECT_TRUE(outerHelper.fired());
    EXPECT_EQ(innerSaw, &inner);
}

TEST(ModalHelperTest, failsWhenNoModalWidgetAppears)
{
    // The helper waits less than the 300 ms the test spends, then reports a non-fatal failure that
    // EXPECT_NONFATAL_FAILURE captures and checks by its text.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalHelper helper([](QWidget *) {}, 50);
            QTest::qWait(300);
        },
        "no modal widget appeared");
}

// ---------------------------------------------------------------------------
// Screen helpers

TEST(SplashProgress, advancesByOneAndStartsAgainAtOne)
{
    const struct
    {
        int before;
        int after;
    } rows[] = { { 0, 1 }, { 1, 2 }, { 99, 100 }, { 100, 1 } };
    QProgressBar bar;
    bar.setRange(0, 100);
    for (const auto &row : rows) {
        bar.setValue(row.before);
        advanceSplashProgress(&bar);
        EXPECT_EQ(bar.value(), row.after) << "from " << row.before;
    }
}

TEST(ScreenCursor, hourglassIsAValueAndDefaultUndoesOnlyTheToolkitsOverride)
{
    QGuiApplication::setOverrideCursor(Qt::CrossCursor); // someone else's

    // The hourglass is a state, not a count: setting it twice pushes one override, shown by the
    // single restore at the end emptying the stack.
    setScreenCursor(Cursor::HourGlass);
    setScreenCursor(Cursor::HourGlass);
    EXPECT_EQ(screenCursor(), Cursor::HourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // Default removes only the toolkit's own override, leaving the cross cursor set before it; a
    // second Default changes nothing.
    setScreenCursor(Cursor::Default);
    EXPECT_EQ(screenCursor(), Cursor::Default);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);

    setScreenCursor(Cursor::Default);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);

    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitingPanel, comesToTheFrontAndGoesToTheBack)
{
    QWidget form;
    auto *panel = new QWidget(&form);
    auto *grid = new QWidget(&form);
    panel->hide();

    // Showing the panel raises it, making it the form's last child and so drawn on top; hiding it
    // lowers it to the first child and leaves the grid visible.
    showWaitingPanel(panel);
    EXPECT_TRUE(panel->isVisibleTo(&form));
    EXPECT_EQ(form.children().last(), panel);

    hideWaitingPanel(panel);
    EXPECT_FALSE(panel->isVisibleTo(&form));
    EXPECT_EQ(form.children().first(), panel);
    EXPECT_TRUE(grid->isVisibleTo(&form));
}

class EventCounter : public QObject
{
public:
    bool event(QEvent *e) override
    {
        // Counts only User events and passes every other event on.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++count;
        return true;
    }
    int count = 0;
};

// The first call pumps at once and delivers the posted event. A second call within the 60-second
// interval does nothing, so the second event stays queued; a pump with a zero interval then
// delivers it (count 2) and delivers again on its next call (count 3).
TEST(ThrottledPumpTest, pumpsAtOnceThenOnlyAfterTheInterval)
{
    EventCounter counter;
    ThrottledPump pump(60 * 1000);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    pump();
    EXPECT_EQ(counter.count, 1);

    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    pump();
    EXPECT_EQ(counter.count, 1);

    ThrottledPump always(0);
    always();
    EXPECT_EQ(counter.count, 2);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    always();
    EXPECT_EQ(counter.count, 3);
}

} // namespace

// The forms' font comes with the program: the application object installs it
// from its own resources, so it is there on a machine that has no such font.
TEST(FormFont, isTheShippedFontAndTheDefaultOfEveryWidget)
{
    // The family the application installed from its resources must be registered and be every new
    // widget's default, at the form pixel size and in bold as well.
    const QString family = Application::formFontFamily();
    EXPECT_TRUE(QFontDatabase::families().contains(family));
    QWidget widget;
    const QFontInfo shown(widget.font());
    EXPECT_EQ(shown.family(), family);
    EXPECT_EQ(shown.pixelSize(), Application::FormFontPixels);
    QFont bold = widget.font();
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), family);
    EXPECT_TRUE(QFontInfo(bold).bold());
    // Asked for by name, Arial is drawn in the shipped font, which has its widths.
    QFont arial(QStringLiteral("Arial"));
    // A font asked for by another family name is drawn in the shipped family.
    EXPECT_EQ(QFontInfo(arial).family(), family);
}

// Esc reaches the form when the control with the focus does not take it; a
// dialog would then reject and close. The caption's close box still closes.
TEST(KeepOpenOnEscape, escapeDoesNothingButTheCloseBoxStillCloses)
{
    QDialog form;
    auto *button = new QPushButton(QStringLiteral("x"), &form);
    // Not auto-default, so the focused button does not take the key events and Esc reaches the
    // form as the comment above describes.
    button->setAutoDefault(false);
    keepOpenOnEscape(&form);
    form.show();
    button->setFocus();
    // Escape is sent once to the focused button and once to the form itself; neither closes it.
    QTest::keyClick(button, Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    // Other keys still reach the form's own handling.
    QTest::keyClick(&form, Qt::Key_A);
    EXPECT_TRUE(form.isVisible());
    // close() still works, as the caption's close box does.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());

    // The same form without the filter goes on Esc: the test above would see it.
    QDialog plain;
    // A dialog without the filter closes on Escape, so the check above would catch the filter
    // doing nothing.
    plain.show();
    QTest::keyClick(&plain, Qt::Key_Escape);
    EXPECT_FALSE(plain.isVisible());
}

// Opening a load (information form, capture form), scanning, closing and
// reopening, through the real forms.
#include "embarquefixture.h"

#include "captions.h"

#include "uCarga.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/data/dblabel.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace embarquetest;
using toolkit::ui::Answer;
using toolkit::ui::Buttons;
using toolkit::ui::Icon;

namespace {

// Rows of the fixture's load list.
constexpr int Load10Block7 = 0; // four bales, none loaded, instruction quantity 3
constexpr int Load12345Block8 = 1; // two bales, one loaded
constexpr int Load12345Block9 = 2; // closed, both loaded

// The fixture's bytes with one attribute of one bale changed.
QByteArray withValue(const QByteArray &bytes, int bloco, const char *maquina, const char *numero, const char *attribute,
    const char *value)
{
    // The fixture holds one bale per line, so splitting on newlines and joining again changes only
    // the matched line and keeps every other byte as it was, which the byte-for-byte file
    // comparisons rely on.
    QList<QByteArray> lines = bytes.split('\n');
    int changed = 0;
    for (QByteArray &line : lines) {
        // All three attributes must sit on the same line. NUM_FARDO is right-justified to ten
        // characters, as the file stores it: "123456" is matched as four blanks followed by
        // 123456.
        if (line.contains(" SEQ_BLOCO=\"" + QByteArray::number(bloco) + "\"")
            && line.contains(" COD_MAQUINA=\"" + QByteArray(maquina) + "\"")
            && line.contains(" NUM_FARDO=\"" + QByteArray(numero).rightJustified(10) + "\"")) {
            // The line goes through QString because the regular expression works on QString. Any
            // non-ASCII text in the line comes back as the same UTF-8 bytes.
            QString text = QString::fromUtf8(line);
            text.replace(QRegularExpression(QStringLiteral(" %1=\"[^\"]*\"").arg(QLatin1String(attribute))),
                QStringLiteral(" %1=\"%2\"").arg(QLatin1String(attribute), QLatin1String(value)));
            line = text.toUtf8();
            ++changed;
        }
    }
    // A key matching no line, or more than one, fails the test and names the key. The bytes are
    // still returned, so later comparisons run on them.
    EXPECT_EQ(changed, 1) << bloco << " " << maquina << " " << numero;
    return lines.join('\n');
}

class CargaTest : public EmbarqueTest
{
protected:
    // m_original keeps the bytes as read, so a test can compare the rewritten file with them. No
    // box may appear while the fixture is loaded.
    void startWithFixture()
    {
        m_original = fixture("embarcados_coletor.xml");
        start(m_original);
        ASSERT_TRUE(m_boxes.shown().isEmpty());
    }

    // Only boxes shown since the last m_boxes.reset() are listed.
    QStringList captions() const { return m_boxes.captions(); }

    QByteArray m_original;
};

// The three ways the capture form can be left; each one is run by LeaveTest.
enum class Leave { Retornar, CloseBox, FecharCarga };

// The names serve both as gtest's printed value and as the test-name suffix, so they must stay
// valid identifier text.
const char *nameOf(Leave leave)
{
    switch (leave) {
    case Leave::Retornar:
        return "Retornar";
    case Leave::CloseBox:
        return "CloseBox";
    case Leave::FecharCarga:
        return "FecharCarga";
    }
    return "";
}

// gtest finds this overload by argument-dependent lookup, because it sits in the same namespace as
// Leave.
void PrintTo(Leave leave, std::ostream *os)
{
    *os << nameOf(leave);
}

class LeaveTest : public CargaTest, public ::testing::WithParamInterface<Leave>
{
};

TEST_P(LeaveTest, EveryWayOutCopiesTheMarksBackAndRewritesTheFile)
{
    startWithFixture();
    // The confirmation appears from inside the capture form's modal loop, so its answer must be
    // queued before the load is opened.
    if (GetParam() == Leave::FecharCarga)
        m_boxes.answerNext(Answer::Yes);
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        // As the scan steps below show, characters three to five are the machine (001) and
        // characters six to eleven are the bale number (123456).
        type(capture, "99001123456X");
        switch (GetParam()) {
        case Leave::Retornar:
            button(capture, "btnRetornar")->click();
            break;
        case Leave::CloseBox:
            capture.close();
            break;
        case Leave::FecharCarga:
            button(capture, "btnFecharCarga")->click();
            break;
        }
        // Each way out must hide the form before the callback returns.
        EXPECT_FALSE(capture.isVisible());
    });

    // Scanning changes only EMBARCADO of bale 001/123456 in block 7. Every other attribute must
    // come back exactly as read.
    QByteArray expected = withValue(m_original, 7, "001", "123456", "EMBARCADO", "S");
    if (GetParam() == Leave::FecharCarga) {
        ASSERT_EQ(m_boxes.shown().size(), 1);
        EXPECT_EQ(m_boxes.shown().front().text, "Confirma o fechamento deste bloco?");
        EXPECT_EQ(m_boxes.shown().front().caption, "Fechar este bloco?");
        EXPECT_EQ(m_boxes.shown().front().icon, Icon::Question);
        EXPECT_EQ(m_boxes.shown().front().buttons, Buttons::YesNo);
        // Every bale of this load, and no bale of another one (the same key in the next load stays open).
        for (const char *numero : { "123456", "123457", "123458" })
            expected = withValue(expected, 7, "001", numero, "FECHADA", "S");
        // These four bales are the whole of Load10Block7. The matching key 001/123456 in block 8
        // must keep FECHADA="N".
        expected = withValue(expected, 7, "002", "1234", "FECHADA", "S");
    } else {
        EXPECT_TRUE(m_boxes.shown().isEmpty());
    }
    // The file is compared byte for byte, so the rewrite must keep the fixture's layout except for
    // the changed attributes.
    EXPECT_EQ(fileBytes(), expected);
    EXPECT_EQ(bale(10, 7, "001", "123456", "EMBARCADO"), "S");
    // Block 8 has a bale with the same machine and number, and closing block 7 must not reach it.
    EXPECT_EQ(bale(12345, 8, "001", "123456", "FECHADA"), "N");
    EXPECT_EQ(load(Load10Block7, "QTDE_CARREGADOS"), "1");

    // The open and reopen buttons are mutually exclusive: open is enabled only for a load that is
    // not closed, and reopen only for a closed one.
    const bool closed = GetParam() == Leave::FecharCarga;
    EXPECT_EQ(load(Load10Block7, "FECHADO"), closed ? "S" : "N");
    EXPECT_EQ(button("btnAbrirCarga")->isEnabled(), !closed);
    EXPECT_EQ(button("btnReabrirCarga")->isEnabled(), closed);
    // Leaving the capture must undo the lock taken while it was up: the wait panel is hidden and
    // the cursor is back to default.
    EXPECT_FALSE(form().findChild<QLabel *>("pnlAguarde")->isVisible());
    EXPECT_EQ(toolkit::ui::screenCursor(), toolkit::ui::Cursor::Default);
    // The store is whole again.
    EXPECT_EQ(store().recordCount(), 8);
}

// The name generator makes the instances end in Retornar, CloseBox and FecharCarga.
INSTANTIATE_TEST_SUITE_P(Ways, LeaveTest, ::testing::Values(Leave::Retornar, Leave::CloseBox, Leave::FecharCarga),
    [](const ::testing::TestParamInfo<Leave> &info) { return std::string(nameOf(info.param)); });

TEST_F(CargaTest, OpeningAndLeavingWithoutScanningStillRewritesTheWholeFile)
{
    startWithFixture();
    // Only the file on disk is replaced. The store still holds what start() read, and the rewrite
    // is made from it.
    writeFile("replaced while running");
    selectLoad(Load12345Block8);
    openSelectedLoad([](QDialog &) {});
    // The rewrite comes from the store even when nothing was scanned, so the junk is gone and the
    // original bytes are back.
    EXPECT_EQ(fileBytes(), m_original);
}

TEST_F(CargaTest, TheInformationFormShowsTheFirstInstructionOfTheLoadWhileTheMainFormIsLocked)
{
    // Sixty characters is longer than the 45 kept, so the cut can be seen.
    const QString obs3 = QString(60, QLatin1Char('o'));
    // The file holds two instructions for block 1 (sequences 1 and 2) and a third in block 2. Only
    // bale 1's record carries the fields shown below.
    start(exchangeFile({
        nota({ { "NUM_FARDO", "         2" }, { "SEQ_INSTRUCAO", "1" }, { "INSTRUCAO", "SEGUNDA" } }),
        nota({ { "NUM_FARDO", "         1" }, { "SEQ_INSTRUCAO", "2" }, { "INSTRUCAO", "PRIMEIRA" },
            { "CONTRATO", "CT-9" }, { "MOTORISTA", "João Motorista" }, { "PLACA_CAVALO", "CAV0001" },
            { "PLACA_CARRETA", "CAR0001" }, { "PLACA_CARRETA2", "CAR0002" }, { "DESTINO", "Porto de Santos" },
            { "TRANSPORTE", "Transportes X" }, { "ORDEM", "77" }, { "DATA_LCTO", "02/05/2024" },
            { "OBS1", "primeira obs" }, { "OBS2", "segunda obs" }, { "OBS3", obs3 } }),
        nota({ { "NUM_FARDO", "         3" }, { "SEQ_INSTRUCAO", "2" }, { "INSTRUCAO", "PRIMEIRA" } }),
        // Another load's instruction is not among this load's rows.
        nota({ { "SEQ_BLOCO", "2" }, { "SEQ_INSTRUCAO", "3" } }),
    }));
    // The second callback runs while the information form is up. The first runs later, with the
    // capture form.
    openSelectedLoad([](QDialog &) {},
        [&](QDialog &info) {
            EXPECT_EQ(info.windowTitle(), QString::fromUtf8("Informações"));
            EXPECT_EQ(info.size(), QSize(240, 265));
            // Each label is named one OBS lower than its attribute: OBS1 goes to DBTextOBS, OBS2
            // to DBTextOBS1 and OBS3 to DBTextOBS2.
            const QList<std::pair<const char *, QString>> shown = {
                { "DBTextMOTORISTA", QString::fromUtf8("João Motorista") },
                { "DBTextPLACA_CAVALO", "CAV0001" },
                { "DBTextPLACA_CARRETA", "CAR0001" },
                { "DBTextPLACA_CARRETA2", "CAR0002" },
                { "DBTextDESTINO", "Porto de Santos" },
                { "DBTextTRANSPORTE", "Transportes X" },
                { "DBTextORDEM", "77" },
                { "DBTextDATA_LCTO", "02/05/2024" },
                { "DBTextINSTRUCAO", "PRIMEIRA" },
                { "DBTextCONTRATO", "CT-9" },
                // The remarks move up one name and are cut to 40, 40 and 45.
                { "DBTextOBS", "primeira obs" },
                { "DBTextOBS1", "segunda obs" },
                { "DBTextOBS2", obs3.left(45) },
            };
            for (const auto &[name, text] : shown) {
                auto *label = info.findChild<toolkit::data::DBLabel *>(QLatin1String(name));
                ASSERT_NE(label, nullptr) << name;
                EXPECT_EQ(label->text(), text) << name;
            }
            // Two instruction rows (sequences 1 and 2) are loaded. Sequence 3 of block 2 is left
            // out.
            EXPECT_EQ(form().mdInforma->recordCount(), 2);
            EXPECT_FALSE(info.findChild<QLabel *>("Image1")->isVisible());

            // Behind the modal forms the main form waits, locked.
            EXPECT_TRUE(form().findChild<QLabel *>("pnlAguarde")->isVisible());
            // While either modal form is up, the load list and both load buttons stay disabled.
            EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());
            EXPECT_FALSE(button("btnReabrirCarga")->isEnabled());
            EXPECT_FALSE(form().findChild<toolkit::data::DataGrid *>("dbgCargas")->isEnabled());
        });
    // Once both forms are gone, the list and the open button are usable again.
    EXPECT_TRUE(button("btnAbrirCarga")->isEnabled());
    EXPECT_TRUE(form().findChild<toolkit::data::DataGrid *>("dbgCargas")->isEnabled());
}

TEST_F(CargaTest, ScansMarkTheOpenLoadsBalesAndReportTheOthers)
{
    startWithFixture();
    // One scan and everything that should be seen after it. The steps run in order on the same
    // form, so each step's counts build on the one before.
    struct Step
    {
        const char *code;
        const char *caption; // the box shown, or none
        QString text;
        // Counters as shown on the capture form, as text. Disponiveis is the four bales minus
        // those loaded: 4 − 1 = 3 after the first mark.
        const char *embarcados, *disponiveis;
        const char *logLine; // the line added, or none
    };
    // The first step leaves its eleven characters in the box, and the "X" of the second completes
    // them to twelve, loading bale 123456.
    const QList<Step> steps = {
        // Not yet twelve characters: nothing happens.
        { "99001123456", nullptr, {}, "0", "4", nullptr },
        { "X", nullptr, {}, "1", "3", "Fardo:123456, peso:245,5 embarcado" },
        { "99001123456Z", "Fardo já embarcado!!!", "O fardo nº: 123456, pesando: 245,5\n\r já foi embarcado.", "1", "3",
            nullptr },
        // Zeros inside the code stay: 001234 is not the bale 1234.
        { "99002001234X", "Fardo não localizado!!!", "Este fardo não foi localizado,\n\rentre os fardos deste bloco.",
            "1", "3", nullptr },
        // A bale of another load is not looked for.
        { "99001200001X", "Fardo não localizado!!!", "Este fardo não foi localizado,\n\rentre os fardos deste bloco.",
            "1", "3", nullptr },
        // Blanks around the number are dropped before it is aligned.
        { "AB002  1234 ", nullptr, {}, "2", "2", "Fardo:1234, peso:240,0 embarcado" },
    };
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        EXPECT_EQ(capture.windowTitle(), "Captura de Fados para embarque");
        // Embarcaveis counts every bale of the load, whether loaded or not; it stays 4 throughout.
        EXPECT_EQ(counter(capture, "edFardosEmbarcaveis"), "4");
        // The loaded-bales list button is disabled while nothing is loaded.
        EXPECT_FALSE(button(capture, "btnFardosEmbarcados")->isEnabled());
        auto *box = capture.findChild<QLineEdit *>("edCaptura");
        QStringList expectedLog;
        for (const Step &step : steps) {
            SCOPED_TRACE(step.code);
            // The reset clears the boxes, so shown() holds only what this step produced.
            m_boxes.reset();
            // The text is added to whatever the box already holds, which is how the lone "X"
            // completes the first step's code.
            type(capture, QString::fromLatin1(step.code));
            if (step.caption) {
                ASSERT_EQ(m_boxes.shown().size(), 1);
                EXPECT_EQ(m_boxes.shown().front().caption, QString::fromUtf8(step.caption));
                EXPECT_EQ(m_boxes.shown().front().text, step.text);
                EXPECT_EQ(m_boxes.shown().front().icon, Icon::Information);
                EXPECT_EQ(m_boxes.shown().front().buttons, Buttons::Ok);
            } else {
                EXPECT_TRUE(m_boxes.shown().isEmpty());
            }
            if (step.logLine)
                expectedLog << QString::fromUtf8(step.logLine);
            EXPECT_EQ(counter(capture, "edFardosEmbarcados"), step.embarcados);
            EXPECT_EQ(counter(capture, "edFardosDisponiveis"), step.disponiveis);
            // The log only grows: it holds one line for each bale marked, in scan order.
            EXPECT_EQ(log(capture), expectedLog);
            // The load row and the main form's panel follow at once.
            EXPECT_EQ(load(Load10Block7, "QTDE_CARREGADOS"), step.embarcados);
            // DBText4 on the main form shows the same count as QTDE_CARREGADOS.
            EXPECT_EQ(form().findChild<toolkit::data::DBLabel *>("DBText4")->text(), step.embarcados);
            // Each complete code leaves the box empty for the next.
            EXPECT_EQ(box->text().isEmpty(), QString::fromLatin1(step.code).size() != 11);
        }
        EXPECT_TRUE(button(capture, "btnFardosEmbarcados")->isEnabled());
        EXPECT_EQ(counter(capture, "edFardosEmbarcaveis"), "4");

        // Scanners end a code with Enter: it must press no button of the form.
        type(capture, "99001123457X");
        // The third bale reaches the load's instruction quantity of 3, which shows a box; the
        // reset below clears it before Enter is checked.
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "3");
        m_boxes.reset();
        // A form the key opened by mistake is closed again, so the test fails instead of waiting.
        QTimer guard;
        // The timer fires inside the nested event loop of any form that Enter opened. Without it,
        // keyClick would block until someone closed that form.
        QObject::connect(&guard, &QTimer::timeout, [&capture] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != &capture) {
                ADD_FAILURE() << "Enter opened " << modal->objectName().toStdString();
                modal->close();
            }
        });
        // Every 10 ms the active modal widget is checked, so a form opened by mistake does not
        // stay up for long.
        guard.start(10);
        QTest::keyClick(box, Qt::Key_Return);
        // The capture stays open, no box appears and the load is not closed, so Enter reached
        // neither the close-load button nor any other.
        EXPECT_TRUE(capture.isVisible());
        EXPECT_TRUE(m_boxes.shown().isEmpty());
        EXPECT_EQ(load(Load10Block7, "FECHADO"), "N");
    });
    // The marks outlive the form. Bale 200001 belongs to block 8, so the "not found" scan left it
    // untouched.
    EXPECT_EQ(bale(10, 7, "002", "1234", "EMBARCADO"), "S");
    EXPECT_EQ(bale(12345, 8, "001", "200001", "EMBARCADO"), "N");
}

// The box takes one code only: a code left in it after the standard error box
// would keep every later scan out.
TEST_F(CargaTest, AScanThatEndsInTheErrorBoxLeavesTheBoxEmptyAndFocusedForTheNextCode)
{
    startWithFixture();
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        auto *box = capture.findChild<QLineEdit *>("edCaptura");
        // Nothing in a sound capture fails: a capture table that lost its
        // fields stands in for an error of the tables.
        auto *tdfmCarga = qobject_cast<embarque::TdfmCarga *>(&capture);
        // The qobject_cast confirms the callback really got the capture form's own class before
        // its table is touched.
        ASSERT_NE(tdfmCarga, nullptr);
        tdfmCarga->mdFardosCarga->clear();
        // Two codes in different layouts (zeros and blanks in the number) both go through the
        // failing lookup.
        for (const char *code : { "99001123456X", "99002  1234X" }) {
            SCOPED_TRACE(code);
            m_boxes.reset();
            // A real box takes the focus while it is up; the recording one
            // does not. The reset drops the hook, so it is set for each code.
            m_boxes.onShow([&](const testsupport::ShownBox &) { button(capture, "btnRetornar")->setFocus(); });
            // The hook fires when the box is shown, moving focus to the return button the way a
            // real box would.
            type(capture, QString::fromLatin1(code));
            // Each code is read: the second one is not kept out by the first.
            ASSERT_EQ(m_boxes.shown().size(), 1);
            EXPECT_EQ(m_boxes.shown().front().icon, Icon::Error);
            EXPECT_EQ(m_boxes.shown().front().buttons, Buttons::OkCancel);
            EXPECT_TRUE(box->text().isEmpty());
            // Focus must come back to the scan box even though the hook moved it away.
            EXPECT_EQ(capture.focusWidget(), box);
        }
        // Neither failed lookup counts a bale or writes a log line.
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "0");
        EXPECT_TRUE(log(capture).isEmpty());
    });
    EXPECT_EQ(load(Load10Block7, "QTDE_CARREGADOS"), "0");
}

// Every box of the capture, the lists and the load operations, through the
// real boxes: none is wider than the handheld's screen, and a text with no
// room on one line wraps with nothing lost (the standard error box has its
// own test with the toolkit's).
TEST_F(CargaTest, EveryBoxFitsTheScreen)
{
    // Boxes are shown for real and measured, for as long as this object lives; it is declared
    // first so it covers every step.
    testsupport::MeasuredMessageBoxes real;
    // The record without attributes makes the first "Atenção!" in the list below. The load list is
    // then rebuilt from the fixture.
    start(QByteArray("<NOTASSAIDAS><NOTA/></NOTASSAIDAS>")); // a record without its attributes
    startWithFixture();
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        type(capture, "99001123456X");
        type(capture, "99001123456X"); // already loaded
        type(capture, "99002001234X"); // not in this load
        type(capture, "99001123457X");
        // The fifth scan makes three loaded, equal to the instruction quantity, which gives the
        // second "Atenção!".
        type(capture, "99001123458X"); // reaches the instruction's quantity
        inList(capture, "btnFardosEmbarcados", [&](QDialog &list) { button(list, "btnDesembarca")->click(); });
        button(capture, "btnFecharCarga")->click(); // answered No
    });
    selectLoad(Load12345Block9);
    button("btnReabrirCarga")->click(); // answered No
    // Each box is checked against the handheld's screen width.
    testsupport::expectEveryBoxFits(real);
    QStringList shown;
    // The captions come back in the order the boxes were shown.
    for (const auto &box : real.measured)
        shown << box.caption;
    EXPECT_EQ(shown,
        QStringList({ QString::fromUtf8("Atenção!"), "Fardo já embarcado!!!", "Fardo não localizado!!!",
            QString::fromUtf8("Atenção!"), "Fardo desembarcado!!!", "Fechar este bloco?", "Reabrir este bloco?" }));
}

TEST_F(CargaTest, TheInstructionQuantityStopsScansUntilABaleIsUnloaded)
{
    startWithFixture();
    // The total in the text is the instruction quantity of Load10Block7.
    const QString quantidade = "Qtde de fardos para embarque atingida. Total para embarque: 3";
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        type(capture, "99001123456X");
        type(capture, "99001123457X");
        EXPECT_TRUE(m_boxes.shown().isEmpty());
        // The scan that reaches the quantity marks its bale, then says so.
        type(capture, "99001123458X");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "3");
        ASSERT_EQ(m_boxes.shown().size(), 1);
        EXPECT_EQ(m_boxes.shown().front().text, quantidade);
        EXPECT_EQ(m_boxes.shown().front().caption, "Atenção!");
        // The next one is refused before the lookup.
        m_boxes.reset();
        // The quantity box comes before the lookup, so this unknown code never reaches "Fardo não
        // localizado!!!".
        type(capture, "99002001234X");
        EXPECT_EQ(captions(), QStringList({ "Atenção!" }));
        // Even a bale of this load is refused while the quantity is met. It stays available, so
        // disponiveis remains 1.
        type(capture, "99002  1234X");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "3");
        EXPECT_EQ(counter(capture, "edFardosDisponiveis"), "1");

        // Unloading one lets the next scan through.
        inList(capture, "btnFardosEmbarcados", [&](QDialog &list) { button(list, "btnDesembarca")->click(); });
        // The list's current row when opened is bale 123456, which is the one unloaded, as the
        // checks after the form show.
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "2");
        m_boxes.reset();
        // The accepted scan brings the count back to 3, equal to the quantity, so "Atenção!" is
        // shown again.
        type(capture, "99002  1234X");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "3");
        EXPECT_EQ(captions(), QStringList({ "Atenção!" }));
    });
    EXPECT_EQ(bale(10, 7, "002", "1234", "EMBARCADO"), "S");
    EXPECT_EQ(bale(10, 7, "001", "123456", "EMBARCADO"), "N");
}

// One row of the quantity table: the instruction quantity as text, how many bales are loaded
// beforehand, and what a scan of bale 3 should do.
struct Quantity
{
    // The case name; it is also the test-name suffix, so it must be identifier text.
    const char *what;
    const char *qtde;
    int alreadyLoaded; // of three bales
    // Whether the scan marks the bale and adds one to the count.
    bool accepted;
    // Whether an accepted scan is followed by the quantity box.
    bool messageAfter;
    friend void PrintTo(const Quantity &q, std::ostream *os) { *os << q.what; }
};

class QuantityTest : public CargaTest, public ::testing::WithParamInterface<Quantity>
{
};

// The instruction quantity is met only on exact equality with the load's count.
TEST_P(QuantityTest, IsMetOnlyWhenTheCountEqualsIt)
{
    const Quantity &q = GetParam();
    QList<QByteArray> notas;
    // Three bales numbered 1 to 3, padded to ten characters. The first alreadyLoaded of them are
    // marked, and every one carries the same QTDE_INSTRUCAO.
    for (int i = 1; i <= 3; ++i)
        notas << nota({ { "NUM_FARDO", QString::number(i).rightJustified(10) },
            { "EMBARCADO", i <= q.alreadyLoaded ? "S" : "N" }, { "QTDE_INSTRUCAO", q.qtde } });
    start(exchangeFile(notas));
    // No load is selected first: the file holds a single load, so it is the one that opens.
    openSelectedLoad([&](QDialog &capture) {
        // Machine 001 and number "     3", trimmed to bale 3, which no case marks beforehand.
        type(capture, "XX001     3X");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), QString::number(q.alreadyLoaded + (q.accepted ? 1 : 0)));
        // A box appears either when the scan is refused or when an accepted scan reaches the
        // quantity.
        const bool message = !q.accepted || q.messageAfter;
        EXPECT_EQ(captions(), message ? QStringList({ "Atenção!" }) : QStringList());
    });
}

// The cases, traced. Zero with none loaded: 0 = 0, refused. "1" with two loaded: 2 ≠ 1, accepted,
// and 3 ≠ 1, so no box. "2,5" with two loaded: never equal, accepted, no box. "3" with two loaded:
// accepted, then 3 = 3, so the box follows.
INSTANTIATE_TEST_SUITE_P(Cases, QuantityTest,
    ::testing::Values(Quantity { "ZeroWithNothingLoaded", "0", 0, false, false },
        Quantity { "AlreadyAbove", "1", 2, true, false }, Quantity { "NotAWholeNumber", "2,5", 2, true, false },
        Quantity { "ReachedByThisScan", "3", 2, true, true }),
    [](const ::testing::TestParamInfo<Quantity> &info) { return std::string(info.param.what); });

TEST_F(CargaTest, AnsweringNoToClosingLeavesTheCaptureFormOpenAndTheLoadAsItWas)
{
    startWithFixture();
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) {
        // The box comes from inside the capture form, so the answer is queued here and not before
        // the open.
        m_boxes.answerNext(Answer::No);
        button(capture, "btnFecharCarga")->click();
        EXPECT_EQ(captions(), QStringList({ "Fechar este bloco?" }));
        EXPECT_TRUE(capture.isVisible());
        EXPECT_EQ(load(Load10Block7, "FECHADO"), "N");
    });
    // Nothing was marked or closed, so the rewrite on leaving gives back the original bytes.
    EXPECT_EQ(fileBytes(), m_original);
    EXPECT_TRUE(button("btnAbrirCarga")->isEnabled());
}

TEST_F(CargaTest, ReopeningAsksThenOpensEveryBaleOfTheLoadAndRewritesTheFile)
{
    startWithFixture();
    selectLoad(Load12345Block9);
    ASSERT_TRUE(button("btnReabrirCarga")->isEnabled());

    // A marker that shows whether anything was written.
    writeFile("not written");
    m_boxes.answerNext(Answer::No);
    button("btnReabrirCarga")->click();
    ASSERT_EQ(m_boxes.shown().size(), 1);
    EXPECT_EQ(m_boxes.shown().front().text, "Deseja reabrir deste bloco?");
    EXPECT_EQ(m_boxes.shown().front().caption, "Reabrir este bloco?");
    EXPECT_EQ(m_boxes.shown().front().icon, Icon::Question);
    // Answering No writes nothing and leaves the load closed.
    EXPECT_EQ(fileBytes(), QByteArray("not written"));
    EXPECT_EQ(load(Load12345Block9, "FECHADO"), "S");
    EXPECT_TRUE(button("btnReabrirCarga")->isEnabled());
    EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());

    m_boxes.answerNext(Answer::Yes);
    button("btnReabrirCarga")->click();
    // Yes clears FECHADA on both bales of block 9, while EMBARCADO stays "S".
    QByteArray expected = withValue(m_original, 9, "003", "300001", "FECHADA", "N");
    expected = withValue(expected, 9, "003", "300002", "FECHADA", "N");
    EXPECT_EQ(fileBytes(), expected); // the bales stay loaded
    EXPECT_EQ(load(Load12345Block9, "FECHADO"), "N");
    // Reopening keeps the loaded count of 2.
    EXPECT_EQ(load(Load12345Block9, "QTDE_CARREGADOS"), "2");
    EXPECT_TRUE(button("btnAbrirCarga")->isEnabled());
    EXPECT_FALSE(button("btnReabrirCarga")->isEnabled());
    EXPECT_EQ(toolkit::ui::screenCursor(), toolkit::ui::Cursor::Default);
    // The store still holds all eight records after the rewrite.
    EXPECT_EQ(store().recordCount(), 8);
}

TEST_F(CargaTest, OpeningASecondLoadShowsOnlyItsBalesAndInstructions)
{
    startWithFixture();
    selectLoad(Load10Block7);
    // A first load is opened, scanned and left, so the second opening must replace its bales and
    // counts.
    openSelectedLoad([&](QDialog &capture) { type(capture, "99001123456X"); });
    selectLoad(Load12345Block8);
    openSelectedLoad([&](QDialog &capture) {
        auto *tdfmCarga = qobject_cast<embarque::TdfmCarga *>(&capture);
        ASSERT_NE(tdfmCarga, nullptr);
        // mdFardosCarga holds the bales of the load currently open.
        toolkit::data::MemTable &carga = *tdfmCarga->mdFardosCarga;
        QStringList bales;
        for (int p = 0; p < carga.recordCount(); ++p)
            bales << carga.valueAt(p, carga.fieldIndex("NUM_FARDO")).toString().trimmed();
        // Only block 8's two bales appear, although block 7 has a bale with the same key
        // 001/123456.
        EXPECT_EQ(bales, QStringList({ "123456", "200001" }));
        EXPECT_EQ(form().mdInforma->recordCount(), 1);
        EXPECT_EQ(counter(capture, "edFardosEmbarcaveis"), "2");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "1");
        EXPECT_EQ(counter(capture, "edFardosDisponiveis"), "1");
        // The log starts empty for each opened load.
        EXPECT_TRUE(log(capture).isEmpty());
        EXPECT_EQ(capture.findChild<toolkit::data::DBLabel *>("DBTextRomaneio")->text(), "1234");
        EXPECT_EQ(capture.findChild<toolkit::data::DBLabel *>("DBTextBloco")->text(), "508");
        // The last scan marks 200001, taking this load's count from 1 to 2.
        type(capture, "99001200001X");
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "2");
    });
    EXPECT_EQ(bale(12345, 8, "001", "200001", "EMBARCADO"), "S");
    // Each load keeps its own count; block 7 stays at its single mark.
    EXPECT_EQ(load(Load12345Block8, "QTDE_CARREGADOS"), "2");
    EXPECT_EQ(load(Load10Block7, "QTDE_CARREGADOS"), "1");
}

TEST_F(CargaTest, AFailedWriteReachesTheErrorBoxAndTheLoadCanBeOpenedAgain)
{
    startWithFixture();
    // A folder where the file should be: the rename over it fails.
    ASSERT_TRUE(QFile::remove(filePath()));
    // mkpath creates a folder at the file's path with a child folder inside it.
    ASSERT_TRUE(QDir().mkpath(QDir(filePath()).filePath("blocking")));
    selectLoad(Load10Block7);
    openSelectedLoad([&](QDialog &capture) { type(capture, "99001123456X"); });
    // The write fails after the form is left, and the failure reaches the standard error box.
    ASSERT_EQ(m_boxes.shown().size(), 1);
    EXPECT_EQ(m_boxes.shown().front().icon, Icon::Error);
    EXPECT_EQ(m_boxes.shown().front().buttons, Buttons::OkCancel);
    // A failed write must still unlock the main form so the load can be opened again.
    EXPECT_TRUE(button("btnAbrirCarga")->isEnabled());
    EXPECT_TRUE(form().findChild<toolkit::data::DataGrid *>("dbgCargas")->isEnabled());

    // With the folder gone, the next write can succeed.
    ASSERT_TRUE(QDir(filePath()).removeRecursively());
    m_boxes.reset();
    openSelectedLoad([](QDialog &) {});
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    // The store kept the earlier mark despite the failed write, so opening and leaving again
    // writes it.
    EXPECT_EQ(fileBytes(), withValue(m_original, 7, "001", "123456", "EMBARCADO", "S"));
}

} // namespace

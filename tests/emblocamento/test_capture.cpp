// Opening, capture, free reading, closing, reopening and the bale lists,
// through the real forms. Built once per build of the program: the machine
// key of a scanned code differs between them.
#include "blockingfixture.h"
#include "captions.h"
#include "capturehelpers.h"

#include "uCarga.h"
#include "uListaFardos.h"
#include "ui_uCarga.h"
#include "ui_uListaFardos.h"
#include "ui_uPrincipal.h"

#include "toolkit/data/memtable.h"
#include "toolkit/ui/screen.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

using blocking::Bale;
using blocking::Program;
using blocking::within;
using emblocamento::TdfmCarga;
using toolkit::data::MemTable;
using toolkit::ui::Answer;

namespace {

// How this build stores the machine digit it seeks.
const QString M1 = EMBLOCAMENTO_ZERO_FILL ? "001" : "  1";
const QString M2 = EMBLOCAMENTO_ZERO_FILL ? "002" : "  2";

// A 23-character code: 15 characters not looked at, the machine digit, six
// digits of bale number, a check character.
QString code(const QString &machineDigit, const QString &number6)
{
    return "789123450000000" + machineDigit + number6 + "7";
}

Bale bale(const QString &empresa, const QString &seqBloco, const QString &maquina, int numero,
    const QString &emblocado = "N", const QString &peso = "215.3")
{
    Bale b;
    b.empresa = empresa;
    b.seqBloco = seqBloco;
    b.numBloco = seqBloco;
    b.maquina = maquina;
    b.fardo = QString::number(numero).rightJustified(10, ' ');
    b.emblocado = emblocado;
    b.peso = peso;
    b.produtor = "PRODUTOR " + seqBloco + "/" + empresa;
    return b;
}

// Three blocks in block order: A (1/10), B (1/20) and C (2/10). Bale 101 of
// machine 1 is in all three.
QList<Bale> threeBlocks()
{
    return {
        bale("1", "10", M1, 101),
        bale("1", "10", M1, 102, "S"),
        bale("1", "10", M1, 1234, "N", "245.58"),
        bale("1", "10", M2, 101),
        bale("1", "20", M1, 101),
        bale("1", "20", M1, 201),
        bale("2", "10", M1, 101),
        bale("2", "10", M1, 301),
    };
}

struct Capture
{
    Program &p;

    emblocamento::TdfmPrincipal &main() { return *p.form; }
    emblocamento::Ui::TdfmPrincipal *mainUi() { return p.form->form(); }

    void abrir(const std::function<void(TdfmCarga &)> &inside) { within(mainUi()->btnAbrirCarga, inside); }
    void iniciar(const std::function<void(TdfmCarga &)> &inside) { within(mainUi()->btnAbrirCarga1, inside); }
};

using blocking::counters;
using blocking::listButtons;
using blocking::scan;

// "empresa/bloco maquina numero emblocado fechado" of every bale of a table;
// the machine as its number, whichever way the build stores it, or quoted as
// stored when raw.
QStringList flags(MemTable *t, bool raw = false)
{
    QStringList out;
    for (t->first(); !t->eof(); t->next()) {
        const QString maquina = t->fieldByName("COD_MAQUINA").asString();
        out << QString("%1/%2 %3 %4 %5 %6")
                   .arg(t->fieldByName("COD_EMPRESA").asString(), t->fieldByName("SEQ_BLOCO").asString(),
                       raw ? "'" + maquina + "'" : QString::number(maquina.toInt()),
                       t->fieldByName("NUM_FARDO").asString().trimmed(), t->fieldByName("EMBLOCADO_FISICO").asString(),
                       t->fieldByName("FECHADO").asString());
    }
    return out;
}

// The same for the exchange file as it stands on disk, read by a fresh program.
QStringList fileFlags(const Program &p, bool raw = false)
{
    Program reader;
    reader.writeFile(p.fileBytes());
    reader.start();
    return flags(reader.form->mdFardos(), raw);
}

class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.writeFile(blocking::collectorFile(threeBlocks()));
        p.start();
        ASSERT_TRUE(p.boxes.shown().isEmpty());
        // The file as the program writes it (the fixture's 245.58 becomes 245.6).
        p.form->GravaXML();
        original = p.fileBytes();
    }

    Program p;
    Capture c { p };
    QByteArray original;
};

} // namespace

TEST_F(CaptureTest, ScanMarksTheBaleOfTheOpenBlockAndTheFileLearnsOfItWhenTheFormCloses)
{
    c.abrir([&](TdfmCarga &f) {
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        EXPECT_EQ(f.mdFardosCarga()->recordCount(), 4);
        // 22 characters: nothing yet.
        scan(f, code("1", "000101").left(22));
        EXPECT_EQ(f.form()->edCaptura->text().size(), 22);
        EXPECT_TRUE(p.boxes.shown().isEmpty());
        EXPECT_TRUE(p.sound.played.isEmpty());
        // The 23rd character: marked.
        scan(f, "7");
        EXPECT_TRUE(p.boxes.shown().isEmpty());
        EXPECT_TRUE(f.form()->edCaptura->text().isEmpty());
        EXPECT_EQ(counters(f), QStringList({ "4", "2", "2" }));
        EXPECT_EQ(c.main().mdCargas()->fieldByName("QTDE_CARREGADOS").asInteger(), 2);
        EXPECT_EQ(f.form()->mmoLog->toPlainText(), "Fardo:101, peso:215,3 emblocado");
        // Leading zeros of the number go; the weight has one decimal and a comma.
        scan(f, code("1", "001234"));
        EXPECT_EQ(f.form()->mmoLog->toPlainText(), "Fardo:101, peso:215,3 emblocado\nFardo:1234, peso:245,6 emblocado");
        EXPECT_EQ(counters(f), QStringList({ "4", "3", "1" }));
        // 24 characters: the first 23 are the code, the 24th starts the next one.
        scan(f, code("2", "000101") + "9");
        EXPECT_EQ(counters(f), QStringList({ "4", "4", "0" }));
        EXPECT_EQ(f.form()->edCaptura->text(), "9");
        f.form()->edCaptura->clear();
        // In block mode the store learns nothing until the form closes.
        EXPECT_EQ(p.fileBytes(), original);
    });
    EXPECT_EQ(fileFlags(p),
        QStringList({ "1/10 1 101 S N", "1/10 1 102 S N", "1/10 1 1234 S N", "1/10 2 101 S N", "1/20 1 101 N N",
            "1/20 1 201 N N", "2/10 1 101 N N", "2/10 1 301 N N" }));
    EXPECT_EQ(c.main().mdCargas()->fieldByName("QTDE_CARREGADOS").asInteger(), 4);
    EXPECT_TRUE(c.mainUi()->btnAbrirCarga->isEnabled());
    EXPECT_FALSE(c.mainUi()->btnReabrirCarga->isEnabled());
    EXPECT_FALSE(c.mainUi()->pnlAguarde->isVisible());
    EXPECT_EQ(toolkit::ui::screenCursor(), toolkit::ui::Cursor::Default);
}

TEST_F(CaptureTest, AlreadyMarkedAndUnknownBalesSoundTheAlarmAndChangeNothing)
{
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("1", "000102")); // marked in the file already
        scan(f, code("1", "000201")); // a bale of another block
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        EXPECT_TRUE(f.form()->mmoLog->toPlainText().isEmpty());
        EXPECT_TRUE(f.form()->edCaptura->text().isEmpty());
#if !EMBLOCAMENTO_CODIGO_BARRAS
        EXPECT_EQ(emblocamento::BlocosPesquisados, 0);
#endif
    });
    ASSERT_EQ(p.boxes.shown().size(), 2);
    EXPECT_EQ(p.boxes.shown()[0].caption, "Fardo já emblocado!!!");
    EXPECT_EQ(p.boxes.shown()[0].text, "O fardo nº: 102, pesando: 215,3\n\r já foi emblocado.");
    EXPECT_EQ(p.boxes.shown()[0].icon, toolkit::ui::Icon::Information);
    EXPECT_EQ(p.boxes.shown()[1].caption, "Fardo não localizado!!!");
    EXPECT_EQ(p.boxes.shown()[1].text, "Este fardo não foi localizado,\n\rentre os fardos deste bloco.");
    const QString alarm = QDir(p.dir.path()).filePath("Alarm.wav");
    EXPECT_EQ(p.sound.played, QStringList({ alarm, alarm }));
    // Leaving still rewrites the file, with nothing changed.
    EXPECT_EQ(p.fileBytes().toStdString(), original.toStdString());
}

// The box takes one code only: a code left in it would keep every later scan out.
TEST_F(CaptureTest, ACodeThatIsNoNumberGivesTheConversionErrorAndTheBoxReadsTheNextCode)
{
    const struct
    {
        QString code, message;
    } cases[] = {
        { code("A", "000101"), "\"A\" is an invalid integer" },
        { code(" ", "000101"), "\"\" is an invalid integer" },
        { code("1", "00 101"), "\"00 101\" is an invalid integer" },
        { code("1", "0001x1"), "\"0001x1\" is an invalid integer" },
    };
    c.abrir([&](TdfmCarga &f) {
        for (const auto &k : cases) {
            p.boxes.reset();
            blocking::boxesTakeTheFocus(p, f);
            scan(f, k.code);
            ASSERT_EQ(p.boxes.shown().size(), 1) << k.code.toStdString();
            EXPECT_TRUE(p.boxes.shown()[0].text.startsWith(k.message)) << p.boxes.shown()[0].text.toStdString();
            EXPECT_EQ(p.boxes.shown()[0].buttons, toolkit::ui::Buttons::OkCancel);
            EXPECT_TRUE(blocking::readyForTheNextCode(f)) << k.code.toStdString();
        }
        EXPECT_TRUE(p.sound.played.isEmpty());
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        EXPECT_TRUE(f.form()->mmoLog->toPlainText().isEmpty());
        // The next scan is read.
        scan(f, code("1", "000101"));
        EXPECT_EQ(counters(f), QStringList({ "4", "2", "2" }));
    });
    EXPECT_EQ(p.terminated, 0);
    EXPECT_EQ(fileFlags(p)[0], "1/10 1 101 S N");
}

TEST(CaptureMachineKey, TheMachineDigitIsSoughtAsThisBuildStoresIt)
{
    // Bales stored both ways; only the build's own form is ever found.
    Program p;
    p.writeFile(blocking::collectorFile({ bale("1", "10", "007", 5), bale("1", "10", "  7", 5),
        bale("1", "10", "000", 6), bale("1", "10", "  0", 6) }));
    p.start();
    Capture c { p };
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("7", "000005"));
        scan(f, code("0", "000006"));
    });
    QStringList expected = EMBLOCAMENTO_ZERO_FILL
        ? QStringList({ "1/10 '007' 5 S N", "1/10 '  7' 5 N N", "1/10 '000' 6 S N", "1/10 '  0' 6 N N" })
        : QStringList({ "1/10 '007' 5 N N", "1/10 '  7' 5 S N", "1/10 '000' 6 N N", "1/10 '  0' 6 S N" });
    QStringList got = fileFlags(p, true);
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
}

TEST_F(CaptureTest, EveryWayOfLeavingCopiesBackWritesTheFileAndSetsTheButtons)
{
    // By the caption's close box.
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("2", "000101"));
        f.close();
    });
    EXPECT_EQ(fileFlags(p)[3], "1/10 2 101 S N");

    // "Fechar Bloco" answered No: the form stays open, nothing changes.
    c.abrir([&](TdfmCarga &f) {
        p.boxes.answerNext(Answer::No);
        f.form()->btnFecharCarga->click();
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(p.boxes.shown().last().caption, "Fechar este bloco?");
        EXPECT_EQ(p.boxes.shown().last().text, "Confirma o fechamento deste bloco?");
        EXPECT_EQ(p.boxes.shown().last().buttons, toolkit::ui::Buttons::YesNo);
        // Yes: every bale of the block closed, the unmarked ones still unmarked.
        p.boxes.answerNext(Answer::Yes);
        f.form()->btnFecharCarga->click();
        EXPECT_FALSE(f.isVisible());
    });
    EXPECT_EQ(fileFlags(p).mid(0, 5),
        QStringList({ "1/10 1 101 N S", "1/10 1 102 S S", "1/10 1 1234 N S", "1/10 2 101 S S", "1/20 1 101 N N" }));
    EXPECT_FALSE(c.mainUi()->btnAbrirCarga->isEnabled());
    EXPECT_TRUE(c.mainUi()->btnReabrirCarga->isEnabled());
    EXPECT_EQ(emblocamento::LeituraLivre, "N");

    // Reopening answered No writes nothing; Yes reopens every bale, marks kept.
    const QByteArray closed = p.fileBytes();
    p.boxes.answerNext(Answer::No);
    c.mainUi()->btnReabrirCarga->click();
    EXPECT_EQ(p.fileBytes(), closed);
    EXPECT_EQ(p.boxes.shown().last().caption, "Reabrir este bloco?");
    EXPECT_EQ(p.boxes.shown().last().text, "Deseja reabrir deste bloco?");
    p.boxes.answerNext(Answer::Yes);
    c.mainUi()->btnReabrirCarga->click();
    EXPECT_EQ(fileFlags(p).mid(0, 4),
        QStringList({ "1/10 1 101 N N", "1/10 1 102 S N", "1/10 1 1234 N N", "1/10 2 101 S N" }));
    EXPECT_TRUE(c.mainUi()->btnAbrirCarga->isEnabled());
    EXPECT_FALSE(c.mainUi()->btnReabrirCarga->isEnabled());
    EXPECT_EQ(c.main().mdFardos()->filter(), "");
    EXPECT_FALSE(c.main().mdFardos()->filtered());
}

TEST_F(CaptureTest, LeavingWithoutScanningStillRewritesTheWholeFile)
{
    QFile::remove(p.path());
    c.abrir([](TdfmCarga &) {});
    EXPECT_EQ(p.fileBytes(), original);
}

TEST_F(CaptureTest, ASecondOpeningHoldsOnlyTheSecondBlockAndKeepsAPartialCode)
{
    c.abrir([&](TdfmCarga &f) { scan(f, "78912"); });
    c.main().mdCargas()->moveTo(1);
    c.abrir([&](TdfmCarga &f) {
        EXPECT_EQ(f.form()->edCaptura->text(), "78912");
        EXPECT_TRUE(f.form()->mmoLog->toPlainText().isEmpty());
        EXPECT_EQ(f.mdFardosCarga()->fieldCount(), 10);
        EXPECT_EQ(flags(f.mdFardosCarga()), QStringList({ "1/20 1 101 N N", "1/20 1 201 N N" }));
        EXPECT_EQ(f.form()->DBText4->text(), "PRODUTOR 20/1");
        f.form()->edCaptura->clear();
        // The bale 101 of this block, not the one of block A.
        scan(f, code("1", "000101"));
    });
    EXPECT_EQ(fileFlags(p).mid(0, 5),
        QStringList({ "1/10 1 101 N N", "1/10 1 102 S N", "1/10 1 1234 N N", "1/10 2 101 N N", "1/20 1 101 S N" }));
}

TEST_F(CaptureTest, CountersAndListButtonsFollowTheBlockWhenShownAndWhenMarking)
{
    // Block C: two bales, none marked.
    c.main().mdCargas()->moveTo(2);
    c.abrir([&](TdfmCarga &f) {
        EXPECT_EQ(counters(f), QStringList({ "2", "0", "2" }));
        EXPECT_EQ(listButtons(f), QList<bool>({ true, false, true }));
        scan(f, code("1", "000101"));
        EXPECT_EQ(listButtons(f), QList<bool>({ true, true, true }));
        scan(f, code("1", "000301"));
        EXPECT_EQ(counters(f), QStringList({ "2", "2", "0" }));
        EXPECT_EQ(listButtons(f), QList<bool>({ true, true, false }));
    });
    c.abrir([&](TdfmCarga &f) { EXPECT_EQ(listButtons(f), QList<bool>({ true, true, false })); });
}

// The barcode-lookup build's free reading looks codes up in the back office
// instead (test_codigobarras.cpp).
#if !EMBLOCAMENTO_CODIGO_BARRAS
TEST_F(CaptureTest, FreeReadingMarksInTheStoreAtOnceAndFollowsTheCodeToItsBlock)
{
    // Start from block B.
    c.main().mdCargas()->moveTo(1);
    c.iniciar([&](TdfmCarga &f) {
        EXPECT_EQ(emblocamento::LeituraLivre, "S");
        // A bale of the open block: marked there and in the store at once.
        scan(f, code("1", "000201"));
        EXPECT_EQ(flags(c.main().mdFardos()), QStringList({ "1/20 1 101 N N", "1/20 1 201 S N" }));
        // A bale of block A: the form moves to block A and marks it there.
        scan(f, code("1", "001234"));
        EXPECT_EQ(c.main().mdCargas()->recNo(), 0);
        EXPECT_EQ(f.form()->DBText4->text(), "PRODUTOR 10/1");
        EXPECT_EQ(counters(f), QStringList({ "4", "2", "2" }));
        EXPECT_EQ(f.mdFardosCarga()->recordCount(), 4);
        EXPECT_EQ(f.form()->mmoLog->toPlainText(), "Fardo:201, peso:215,3 emblocado\nFardo:1234, peso:245,6 emblocado");
        EXPECT_EQ(emblocamento::BlocosPesquisados, 0);
        // 101 of machine 1 is in every block: the open block's (A) only.
        scan(f, code("1", "000101"));
        // A bale already marked in the block now open.
        scan(f, code("1", "000102"));
        EXPECT_EQ(p.boxes.captions(), QStringList({ "Fardo já emblocado!!!" }));
    });
    EXPECT_EQ(emblocamento::LeituraLivre, "N");
    EXPECT_EQ(fileFlags(p),
        QStringList({ "1/10 1 101 S N", "1/10 1 102 S N", "1/10 1 1234 S N", "1/10 2 101 N N", "1/20 1 101 N N",
            "1/20 1 201 S N", "2/10 1 101 N N", "2/10 1 301 N N" }));
}

TEST_F(CaptureTest, FreeReadingOfACodeInNoBlockTriesEveryBlockAndEndsOnTheLast)
{
    c.main().mdCargas()->moveTo(1);
    c.iniciar([&](TdfmCarga &f) {
        scan(f, code("9", "999999"));
        ASSERT_EQ(p.boxes.shown().size(), 1);
        EXPECT_EQ(p.boxes.shown()[0].caption, "Fardo não localizado!!!");
        EXPECT_EQ(p.boxes.shown()[0].text, "Este fardo não foi localizado,\n\rentre os fardos de NENHUM bloco.");
        EXPECT_EQ(p.sound.played.size(), 1);
        EXPECT_TRUE(f.form()->edCaptura->text().isEmpty());
        EXPECT_EQ(emblocamento::BlocosPesquisados, 0);
        // The form stands on the last block of the list.
        EXPECT_EQ(c.main().mdCargas()->recNo(), 2);
        EXPECT_EQ(flags(f.mdFardosCarga()), QStringList({ "2/10 1 101 N N", "2/10 1 301 N N" }));
        EXPECT_EQ(counters(f), QStringList({ "2", "0", "2" }));
        // Closing now closes the block loaded last.
        p.boxes.answerNext(Answer::Yes);
        f.form()->btnFecharCarga->click();
    });
    EXPECT_EQ(
        fileFlags(p).mid(4), QStringList({ "1/20 1 101 N N", "1/20 1 201 N N", "2/10 1 101 N S", "2/10 1 301 N S" }));
    EXPECT_FALSE(c.mainUi()->btnAbrirCarga->isEnabled());
    EXPECT_TRUE(c.mainUi()->btnReabrirCarga->isEnabled());
}
#endif

TEST_F(CaptureTest, AFollowingOpeningIsBlockModeAgain)
{
    c.iniciar([](TdfmCarga &) {});
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("1", "000201")); // block B's bale, block A open
        EXPECT_EQ(p.boxes.captions(), QStringList({ "Fardo não localizado!!!" }));
        EXPECT_EQ(c.main().mdCargas()->recNo(), 0);
    });
}

TEST_F(CaptureTest, AFailedWriteKeepsEveryMarkForTheNextWrite)
{
    // The file's place is taken by a folder: the write cannot replace it.
    QFile::remove(p.path());
    ASSERT_TRUE(QDir(p.dir.path()).mkdir("FARDOS_EMBLOCADOS.xml"));
    c.abrir([&](TdfmCarga &f) { scan(f, code("1", "000101")); });
    ASSERT_EQ(p.boxes.shown().size(), 1);
    EXPECT_TRUE(p.boxes.shown()[0].text.contains("FARDOS_EMBLOCADOS.xml")) << p.boxes.shown()[0].text.toStdString();
    EXPECT_EQ(p.boxes.shown()[0].buttons, toolkit::ui::Buttons::OkCancel);
    ASSERT_TRUE(QDir(p.dir.path()).rmdir("FARDOS_EMBLOCADOS.xml"));
    // The main form takes operations again, and the next write carries the mark.
    c.abrir([](TdfmCarga &) {});
    EXPECT_EQ(fileFlags(p)[0], "1/10 1 101 S N");
}

TEST_F(CaptureTest, NoSecondOperationStartsWhileOneRuns)
{
    c.abrir([&](TdfmCarga &) {
        const int boxes = p.boxes.shown().size();
        c.main().btnReabrirCargaClick();
        c.main().btnAbrirCarga1Click();
        EXPECT_EQ(p.boxes.shown().size(), boxes);
        EXPECT_NE(emblocamento::LeituraLivre, "S");
    });
}

TEST(CaptureEmptyList, OpeningButtonsDoNothingWithoutBlocks)
{
    Program p;
    p.writeFile(blocking::collectorFile({}));
    p.start();
    p.form->btnAbrirCargaClick();
    p.form->btnAbrirCarga1Click();
    p.form->btnReabrirCargaClick();
    EXPECT_EQ(emblocamento::dfmCarga, nullptr);
    EXPECT_TRUE(p.boxes.shown().isEmpty());
}

// ----------------------------------------------------------------- lists

namespace {

// Opens a list with the given button and runs `inside` within its exec().
void list(QPushButton *button, const std::function<void(emblocamento::TdfmListaFardos &)> &inside)
{
    within(button, inside);
}

QStringList rows(MemTable *t)
{
    QStringList out;
    for (t->first(); !t->eof(); t->next())
        out << t->fieldByName("NUM_FARDO").asString().trimmed() + " " + t->fieldByName("EMBLOCADO_FISICO").asString();
    return out;
}

} // namespace

TEST_F(CaptureTest, UnblockingTwoBalesInTheListOfMarkedBalesCarriesBothBack)
{
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("1", "000101"));
        scan(f, code("1", "001234"));
        EXPECT_EQ(counters(f), QStringList({ "4", "3", "1" }));
        list(f.form()->btnFardosEmbarcados, [&](emblocamento::TdfmListaFardos &l) {
            EXPECT_EQ(rows(l.mdLista()), QStringList({ "101 S", "102 S", "1234 S" }));
            EXPECT_TRUE(f.form()->pnlAguarde->isVisible());
            // Peso with one decimal and a comma.
            EXPECT_EQ(l.form()->dbgCargas->model()->index(2, 1).data().toString(), "245,6");
            l.mdLista()->first();
            EXPECT_TRUE(l.form()->btnDesembarca->isEnabled());
            l.form()->btnDesembarca->click();
            EXPECT_EQ(p.boxes.shown().last().caption, "Fardo desembarcado!!!");
            EXPECT_EQ(p.boxes.shown().last().text, "O fardo nº: 101, pesando: 215,3\n\r foi desembarcado.");
            l.form()->btnDesembarca->click(); // the same row again: nothing
            EXPECT_EQ(p.boxes.shown().size(), 1);
            l.mdLista()->last();
            l.form()->btnDesembarca->click();
            // Only the copy changes while the list is open.
            EXPECT_EQ(counters(f), QStringList({ "4", "3", "1" }));
        });
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        EXPECT_EQ(c.main().mdCargas()->fieldByName("QTDE_CARREGADOS").asInteger(), 1);
        EXPECT_EQ(f.form()->mmoLog->toPlainText(),
            "Fardo:101, peso:215,3 emblocado\nFardo:1234, peso:245,6 emblocado\n"
            "Fardo nº: 101, desemblocado\nFardo nº: 1234, desemblocado");
        EXPECT_FALSE(f.mdFardosCarga()->filtered());
        EXPECT_FALSE(f.form()->pnlAguarde->isVisible());
    });
    EXPECT_EQ(fileFlags(p).mid(0, 3), QStringList({ "1/10 1 101 N N", "1/10 1 102 S N", "1/10 1 1234 N N" }));
}

TEST_F(CaptureTest, ListsShowTheirBalesAndTheButtonFollowsTheRow)
{
    c.abrir([&](TdfmCarga &f) {
        list(f.form()->btnFardosEmbarcaveis, [&](emblocamento::TdfmListaFardos &l) {
            EXPECT_EQ(rows(l.mdLista()), QStringList({ "101 N", "102 S", "1234 N", "101 N" }));
            l.mdLista()->moveTo(0);
            EXPECT_FALSE(l.form()->btnDesembarca->isEnabled());
            l.mdLista()->moveTo(1);
            EXPECT_TRUE(l.form()->btnDesembarca->isEnabled());
        });
        // The unmarked ones: the button never enables, closing changes nothing.
        list(f.form()->btnFardosDisponivel, [&](emblocamento::TdfmListaFardos &l) {
            EXPECT_EQ(rows(l.mdLista()), QStringList({ "101 N", "1234 N", "101 N" }));
            for (int r = 0; r < 3; ++r) {
                l.mdLista()->moveTo(r);
                EXPECT_FALSE(l.form()->btnDesembarca->isEnabled());
                l.btnDesembarcaClick();
            }
            l.close(); // the close box carries back just the same
        });
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        EXPECT_TRUE(p.boxes.shown().isEmpty());
        // Un-blocking the only marked bale: its counter 0, its button still enabled.
        list(f.form()->btnFardosEmbarcados, [&](emblocamento::TdfmListaFardos &l) {
            l.form()->btnDesembarca->click();
            l.close();
        });
        EXPECT_EQ(counters(f), QStringList({ "4", "0", "4" }));
        EXPECT_EQ(listButtons(f), QList<bool>({ true, true, true }));
        list(f.form()->btnFardosEmbarcados, [&](emblocamento::TdfmListaFardos &l) {
            EXPECT_TRUE(l.mdLista()->isEmpty());
            l.btnDesembarcaClick();
        });
    });
}

TEST_F(CaptureTest, UnblockingWithNothingLeftToMarkKeepsThatButtonOffUntilTheNextMark)
{
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("1", "000101"));
        scan(f, code("1", "001234"));
        scan(f, code("2", "000101"));
        EXPECT_EQ(counters(f), QStringList({ "4", "4", "0" }));
        EXPECT_FALSE(f.form()->btnFardosDisponivel->isEnabled());
        list(f.form()->btnFardosEmbarcaveis, [&](emblocamento::TdfmListaFardos &l) {
            l.form()->btnDesembarca->click();
            l.mdLista()->moveTo(2);
            l.form()->btnDesembarca->click();
        });
        EXPECT_EQ(counters(f), QStringList({ "4", "2", "2" }));
        EXPECT_FALSE(f.form()->btnFardosDisponivel->isEnabled());
        scan(f, code("1", "000101"));
        EXPECT_EQ(counters(f), QStringList({ "4", "3", "1" }));
        EXPECT_TRUE(f.form()->btnFardosDisponivel->isEnabled());
    });
}

#if !EMBLOCAMENTO_CODIGO_BARRAS
TEST_F(CaptureTest, AFreeReadingUnblockingReachesTheStoreAtOnceAndSurvivesAMoveToAnotherBlock)
{
    // Block A, whose bale 102 the file has marked.
    c.iniciar([&](TdfmCarga &f) {
        list(f.form()->btnFardosEmbarcados, [&](emblocamento::TdfmListaFardos &l) {
            EXPECT_EQ(rows(l.mdLista()), QStringList({ "102 S" }));
            l.form()->btnDesembarca->click();
        });
        EXPECT_EQ(counters(f), QStringList({ "4", "0", "4" }));
        // The store learns of it at once, as of a mark.
        EXPECT_EQ(flags(c.main().mdFardos()),
            QStringList({ "1/10 1 101 N N", "1/10 1 102 N N", "1/10 1 1234 N N", "1/10 2 101 N N" }));
        // A bale of block B: the capture table now holds B's bales only.
        scan(f, code("1", "000201"));
        EXPECT_EQ(c.main().mdCargas()->recNo(), 1);
        EXPECT_EQ(flags(f.mdFardosCarga()), QStringList({ "1/20 1 101 N N", "1/20 1 201 S N" }));
    });
    EXPECT_EQ(fileFlags(p),
        QStringList({ "1/10 1 101 N N", "1/10 1 102 N N", "1/10 1 1234 N N", "1/10 2 101 N N", "1/20 1 101 N N",
            "1/20 1 201 S N", "2/10 1 101 N N", "2/10 1 301 N N" }));
    c.main().mdCargas()->moveTo(0);
    EXPECT_EQ(c.main().mdCargas()->fieldByName("QTDE_CARREGADOS").asInteger(), 0);
}
#endif

// Every box of the capture, the lists and the block operations, through the
// real boxes: none is wider than the handheld's screen, and a text with no
// room on one line wraps with nothing lost.
TEST_F(CaptureTest, EveryBoxFitsTheScreen)
{
    testsupport::MeasuredMessageBoxes real;
    c.abrir([&](TdfmCarga &f) {
        scan(f, code("1", "000102")); // already marked
        scan(f, code("1", "000201")); // another block's
        scan(f, code("1", "0001x1")); // no number: the standard error box
        list(
            f.form()->btnFardosEmbarcados, [&](emblocamento::TdfmListaFardos &l) { l.form()->btnDesembarca->click(); });
        real.answerNext(Answer::Yes);
        f.form()->btnFecharCarga->click();
    });
    c.mainUi()->btnReabrirCarga->click(); // answered No
#if !EMBLOCAMENTO_CODIGO_BARRAS
    c.iniciar([&](TdfmCarga &f) { scan(f, code("9", "999999")); }); // in no block
#endif
    testsupport::expectEveryBoxFits(real);
    QStringList captions;
    for (const auto &box : real.measured)
        captions << box.caption;
    QStringList expected = { "Fardo já emblocado!!!", "Fardo não localizado!!!", "Emblocamento de Fardos",
        "Fardo desembarcado!!!", "Fechar este bloco?", "Reabrir este bloco?" };
    if (!EMBLOCAMENTO_CODIGO_BARRAS)
        expected << "Fardo não localizado!!!";
    EXPECT_EQ(captions, expected);
}

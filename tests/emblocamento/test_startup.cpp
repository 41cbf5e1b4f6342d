/*
 * Tests how the blocking program starts up and how it reads and writes the exchange file back. It
 * also tests the main form's helper methods and the splash timer. Each test builds its own
 * Program, puts the file beside it with writeFile, and then calls start. Start reads that file
 * into the bale store (mdFardos) and the block table (mdCargas). The test then checks the boxes
 * that were shown, the two tables, the buttons, and the file's bytes after GravaXML. The file has
 * to be written before start, because start is the step that reads it.
 */
#include "blockingfixture.h"

#include "uSplach.h"
#include "ui_uPrincipal.h"
#include "ui_uSplach.h"

#include "toolkit/data/memtable.h"
#include "toolkit/ui/strings.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using blocking::Bale;
using blocking::Program;
using toolkit::data::MemTable;

namespace {

// "empresa filial safra seqBloco | numBloco fardos carregados fechado | produtor"
QStringList blockRows(MemTable *t)
{
    // Lists one line per block row, in the table's current order. The format is given in the
    // comment above.
    QStringList rows;
    // Walking the rows moves the cursor, and the main form's buttons and panel follow the selected
    // row. Restoring the saved row afterwards leaves the form as it was before the walk.
    const int saved = t->recNo();
    for (t->first(); !t->eof(); t->next())
        rows << QString("%1 %2 %3 %4 | %5 %6 %7 %8 | %9")
                    .arg(t->fieldByName("COD_EMPRESA").asString(), t->fieldByName("COD_FILIAL").asString(),
                        t->fieldByName("COD_SAFRA").asString(), t->fieldByName("SEQ_BLOCO").asString(),
                        t->fieldByName("NUMR_BLOCO").asString(), t->fieldByName("FARDOS").asString(),
                        t->fieldByName("QTDE_CARREGADOS").asString(), t->fieldByName("FECHADO").asString(),
                        t->fieldByName("PRODUTOR").asString());
    // A negative saved number is not moved back to. This is the case for the empty table, for
    // example.
    if (saved >= 0)
        t->moveTo(saved);
    return rows;
}

// Sets only the block key, the machine and the bale number. Every other field keeps the Bale
// default, which the expected rows below show as NUM_BLOCO 7, FECHADO N and PRODUTOR "PRODUTOR".
Bale bale(const QString &empresa, const QString &filial, const QString &safra, const QString &seqBloco,
    const QString &maquina, const QString &fardo)
{
    Bale b;
    b.empresa = empresa;
    b.filial = filial;
    b.safra = safra;
    b.seqBloco = seqBloco;
    b.maquina = maquina;
    b.fardo = fardo;
    return b;
}

} // namespace

// Four blocks come out of six bales. The key has four parts: company, branch, crop year and block
// sequence. Rows are sorted numerically, so -3 comes before 1.
TEST(BlockingStartup, BuildsOneRowPerBlockInKeyOrderFromTheBalesInIndexOrder)
{
    Program p;
    // Arrival order differs from block order; blocks differ only in crop year or branch.
    Bale b1 = bale("1", "1", "2026", "20", "002", "         5");
    b1.fechado = "S"; // last in its block's index order: decides FECHADO
    b1.emblocado = "S";
    b1.produtor = "SEGUNDO";
    Bale b2 = bale("1", "1", "2026", "20", "001", "        12");
    b2.produtor = "PRIMEIRO"; // first in index order: gives PRODUTOR and NUM_BLOCO
    b2.numBloco = "77";
    b2.emblocado = "s"; // only an exact "S" counts
    Bale b3 = bale("1", "1", "2026", "20", "001", "         9");
    b3.produtor = "PRIMEIRO";
    b3.numBloco = "77";
    b3.emblocado = "S";
    Bale b4 = bale("1", "1", "2025", "20", "001", "         1");
    Bale b5 = bale("1", "2", "2026", "20", "001", "         1");
    b5.emblocado = " ";
    Bale b6 = bale("-3", "1", "2026", "4", "001", "         1");
    b6.fechado = "X";
    p.writeFile(blocking::collectorFile({ b1, b2, b3, b4, b5, b6 }));

    // start returns the main form, whose tables are inspected below.
    auto &form = p.start();
    // value(0) gives an empty entry when no box was shown, so the failure message can always be
    // built.
    ASSERT_TRUE(p.boxes.shown().isEmpty()) << p.boxes.shown().value(0).text.toStdString();
    // For block 1 1 2026 20: FARDOS is 3 because b1, b2 and b3 belong to it. QTDE_CARREGADOS is 2
    // because it counts only b1 and b3 with "S". b6's FECHADO "X" is carried over as it was read.
    // b5's blank EMBLOCADO counts as not loaded.
    EXPECT_EQ(blockRows(form.mdCargas()),
        QStringList({
            "-3 1 2026 4 | 7 1 0 X | PRODUTOR",
            "1 1 2025 20 | 7 1 0 N | PRODUTOR",
            "1 1 2026 20 | 77 3 2 S | PRIMEIRO",
            "1 2 2026 20 | 7 1 0 N | PRODUTOR",
        }));
    // The store walks in block order, within a block by machine and right-aligned number.
    MemTable *f = form.mdFardos();
    EXPECT_EQ(f->indexName(), "BLOCOS");
    QStringList order;
    for (f->first(); !f->eof(); f->next())
        order << f->fieldByName("COD_MAQUINA").asString() + f->fieldByName("NUM_FARDO").asString().trimmed();
    // Index order for the 2026 block: machine 001 comes before 002. Within 001, "         9" sorts
    // before "        12" because a blank sorts before a digit. The order is therefore b3, b2, b1,
    // which gives 0019, 00112, 0025.
    EXPECT_EQ(order, QStringList({ "0011", "0011", "0019", "00112", "0025", "0011" }));
}

// The block table's rows come in sequence order 1, 2, 3, so row 0 is the open block, row 1 the
// closed one and row 2 the one with "n".
TEST(BlockingStartup, OpenAndReopenButtonsFollowTheSelectedBlock)
{
    Program p;
    Bale open = bale("1", "1", "1", "1", "001", "         1");
    Bale closed = bale("1", "1", "1", "2", "001", "         1");
    closed.fechado = "S";
    Bale odd = bale("1", "1", "1", "3", "001", "         1");
    odd.fechado = "n";
    p.writeFile(blocking::collectorFile({ open, closed, odd }));
    auto &form = p.start();
    auto *ui = form.form();
    struct Case
    {
        int row;
        bool abrir, reabrir;
    };
    // Returning to row 0 at the end shows that the buttons are set again on each move, not only
    // once.
    for (const Case c :
        { Case { 0, true, false }, Case { 1, false, true }, Case { 2, false, false }, Case { 0, true, false } }) {
        form.mdCargas()->moveTo(c.row);
        EXPECT_EQ(ui->btnAbrirCarga->isEnabled(), c.abrir) << c.row;
        EXPECT_EQ(ui->btnReabrirCarga->isEnabled(), c.reabrir) << c.row;
        // Starting a free reading and leaving are enabled whatever block is selected.
        EXPECT_TRUE(ui->btnAbrirCarga1->isEnabled());
        EXPECT_TRUE(ui->btnSair->isEnabled());
    }
    // The panel shows the selected block.
    form.mdCargas()->moveTo(1);
    // Row 1 is the closed block. Its bale has the default producer and no loaded bale.
    EXPECT_EQ(ui->DBText1->text(), "PRODUTOR");
    EXPECT_EQ(ui->DBText4->text(), "0");
}

// What goes in comes out byte for byte: escapes, blanks, non-ASCII, odd flags.
TEST(BlockingExchangeFile, RoundTripsByteForByteInTheCollectorsLayout)
{
    Program p;
    Bale a = bale("1", "1", "2026", "10", "001", "       101");
    // Leading and trailing blanks, markup characters, quotes, non-ASCII letters and a character
    // outside the BMP must all survive reading and writing.
    a.produtor = QString::fromUtf8("  João & Filhos <Ltda> \"ç ã\" 😀 ");
    a.endereco = QString::fromUtf8("Rua 1\tSala 2\nFundos\r'>'");
    // Flags that are not "S" or "N", and an empty one, are kept as read.
    a.emblocado = "?";
    a.fechado = "";
    a.peso = "0.5";
    Bale b = bale("1", "1", "2026", "10", "002", "         7");
    b.peso = "1234567.9";
    // The extremes of a 32-bit integer are read and written unchanged.
    b.seqFardos = "-2147483648";
    b.numBloco = "2147483647";
    const QByteArray original = blocking::collectorFile({ a, b });
    p.writeFile(original);
    auto &form = p.start();
    ASSERT_TRUE(p.boxes.shown().isEmpty()) << p.boxes.shown().value(0).text.toStdString();
    form.mdFardos()->first();
    EXPECT_EQ(form.mdFardos()->fieldByName("PRODUTOR").asString(), a.produtor);
    EXPECT_EQ(form.mdFardos()->fieldByName("ENDERECO").asString(), a.endereco);
    form.GravaXML();
    // The written bytes equal the bytes that collectorFile built, so the weights "0.5" and
    // "1234567.9" already have the one decimal the writer gives.
    EXPECT_EQ(p.fileBytes(), original);
    // and the store ends on its last row
    EXPECT_EQ(form.mdFardos()->recNo(), 1);
}

TEST(BlockingExchangeFile, EmptyRootGivesAnEmptyStoreAndWritesTheEmptyRoot)
{
    // The root's name is not checked: <X></X> with no children is read like an empty EMBLOCAMENTO.
    for (const QByteArray &file : { QByteArray("<?xml version=\"1.0\"?><EMBLOCAMENTO/>"),
             QByteArray("<EMBLOCAMENTO>\n  \n</EMBLOCAMENTO>"), QByteArray("<X></X>") }) {
        Program p;
        p.writeFile(file);
        auto &form = p.start();
        EXPECT_TRUE(p.boxes.shown().isEmpty());
        EXPECT_TRUE(form.mdCargas()->isEmpty());
        // With no block row, opening and reopening are disabled, but a free reading can still
        // start.
        EXPECT_FALSE(form.form()->btnAbrirCarga->isEnabled());
        EXPECT_FALSE(form.form()->btnReabrirCarga->isEnabled());
        EXPECT_TRUE(form.form()->btnAbrirCarga1->isEnabled());
        form.GravaXML();
        // Writing an empty store always gives a declaration and an empty EMBLOCAMENTO root, each
        // ending in CR LF, whatever root was read.
        EXPECT_EQ(p.fileBytes(), QByteArray("<?xml version=\"1.0\"?>\r\n<EMBLOCAMENTO/>\r\n"));
    }
}

TEST(BlockingExchangeFile, ReadsAnyRootAndElementNamesAndTheDesktopLayoutAlike)
{
    Bale a = bale("1", "1", "2026", "10", "001", "       101");
    a.peso = "245";
    Bale b = bale("1", "1", "2026", "10", "001", "       102");
    b.peso = "245.5";
    Bale c = a;
    // The writer gives every weight one decimal, so 245 comes back as 245.0. b's 245.5 is
    // unchanged, so d is b as it stands.
    c.peso = "245.0";
    Bale d = b;

    Program desk;
    desk.writeFile(blocking::desktopFile({ a, b }));
    auto &f1 = desk.start();
    ASSERT_TRUE(desk.boxes.shown().isEmpty()) << desk.boxes.shown().value(0).text.toStdString();
    f1.GravaXML();
    // Only layout, attribute order and the weight's form change.
    EXPECT_EQ(desk.fileBytes(), blocking::collectorFile({ c, d }));

    Program other;
    // Root and element names other than the collector's are read too. Writing back uses the
    // collector's names, as the comparison with collectorFile({ c, d }) shows.
    other.writeFile(blocking::collectorFile({ a, b }, "RAIZ", "FARDO"));
    auto &f2 = other.start();
    ASSERT_TRUE(other.boxes.shown().isEmpty());
    EXPECT_EQ(f2.mdFardos()->recordCount(), 2);
    f2.GravaXML();
    EXPECT_EQ(other.fileBytes(), blocking::collectorFile({ c, d }));
}

TEST(BlockingExchangeFile, WeightsReadWithCommaOrPointAndAreWrittenWithOneDecimal)
{
    const struct
    {
        const char *read, *written;
    } cases[] = { { "215,3", "215.3" }, { "215.3", "215.3" }, { " 215.3 ", "215.3" }, { "245.58", "245.6" },
        { "245", "245.0" }, { "0", "0.0" }, { "0,05", "0.1" }, { "-1,25", "-1.3" } };
    for (const auto &c : cases) {
        Program p;
        Bale b;
        b.peso = c.read;
        p.writeFile(blocking::collectorFile({ b }));
        auto &form = p.start();
        ASSERT_TRUE(p.boxes.shown().isEmpty()) << c.read;
        form.GravaXML();
        Bale expected = b;
        expected.peso = c.written;
        EXPECT_EQ(p.fileBytes(), blocking::collectorFile({ expected })) << c.read;
    }
}

TEST(BlockingExchangeFile, LongTextsAreCutToTheirSizeInCharacters)
{
    Program p;
    Bale b;
    // In UTF-16 the emoji takes two units, so this producer is 52 units but 51 characters.
    b.produtor = QString::fromUtf8("ç").repeated(49) + QString::fromUtf8("😀") + "X"; // 51 characters
    b.maquina = "0011";
    p.writeFile(blocking::collectorFile({ b }));
    auto &form = p.start();
    form.GravaXML();
    Bale cut = b;
    // The cut keeps 50 characters, so the emoji stays whole and only the X goes. The machine is
    // cut from 4 characters to 3.
    cut.produtor = QString::fromUtf8("ç").repeated(49) + QString::fromUtf8("😀");
    cut.maquina = "001";
    EXPECT_EQ(p.fileBytes(), blocking::collectorFile({ cut }));
}

// Every refused file: one standard error box naming the fault, titled with the
// program's title; OK goes on with the bales read before the fault and no block
// row; nothing is written.
TEST(BlockingStartup, RefusesBadFilesWithTheStandardErrorBox)
{
    Bale good;
    Bale wrongInt = good, decimalInt = good, bigInt = good, grouped = good;
    wrongInt.seqFardos = "12a";
    decimalInt.seqBloco = "1.5";
    bigInt.numBloco = "2147483648";
    grouped.peso = "1.215,3";
    const QByteArray twoGood = blocking::collectorFile({ good, good });
    QByteArray missingAttr = twoGood;
    // The length 19 is that of ` PESO_FARDO="215.3"`: one blank, 10 letters, "=" and 7 characters
    // of quoted value. lastIndexOf finds it in the second bale.
    missingAttr.replace(missingAttr.lastIndexOf(" PESO_FARDO=\"215.3\""), 19, "");
    QByteArray comment = twoGood;
    // The next three files place a comment, stray text or a processing instruction after both
    // bales. That is why the cases below keep 2 bales.
    comment.replace("\r\n</EMBLOCAMENTO>", "<!-- nota -->\r\n</EMBLOCAMENTO>");
    QByteArray text = twoGood;
    text.replace("\r\n</EMBLOCAMENTO>", "sobra\r\n</EMBLOCAMENTO>");
    QByteArray pi = twoGood;
    pi.replace("\r\n</EMBLOCAMENTO>", "<?x y?>\r\n</EMBLOCAMENTO>");

    const struct Case
    {
        const char *name;
        QByteArray file; // empty name: no file at all
        bool exists;
        const char *message; // what the box's text must hold
        // The number of bales in the store after the box, that is, those read before the faulty
        // element.
        int balesKept;
    } cases[] = {
        { "missing file", {}, false, "FARDOS_EMBLOCADOS.xml", 0 },
        { "empty file", "", true, "FARDOS_EMBLOCADOS.xml", 0 },
        { "not xml", "isto não é xml", true, "FARDOS_EMBLOCADOS.xml", 0 },
        { "truncated", twoGood.left(twoGood.size() - 30), true, "FARDOS_EMBLOCADOS.xml", 0 },
        { "letters in an integer", blocking::collectorFile({ good, wrongInt }), true, "\"12a\" is an invalid integer",
            1 },
        { "decimal in an integer", blocking::collectorFile({ decimalInt }), true, "\"1.5\" is an invalid integer", 0 },
        { "integer out of range", blocking::collectorFile({ good, good, bigInt }), true,
            "\"2147483648\" is an invalid integer", 2 },
        { "grouped weight", blocking::collectorFile({ good, grouped }), true, "1.215,3", 1 },
        { "missing attribute", missingAttr, true,
            "nº 2 (<BLOCO>) do arquivo FARDOS_EMBLOCADOS.xml não tem o atributo PESO_FARDO", 1 },
        { "comment under the root", comment, true, "comentário", 2 },
        { "text under the root", text, true, "texto", 2 },
        { "processing instruction", pi, true, "instrução de processamento", 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        if (c.exists)
            p.writeFile(c.file);
        auto &form = p.start();
        // Exactly one box is shown, however many faults the file has.
        ASSERT_EQ(p.boxes.shown().size(), 1);
        const auto &box = p.boxes.shown().first();
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.message))) << box.text.toStdString();
        // The box's text ends with the toolkit's exception question, the text that goes with the
        // OK and Cancel buttons.
        EXPECT_TRUE(box.text.endsWith(toolkit::ui::toolkitString(toolkit::ui::StringId::ExceptionQuestion)));
        EXPECT_EQ(box.caption, "Emblocamento de Fardos");
        EXPECT_EQ(box.buttons, toolkit::ui::Buttons::OkCancel);
        // The box's default answer continues, so the program is not terminated.
        EXPECT_EQ(p.terminated, 0); // OK goes on
        EXPECT_EQ(form.mdFardos()->recordCount(), c.balesKept);
        // A refused file builds no block row, even from the bales that were kept.
        EXPECT_TRUE(form.mdCargas()->isEmpty());
        EXPECT_FALSE(form.form()->btnAbrirCarga->isEnabled());
        EXPECT_FALSE(form.form()->btnReabrirCarga->isEnabled());
        // Start-up never writes or creates the file.
        EXPECT_EQ(QFileInfo::exists(p.path()), c.exists);
        if (c.exists) {
            EXPECT_EQ(p.fileBytes(), c.file);
        }
    }
}

// Twelve bales, the tenth maybe with a value its reading refuses, and the
// last with `fault` written in place of its FECHADO="N".
QByteArray twelveBales(const QByteArray &fault, bool badTenth)
{
    QList<Bale> bales;
    for (int i = 1; i <= 12; ++i) {
        Bale b;
        // Right-justified to 10 characters, as the exchange file holds bale numbers.
        b.fardo = QString::number(i).rightJustified(10);
        if (badTenth && i == 10)
            b.seqFardos = "12a";
        bales << b;
    }
    QByteArray file = blocking::collectorFile(bales);
    // The length 11 is that of `FECHADO="N"`. lastIndexOf makes the replacement fall in the
    // twelfth bale.
    if (!fault.isEmpty())
        file.replace(file.lastIndexOf("FECHADO=\"N\""), 11, fault);
    return file;
}

// Wherever the fault lies, even after a bale that cannot be read, the
// document's error is the one shown and no bale is kept, as when the whole
// text is parsed before any bale is read.
TEST(BlockingStartup, TextThatIsNotWellFormedKeepsNoBaleWhereverTheFaultLies)
{
    const struct Case
    {
        const char *name;
        QByteArray fault;
        bool badTenth;
        const char *reason;
    } cases[] = {
        { "raw < in a value", "FECHADO=\"<\"", false, "\"<\" dentro do valor" },
        { "undeclared entity", "FECHADO=\"&nbsp;\"", false, "entidade não declarada (&nbsp;)" },
        { "repeated attribute", "FECHADO=\"N\" FECHADO=\"N\"", false, "atributo repetido (FECHADO)" },
        { "control character", "FECHADO=\"\x01\"", false, "(U+0001)" },
        { "reference to a control character", "FECHADO=\"&#x1;\"", false, "(&#x1;)" },
        { "bytes that are not UTF-8", "FECHADO=\"\xE3\"", false, "bytes que não são UTF-8" },
        { "bad value in the 10th, syntax error in the last", "FECHADO=N", true, "atributo inválido" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const QByteArray file = twelveBales(c.fault, c.badTenth);
        p.writeFile(file);
        auto &form = p.start();
        ASSERT_EQ(p.boxes.shown().size(), 1);
        const auto &box = p.boxes.shown().first();
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("O arquivo \"%1\" não é um XML válido (linha 1").arg(p.path())))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.reason))) << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith(toolkit::ui::toolkitString(toolkit::ui::StringId::ExceptionQuestion)));
        EXPECT_EQ(box.buttons, toolkit::ui::Buttons::OkCancel);
        // No bale is kept, not even the nine that come before the unreadable tenth.
        EXPECT_EQ(form.mdFardos()->recordCount(), 0);
        EXPECT_TRUE(form.mdCargas()->isEmpty());
        EXPECT_FALSE(form.form()->btnAbrirCarga->isEnabled());
        EXPECT_EQ(p.fileBytes(), file);
    }
    // The same file well-formed: the bad value stops the load, the nine
    // bales before it are kept.
    Program p;
    // An empty fault leaves the file as collectorFile built it.
    p.writeFile(twelveBales({}, true));
    auto &form = p.start();
    ASSERT_EQ(p.boxes.shown().size(), 1);
    EXPECT_TRUE(p.boxes.shown().first().text.contains("\"12a\" is an invalid integer"));
    // Bales 1 to 9 are kept, and the tenth stops the load.
    EXPECT_EQ(form.mdFardos()->recordCount(), 9);
}

TEST(BlockingStartup, CancelInTheErrorBoxEndsTheProgram)
{
    Program p;
    // There is no file, so start shows the error box, and Cancel is its answer.
    p.boxes.answerNext(toolkit::ui::Answer::Cancel);
    p.start();
    // terminated counts the requests to end the program, so exactly one is made.
    EXPECT_EQ(p.terminated, 1);
}

TEST(BlockingStartup, TranslatesTheToolkitTextsFromTheFileBesideTheProgram)
{
    Program p;
    QFile po(QStringLiteral(GIN_SOURCE_DIR "/toolkit/ui/lclstrconsts.pb.po"));
    ASSERT_TRUE(po.open(QIODevice::ReadOnly));
    // The translation file is written into the program's folder under the name the toolkit looks
    // for.
    p.writeFile(po.readAll(), "lclstrconsts.pb.po");
    p.start(); // no exchange file: the error box, now in Portuguese
    ASSERT_EQ(p.boxes.shown().size(), 1);
    EXPECT_TRUE(p.boxes.shown().first().text.contains("Pressione")) << p.boxes.shown().first().text.toStdString();
    // The toolkit strings are shared by the whole test process, so they are reset to stop the
    // Portuguese texts reaching later tests.
    toolkit::ui::resetToolkitStrings();
}

TEST(BlockingMainForm, SairClosesWithoutWritingAnything)
{
    Program p;
    const QByteArray file = blocking::collectorFile({ Bale() });
    p.writeFile(file);
    auto &form = p.start();
    // The form is shown first, so that the check below shows Sair hiding it.
    form.show();
    form.form()->btnSair->click();
    EXPECT_FALSE(form.isVisible());
    // Leaving by Sair does not call GravaXML, so the file keeps its bytes.
    EXPECT_EQ(p.fileBytes(), file);
}

TEST(BlockingMainForm, PreencheEsquerdaPadsWithBlanksUpToTheWidth)
{
    Program p;
    p.start();
    const struct
    {
        const char *text;
        int width;
        const char *result;
    } cases[] = { { "7", 3, "  7" }, { "123456", 10, "    123456" }, { "", 3, "   " }, { "123", 3, "123" },
        { "12345", 3, "12345" } };
    for (const auto &c : cases)
        EXPECT_EQ(p.form->PreencheEsquerda(c.text, c.width), QString(c.result)) << c.text;
}

TEST(BlockingMainForm, LimpaDatasetLeavesTheTableOpenEmptyWithTheSameFields)
{
    Program p;
    p.writeFile(blocking::collectorFile({ Bale(), Bale() }));
    p.start();
    MemTable t;
    t.addFieldDef("COD_MAQUINA", toolkit::data::FieldType::Text, 3);
    t.addFieldDef("PESO_FARDO", toolkit::data::FieldType::Float);
    t.addFieldDef("N", toolkit::data::FieldType::Integer, 0, true);
    t.open();
    t.append();
    t.fieldByName("N").setAsInteger(1);
    t.post();
    // The field definitions are saved before clearing, so they can be compared after.
    const auto defs = t.fieldDefs();
    p.form->LimpaDataset(&t);
    EXPECT_TRUE(t.isOpen());
    EXPECT_TRUE(t.isEmpty());
    // LimpaDataset removes the row but keeps the table open with the same definitions, so it can
    // be filled again without defining its fields anew.
    EXPECT_EQ(t.fieldDefs(), defs);
}

TEST(BlockingSplash, TicksEvery100msAndRestartsAtOneAfterTheMaximum)
{
    emblocamento::TdfmSplash splash;
    auto *bar = splash.form()->TIProgressBar1;
    // The timer runs from construction on, without a call to start it.
    EXPECT_EQ(splash.Timer1->interval(), 100);
    EXPECT_TRUE(splash.Timer1->isActive());
    EXPECT_EQ(bar->value(), 0);
    // Each tick adds one to the bar, so 0 becomes 1.
    splash.Timer1Timer();
    EXPECT_EQ(bar->value(), 1);
    // At 100 the next tick does not go past it, and the bar starts again at 1.
    bar->setValue(100);
    splash.Timer1Timer();
    EXPECT_EQ(bar->value(), 1);
}

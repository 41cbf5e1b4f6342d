// The exchange file: start-up load, the refusals and their boxes, and the
// collector's byte-exact rewrite.
#include "embarquefixture.h"

#include "uSplach.h"

#include "toolkit/ui/strings.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace embarquetest;
using toolkit::ui::Buttons;
using toolkit::ui::Icon;

namespace {

class ArquivoTest : public EmbarqueTest
{
protected:
    // A failed start-up load shows exactly one box. Its text is a fixed prefix followed by the
    // label of the step or attribute that failed, for example "...(Carregando XML): SEQ_SAIDA".
    void expectOnlyLoadBox(const QString &label)
    {
        ASSERT_EQ(m_boxes.shown().size(), 1) << label.toStdString();
        const testsupport::ShownBox &box = m_boxes.shown().front();
        EXPECT_EQ(box.text, "Erro na passagem da instrução (Carregando XML): " + label);
        EXPECT_EQ(box.caption, "Atenção!");
        EXPECT_EQ(box.icon, Icon::Information);
        EXPECT_EQ(box.buttons, Buttons::Ok);
    }

    // The attribute text GravaXML wrote for the first bale.
    QByteArray writtenAttribute(const QByteArray &name)
    {
        const QByteArray bytes = fileBytes();
        // The leading blank keeps a name from matching the tail of a longer one: " TRANSPORTE=\""
        // does not match inside COD_TRANSPORTE="...". The first occurrence belongs to the first
        // bale.
        const qsizetype at = bytes.indexOf(" " + name + "=\"");
        if (at < 0)
            return "<missing>";
        // Skips the blank, the name, '=' and the opening quote, so three bytes plus the name's
        // length. For PESO_FARDO found at offset a, the value starts at a + 13.
        const qsizetype from = at + name.size() + 3;
        return bytes.mid(from, bytes.indexOf('"', from) - from);
    }
};

} // namespace

TEST_F(ArquivoTest, TheCollectorsFileLoadsWithoutAWriteAndIsRewrittenByteForByte)
{
    // This fixture holds 8 bales grouped into 3 loads.
    const QByteArray original = fixture("embarcados_coletor.xml");
    start(original);
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(store().recordCount(), 8);
    EXPECT_EQ(cargas().recordCount(), 3);

    // Start-up never writes, GravaXML gives back the same bytes.
    writeFile("left alone");
    // The file was overwritten after start, so matching bytes prove that GravaXML rebuilt the
    // whole file from the store.
    form().GravaXML();
    EXPECT_EQ(fileBytes(), original);
}

TEST_F(ArquivoTest, TheDesktopModulesLayoutLoadsTheSameStore)
{
    // Root NOTASAIDA, declaration with its encoding, attributes in record
    // order, records out of order, whole weights without a point and another
    // TRANSPORTADOR, which the collector never reads.
    const QByteArray desktop = fixture("embarcados_desktop.xml");
    start(desktop);
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    // The load leaves the file untouched; only the explicit rewrite turns the desktop layout into
    // the collector's own fixture, byte for byte.
    EXPECT_EQ(fileBytes(), desktop);
    form().GravaXML();
    EXPECT_EQ(fileBytes(), fixture("embarcados_coletor.xml"));
}

TEST_F(ArquivoTest, AnEmptyRootGivesAnEmptyListAndTheEmptyRootIsWritten)
{
    start("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOTASSAIDAS/>\n");
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(cargas().recordCount(), 0);
    EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());
    EXPECT_FALSE(button("btnReabrirCarga")->isEnabled());
    form().GravaXML();
    // The rewrite drops the encoding from the declaration, uses CRLF, and writes an empty store as
    // a self-closing root.
    EXPECT_EQ(fileBytes(), QByteArray("<?xml version=\"1.0\"?>\r\n<NOTASSAIDAS/>\r\n"));
}

TEST_F(ArquivoTest, EveryChildOfTheRootIsABaleWhateverItsName)
{
    QByteArray other = nota({ { "NUM_FARDO", "         2" } });
    other.replace("<NOTA", "<FARDO");
    // Neither the root name nor the element names are checked. Both elements keep the default load
    // keys, so they form a single load with FARDOS 2.
    start(exchangeFile({ nota(), other }, "QUALQUER"));
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(store().recordCount(), 2);
    EXPECT_EQ(load(0, "FARDOS"), "2");
}

TEST_F(ArquivoTest, ARecordWithoutTransportadorLoadsAndGetsTheDriversName)
{
    start(exchangeFile({ nota({ { "MOTORISTA", "Fulano de Tal" } }, { "TRANSPORTADOR" }) }));
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(load(0, "TRANSPORTADOR"), "Fulano de Tal");
}

TEST_F(ArquivoTest, AttributesAreFoundByNameWhateverTheirOrderFromElementToElement)
{
    // The same record with its attributes reversed, then with a name the
    // collector does not read.
    const auto reversed = [](const QByteArray &element) {
        QList<QByteArray> parts;
        // The pattern matches each blank-led NAME="value" pair; prepending each match reverses
        // their order.
        static const QRegularExpression attribute(QStringLiteral(" [A-Z_0-9]+=\"[^\"]*\""));
        for (auto it = attribute.globalMatch(QString::fromUtf8(element)); it.hasNext();)
            parts.prepend(it.next().captured(0).toUtf8());
        return "<NOTA" + parts.join() + "/>";
    };
    QByteArray extra = nota({ { "NUM_FARDO", "         3" }, { "CLIENTE", "Primeiro" } });
    // The unknown attribute is placed first, ahead of all the known ones.
    extra.replace("<NOTA", "<NOTA OUTRO=\"x\"");
    start(exchangeFile({ nota({ { "NUM_FARDO", "         1" }, { "CLIENTE", "Normal" } }),
        reversed(nota({ { "NUM_FARDO", "         2" }, { "CLIENTE", "Invertido" } })), extra }));
    ASSERT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(bale(123, 1, "001", "1", "CLIENTE"), "Normal");
    EXPECT_EQ(bale(123, 1, "001", "2", "CLIENTE"), "Invertido");
    EXPECT_EQ(bale(123, 1, "001", "3", "CLIENTE"), "Primeiro");
    // The default "200.0" is held as a number and reads back from the store as "200".
    EXPECT_EQ(bale(123, 1, "001", "2", "PESO_FARDO"), "200");
    // All three bales share the default load keys, so they make one load.
    EXPECT_EQ(load(0, "FARDOS"), "3");
}

// Each attribute the collector reads is needed; the box names its label.
TEST_F(ArquivoTest, AMissingAttributeStopsTheLoadNamingIt)
{
    for (const QString &attribute : recordAttributes()) {
        // Skipped because a record without TRANSPORTADOR is accepted, as the test above shows.
        if (attribute == "TRANSPORTADOR")
            continue;
        SCOPED_TRACE(attribute.toStdString());
        // Each pass starts a new form on a new file. Clearing the recorder makes sure only this
        // pass's box is counted.
        m_boxes.reset();
        // The first record is kept, the failing one is not; nothing is written.
        const QByteArray bytes = exchangeFile({ nota(), nota({ { "NUM_FARDO", "         2" } }, { attribute }) });
        start(bytes);
        expectOnlyLoadBox(attribute);
        EXPECT_EQ(store().recordCount(), 1);
        // The first record reaches the store, but no load rows are built after a failure.
        EXPECT_EQ(cargas().recordCount(), 0);
        EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());
        EXPECT_EQ(fileBytes(), bytes);
    }
}

struct Refusal
{
    const char *what;
    QByteArray file; // empty: no file at all
    const char *label;
    friend void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }
};

class RefusalTest : public ArquivoTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusalTest, StopsTheLoadWithTheStepsBoxAndChangesNothing)
{
    const Refusal &r = GetParam();
    // A null file means nothing is written, so no file exists. QByteArray("") is empty but not
    // null, so EmptyFile writes a zero-byte file.
    if (r.file.isNull())
        start();
    else
        start(r.file);
    expectOnlyLoadBox(QString::fromLatin1(r.label));
    EXPECT_EQ(cargas().recordCount(), 0);
    EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());
    EXPECT_FALSE(button("btnReabrirCarga")->isEnabled());
    if (r.file.isNull())
        EXPECT_FALSE(QFile::exists(filePath()));
    else
        EXPECT_EQ(fileBytes(), r.file);
}

// Failures of the file as a whole carry the label "Carrega XML"; a value that fails carries its
// attribute's name. Truncated cuts the text at 120 bytes, inside the first element. A comment
// child is taken as a record and fails at its first attribute, COD_EMPRESA.
INSTANTIATE_TEST_SUITE_P(BadInput, RefusalTest,
    ::testing::Values(Refusal { "NoFile", QByteArray(), "Carrega XML" },
        Refusal { "EmptyFile", QByteArray(""), "Carrega XML" },
        Refusal { "Truncated", exchangeFile({ nota() }).left(120), "Carrega XML" },
        Refusal { "NotXml", "FARDOS;1;2;3\r\n", "Carrega XML" },
        Refusal { "ElevenDigitShippingOrder", exchangeFile({ nota({ { "SEQ_SAIDA", "12345678901" } }) }), "SEQ_SAIDA" },
        Refusal { "WeightWithTwoPoints", exchangeFile({ nota({ { "PESO_FARDO", "245.5.1" } }) }), "PESO_FARDO" },
        Refusal { "WeightWithGrouping", exchangeFile({ nota({ { "PESO_FARDO", "1.245,5" } }) }), "PESO_FARDO" },
        Refusal { "LettersInANumber", exchangeFile({ nota({ { "COD_EMPRESA", "1a" } }) }), "COD_EMPRESA" },
        Refusal { "FractionInANumber", exchangeFile({ nota({ { "NUM_BLOCO", "1.5" } }) }), "NUM_BLOCO" },
        Refusal { "EmptyNumber", exchangeFile({ nota({ { "ORDEM", "" } }) }), "ORDEM" },
        Refusal {
            "QuantityWithTwoCommas", exchangeFile({ nota({ { "QTDE_INSTRUCAO", "1,2,3" } }) }), "QTDE_INSTRUCAO" },
        Refusal { "CommentAmongTheBales", exchangeFile({ "<!-- nota -->" }), "COD_EMPRESA" }),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.what); });

// Twelve well-formed records, the tenth maybe with a value its reading
// refuses, and the last with `fault` written in place of its MARCACAO="N".
QByteArray twelveRecords(const QByteArray &fault, bool badTenth)
{
    QList<QByteArray> notas;
    for (int i = 1; i <= 12; ++i) {
        // Padding to ten characters keeps the default layout: 12 becomes "        12".
        QMap<QString, QString> values { { "NUM_FARDO", QString::number(i).rightJustified(10) } };
        if (badTenth && i == 10)
            values.insert("COD_EMPRESA", "1a");
        notas << nota(values);
    }
    // Only the last element is changed; every element built with the defaults holds MARCACAO="N"
    // exactly once.
    if (!fault.isEmpty())
        notas.last().replace("MARCACAO=\"N\"", fault);
    return exchangeFile(notas);
}

struct NotWellFormed
{
    const char *what;
    QByteArray fault;
    bool badTenth;
    friend void PrintTo(const NotWellFormed &r, std::ostream *os) { *os << r.what; }
};

class NotWellFormedTest : public ArquivoTest, public ::testing::WithParamInterface<NotWellFormed>
{
};

// Wherever the fault lies, even after a record that cannot be read, the
// document's error wins and no bale is kept, as when the whole text is
// parsed before any record is read.
TEST_P(NotWellFormedTest, KeepsNoBaleAndNamesTheLoadOfTheFile)
{
    const NotWellFormed &r = GetParam();
    const QByteArray bytes = twelveRecords(r.fault, r.badTenth);
    // Every case makes the document malformed: a raw '<', an undeclared entity, a repeated
    // attribute, a control character or its reference, a byte that is not valid UTF-8, or an
    // unquoted value.
    start(bytes);
    expectOnlyLoadBox(QStringLiteral("Carrega XML"));
    EXPECT_EQ(store().recordCount(), 0);
    EXPECT_EQ(cargas().recordCount(), 0);
    EXPECT_FALSE(button("btnAbrirCarga")->isEnabled());
    EXPECT_EQ(fileBytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(BadInput, NotWellFormedTest,
    ::testing::Values(NotWellFormed { "RawLessThanInAValue", "MARCACAO=\"<\"", false },
        NotWellFormed { "UndeclaredEntity", "MARCACAO=\"&nbsp;\"", false },
        NotWellFormed { "RepeatedAttribute", "MARCACAO=\"N\" MARCACAO=\"N\"", false },
        NotWellFormed { "ControlCharacter", "MARCACAO=\"\x01\"", false },
        NotWellFormed { "ReferenceToAControlCharacter", "MARCACAO=\"&#x1;\"", false },
        NotWellFormed { "BytesThatAreNotUtf8", "MARCACAO=\"\xE3\"", false },
        NotWellFormed { "BadValueInTheTenthSyntaxErrorInTheLast", "MARCACAO=N", true }),
    [](const ::testing::TestParamInfo<NotWellFormed> &info) { return std::string(info.param.what); });

TEST_F(ArquivoTest, ABadValueInTheTenthRecordOfAWellFormedFileKeepsTheNineBefore)
{
    // With the same file well formed, the nine bales before the tenth stay in the store, yet no
    // load rows are built.
    start(twelveRecords({}, true));
    expectOnlyLoadBox(QStringLiteral("COD_EMPRESA"));
    EXPECT_EQ(store().recordCount(), 9);
    EXPECT_EQ(cargas().recordCount(), 0);
}

// How each value is read and written back: (attribute, text in the file,
// attribute checked in the rewrite, the text expected there).
struct ValueForm
{
    const char *what;
    const char *attribute;
    QString input;
    const char *written;
    QByteArray expected;
    friend void PrintTo(const ValueForm &v, std::ostream *os) { *os << v.what; }
};

class ValueFormTest : public ArquivoTest, public ::testing::WithParamInterface<ValueForm>
{
};

TEST_P(ValueFormTest, IsReadAndWrittenBackInTheCollectorsForm)
{
    const ValueForm &v = GetParam();
    start(exchangeFile({ nota({ { QString::fromLatin1(v.attribute), v.input } }) }));
    ASSERT_TRUE(m_boxes.shown().isEmpty());
    form().GravaXML();
    // The file holds one bale, so the first match of the attribute is that bale's.
    EXPECT_EQ(writtenAttribute(v.written), v.expected);
}

// Padded with 'x' to 60 characters, some of them non-ASCII; the expected CLIENTE is cut at 50
// characters, not bytes.
const QString sixty = QString::fromUtf8("Algodoeira São João ç ").leftJustified(60, QLatin1Char('x'));
// Forty characters: MOTORISTA is expected cut to 25, while TRANSPORTADOR is expected to hold the
// whole name.
const QString forty = QString::fromUtf8("José Antônio ").leftJustified(40, QLatin1Char('y'));

// Worked cases: a whole weight "245" is written "245.0" and "245.57" becomes "245.6". A quantity
// "12.5" is written "125", while "12,5" stays as it is. In the escapes, '>' and the apostrophe
// stay raw.
INSTANTIATE_TEST_SUITE_P(Values, ValueFormTest,
    ::testing::Values(ValueForm { "WeightWithComma", "PESO_FARDO", "245,5", "PESO_FARDO", "245.5" },
        ValueForm { "WeightWithPoint", "PESO_FARDO", "245.5", "PESO_FARDO", "245.5" },
        ValueForm { "WeightBetweenBlanks", "PESO_FARDO", " 245.5 ", "PESO_FARDO", "245.5" },
        ValueForm { "WholeWeight", "PESO_FARDO", "245", "PESO_FARDO", "245.0" },
        ValueForm { "WeightToTheNearestTenth", "PESO_FARDO", "245.57", "PESO_FARDO", "245.6" },
        ValueForm { "WholeQuantity", "QTDE_INSTRUCAO", "12", "QTDE_INSTRUCAO", "12" },
        ValueForm { "QuantityWithComma", "QTDE_INSTRUCAO", "12,5", "QTDE_INSTRUCAO", "12,5" },
        ValueForm { "QuantityWithPoint", "QTDE_INSTRUCAO", "12.5", "QTDE_INSTRUCAO", "125" },
        ValueForm { "ShippingOrderPadded", "SEQ_SAIDA", "12345", "SEQ_SAIDA", "     12345" },
        ValueForm { "ShippingOrderBehindBlanks", "SEQ_SAIDA", "\t 12345", "SEQ_SAIDA", "     12345" },
        ValueForm { "TenDigitShippingOrder", "SEQ_SAIDA", "1234567890", "SEQ_SAIDA", "1234567890" },
        ValueForm { "NegativeNumber", "COD_FILIAL", "-7", "COD_FILIAL", "-7" },
        ValueForm { "LongCustomerCutInCharacters", "CLIENTE", sixty, "CLIENTE", sixty.left(50).toUtf8() },
        ValueForm { "LongDriverInMotorista", "MOTORISTA", forty, "MOTORISTA", forty.left(25).toUtf8() },
        ValueForm { "LongDriverInTransportador", "MOTORISTA", forty, "TRANSPORTADOR", forty.toUtf8() },
        ValueForm { "TransportadorIsNotRead", "TRANSPORTADOR", "Outro", "TRANSPORTADOR", "Motorista" },
        ValueForm { "DateIntoData", "DATA_LCTO", "2024-03-15T10", "DATA_LCTO", "2024-03-15" },
        ValueForm { "Escapes", "OBS1", "a&b<c>d\"e'f\ng\rh\ti", "OBS1", "a&amp;b&lt;c>d&quot;e'f&#xA;g&#xD;h&#x9;i" }),
    [](const ::testing::TestParamInfo<ValueForm> &info) { return std::string(info.param.what); });

TEST_F(ArquivoTest, EscapedValuesReadBackUnchanged)
{
    const QString text = QString::fromUtf8("Fiação & \"Cia\" <Matriz>\nSegunda linha");
    // nota escapes the text, and the load reads it back exactly, line feed included.
    start(exchangeFile({ nota({ { "CLIENTE", text } }) }));
    EXPECT_EQ(load(0, "CLIENTE"), text);
}

TEST_F(ArquivoTest, ABrokenTranslationFileIsReportedAndTheLoadGoesOn)
{
    QFile po(QDir(m_dir.path()).filePath("lclstrconsts.pb.po"));
    ASSERT_TRUE(po.open(QIODevice::WriteOnly));
    // A translation file with an unterminated quoted text.
    po.write("msgid \"&Cancel\nmsgstr");
    po.close();
    start(fixture("embarcados_coletor.xml"));
    ASSERT_EQ(m_boxes.shown().size(), 1);
    EXPECT_EQ(m_boxes.shown().front().text, "O arquivo lclstrconsts.pb.po não encontrado na pasta!");
    EXPECT_EQ(m_boxes.shown().front().caption, "Atenção!");
    EXPECT_EQ(m_boxes.shown().front().icon, Icon::Information);
    // After the single information box, the load still goes on and yields the three loads.
    EXPECT_EQ(cargas().recordCount(), 3);
}

TEST_F(ArquivoTest, TheTranslationBesideTheProgramIsLoaded)
{
    // Copying the toolkit's translation beside the program turns the toolkit's Cancel button text
    // into Portuguese.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOOLKIT_PO_FILE), QDir(m_dir.path()).filePath("lclstrconsts.pb.po")));
    start(fixture("embarcados_coletor.xml"));
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(toolkit::ui::toolkitString(toolkit::ui::StringId::ButtonCancel), "&Cancelar");
}

TEST(Splash, ShowsItsCaptionAndItsBarRunsTo100AndStartsAgainAt1)
{
    embarque::TfrmSplash splash;
    EXPECT_EQ(splash.windowTitle(), "Carregando...");
    EXPECT_EQ(splash.size(), QSize(240, 268));
    EXPECT_EQ(splash.Timer1->interval(), 100);
    EXPECT_TRUE(splash.Timer1->isActive());
    auto *bar = splash.findChild<QProgressBar *>("TIProgressBar1");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(99);
    // Each wait allows up to five seconds for the 100 ms timer: from 99 the bar reaches 100, then
    // starts again at 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 100; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 1; }, 5000));
}

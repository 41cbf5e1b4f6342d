/*
 * Builds exchange-file text for the shipping collector's tests and drives the collector's main
 * form in a temporary folder of its own for each test. nota writes every attribute of
 * recordAttributes in that order, taking the caller's value or the default and escaping it, and
 * exchangeFile puts the elements under a root with CRLF line ends. SetUp sends the application's
 * message boxes to the recorder before any form exists, so boxes shown during the start-up load
 * are captured. start creates the form on the folder and runs FormCreate, so writeFile has to come
 * before start for the load to see the file. The modal helpers arm a ModalHelper before clicking
 * the button that brings up the form.
 */
#include "embarquefixture.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/ui/application.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace embarquetest {

namespace {

// Works byte by byte over the UTF-8 text; bytes of multi-byte characters never equal these ASCII
// characters, so they pass through unchanged. '>' and the apostrophe stay as they are. Tab, line
// feed and carriage return become character references, because XML attribute-value normalisation
// would otherwise read them back as spaces.
QByteArray escape(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#x9;";
            break;
        case '\n':
            out += "&#xA;";
            break;
        case '\r':
            out += "&#xD;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// SEQ_SAIDA and NUM_FARDO are right-justified to ten characters: "       123" is seven blanks and
// three digits. The tests find bales by these defaults, for example with bale(123, 1, "001", "1",
// ...).
const QMap<QString, QString> &defaults()
{
    static const QMap<QString, QString> values = {
        { "COD_EMPRESA", "1" },
        { "COD_FILIAL", "1" },
        { "COD_SAFRA", "2024" },
        { "SEQ_FARDOS", "1" },
        { "SEQ_SAIDA", "       123" },
        { "SEQ_BLOCO", "1" },
        { "COD_MAQUINA", "001" },
        { "NUM_FARDO", "         1" },
        { "PESO_FARDO", "200.0" },
        { "NUM_BLOCO", "1" },
        { "PLACA_VEICULO", "AAA0001" },
        { "TRANSPORTADOR", "Motorista" },
        { "CLIENTE", "Cliente" },
        { "EMBARCADO", "N" },
        { "FECHADA", "N" },
        { "INSTRUCAO", "I" },
        { "CONTRATO", "C" },
        { "DATA_LCTO", "01/01/2024" },
        { "ORDEM", "1" },
        { "DESTINO", "Destino" },
        { "TRANSPORTE", "Transporte" },
        { "MOTORISTA", "Motorista" },
        { "PLACA_CAVALO", "" },
        { "PLACA_CARRETA", "" },
        { "PLACA_CARRETA2", "" },
        { "OBS1", "" },
        { "OBS2", "" },
        { "OBS3", "" },
        { "MARCACAO", "N" },
        { "COD_TRANSPORTE", "001" },
        { "SEQ_ENDERECO", "1" },
        { "SEQ_INSTRUCAO", "1" },
        { "SEQ_CONTRATO", "1" },
        { "QTDE_INSTRUCAO", "10" },
    };
    return values;
}

} // namespace

// This order is the order of the attributes inside every element nota builds. The tests also walk
// this list to leave each attribute out in turn.
const QStringList &recordAttributes()
{
    static const QStringList names = {
        "COD_EMPRESA",
        "COD_FILIAL",
        "COD_SAFRA",
        "SEQ_FARDOS",
        "SEQ_SAIDA",
        "SEQ_BLOCO",
        "COD_MAQUINA",
        "NUM_FARDO",
        "PESO_FARDO",
        "NUM_BLOCO",
        "PLACA_VEICULO",
        "TRANSPORTADOR",
        "CLIENTE",
        "EMBARCADO",
        "FECHADA",
        "INSTRUCAO",
        "CONTRATO",
        "DATA_LCTO",
        "ORDEM",
        "DESTINO",
        "TRANSPORTE",
        "MOTORISTA",
        "PLACA_CAVALO",
        "PLACA_CARRETA",
        "PLACA_CARRETA2",
        "OBS1",
        "OBS2",
        "OBS3",
        "MARCACAO",
        "COD_TRANSPORTE",
        "SEQ_ENDERECO",
        "SEQ_INSTRUCAO",
        "SEQ_CONTRATO",
        "QTDE_INSTRUCAO",
    };
    return names;
}

// A name in omit is left out entirely; otherwise a value in `values` wins over the default. A key
// in `values` that is not in recordAttributes is never written. Example: nota({{"CLIENTE",
// "A&B"}}) gives CLIENTE="A&amp;B", with every other attribute at its default.
QByteArray nota(const QMap<QString, QString> &values, const QStringList &omit)
{
    QByteArray out = "<NOTA";
    for (const QString &name : recordAttributes()) {
        if (omit.contains(name))
            continue;
        out += ' ' + name.toLatin1() + "=\"" + escape(values.value(name, defaults().value(name))) + '"';
    }
    return out + "/>";
}

// Each element goes on its own line, indented by two blanks, and every line ends in CRLF. An empty
// list gives the opening and closing root tags on consecutive lines.
QByteArray exchangeFile(const QList<QByteArray> &notas, const QByteArray &root)
{
    QByteArray out = "<?xml version=\"1.0\"?>\r\n<" + root + ">";
    for (const QByteArray &n : notas)
        out += "\r\n  " + n;
    return out + "\r\n</" + root + ">\r\n";
}

// A fixture that cannot be opened records a failure but does not stop the test; readAll then
// returns empty bytes.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(FIXTURES_DIR "/embarque/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

void EmbarqueTest::SetUp()
{
    // If the temporary folder could not be created, the test stops here, before any form is
    // started.
    ASSERT_TRUE(m_dir.isValid());
    toolkit::ui::Application::instance()->setMessageBoxes(&m_boxes);
}

void EmbarqueTest::TearDown()
{
    // Destroys the form at the end of each test, while the box recorder it reports to still
    // exists.
    m_form.reset();
}

QString EmbarqueTest::filePath() const
{
    // The exchange file is looked for under this name in the form's program folder, which is the
    // temporary folder.
    return QDir(m_dir.path()).filePath(QStringLiteral("FARDOS_EMBARCADOS.xml"));
}

void EmbarqueTest::writeFile(const QByteArray &bytes)
{
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write fails the test instead of leaving a partial file behind.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray EmbarqueTest::fileBytes() const
{
    QFile file(filePath());
    // A missing file gives empty bytes, not a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void EmbarqueTest::start()
{
    // The form gets the folder's path. FormCreate runs the start-up load, so bytes written after
    // this point are only seen when the form reads the file again.
    m_form = std::make_unique<embarque::TdfmPrincipal>(m_dir.path());
    m_form->FormCreate();
    m_form->show();
}

QPushButton *EmbarqueTest::button(const char *name)
{
    return button(*m_form, name);
}

QPushButton *EmbarqueTest::button(QWidget &form, const char *name)
{
    auto *b = form.findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

void EmbarqueTest::selectLoad(int row)
{
    // Selecting through the grid is what moves the load table's current record. The assert checks
    // that the grid and the table agree on the row.
    auto *grid = m_form->findChild<toolkit::data::DataGrid *>(QStringLiteral("dbgCargas"));
    ASSERT_NE(grid, nullptr);
    grid->selectRow(row);
    ASSERT_EQ(cargas().recNo(), row);
}

QString EmbarqueTest::load(int row, const QString &field)
{
    const int column = cargas().fieldIndex(field);
    EXPECT_GE(column, 0) << field.toStdString();
    const QVariant v = cargas().valueAt(row, column);
    // A null value gives an empty string rather than the QVariant's text.
    return v.isNull() ? QString() : v.toString();
}

// Searches linearly on the four key fields. SEQ_SAIDA and SEQ_BLOCO are compared as integers and
// NUM_FARDO after trimming, so 123 and "1" match the padded defaults "       123" and "
// 1". COD_MAQUINA must match exactly. The first match wins; if none matches, a failure is added
// and an empty string returned.
QString EmbarqueTest::bale(int saida, int bloco, const QString &maquina, const QString &numero, const QString &field)
{
    toolkit::data::MemTable &t = store();
    const int cs = t.fieldIndex("SEQ_SAIDA"), cb = t.fieldIndex("SEQ_BLOCO"), cm = t.fieldIndex("COD_MAQUINA"),
              cn = t.fieldIndex("NUM_FARDO"), cf = t.fieldIndex(field);
    for (int p = 0; p < t.recordCount(); ++p)
        if (t.valueAt(p, cs).toInt() == saida && t.valueAt(p, cb).toInt() == bloco
            && t.valueAt(p, cm).toString() == maquina && t.valueAt(p, cn).toString().trimmed() == numero)
            return t.valueAt(p, cf).toString();
    ADD_FAILURE() << "no bale " << saida << "/" << bloco << " " << maquina.toStdString() << numero.toStdString();
    return {};
}

void EmbarqueTest::inList(QDialog &capture, const char *listButton, const std::function<void(QDialog &)> &action)
{
    // Armed before the click that shows the modal list, so the action runs inside it. A list the
    // action leaves open is closed with Retornar so that the click can return.
    testsupport::ModalHelper helper([&](QWidget *modal) {
        auto *list = qobject_cast<QDialog *>(modal);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->objectName(), "TdfmListaFardos");
        action(*list);
        if (list->isVisible())
            button(*list, "btnRetornar")->click();
    });
    button(capture, listButton)->click();
    EXPECT_TRUE(helper.fired());
}

void EmbarqueTest::openSelectedLoad(
    const std::function<void(QDialog &)> &inCapture, const std::function<void(QDialog &)> &inInfo)
{
    std::unique_ptr<testsupport::ModalHelper> captureHelper;
    // The capture helper is created inside the information form's callback, after inInfo has run
    // and just before that form's Retornar. It therefore catches the capture form that follows,
    // not the information form itself. If the information form never appears, captureHelper stays
    // null and the last check fails instead of dereferencing it.
    testsupport::ModalHelper infoHelper([&](QWidget *modal) {
        auto *info = qobject_cast<QDialog *>(modal);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->objectName(), "TdfmInforma");
        if (inInfo)
            inInfo(*info);
        captureHelper = std::make_unique<testsupport::ModalHelper>([&](QWidget *second) {
            auto *capture = qobject_cast<QDialog *>(second);
            ASSERT_NE(capture, nullptr);
            EXPECT_EQ(capture->objectName(), "TdfmCarga");
            inCapture(*capture);
            if (capture->isVisible())
                button(*capture, "btnRetornar")->click();
        });
        button(*info, "btnRetornar")->click();
    });
    QPushButton *abrir = button("btnAbrirCarga");
    ASSERT_TRUE(abrir->isEnabled());
    abrir->click();
    EXPECT_TRUE(infoHelper.fired());
    EXPECT_TRUE(captureHelper && captureHelper->fired());
}

void EmbarqueTest::type(QDialog &capture, const QString &code)
{
    auto *box = capture.findChild<QLineEdit *>(QStringLiteral("edCaptura"));
    ASSERT_NE(box, nullptr);
    // Types one key event per character, so the capture box's own key handling runs.
    QTest::keyClicks(box, code);
}

QString EmbarqueTest::counter(QDialog &capture, const char *name)
{
    auto *box = capture.findChild<QLineEdit *>(QLatin1String(name));
    EXPECT_NE(box, nullptr) << name;
    // A missing box records a failure and gives an empty string.
    return box ? box->text() : QString();
}

QStringList EmbarqueTest::log(QDialog &capture)
{
    auto *memo = capture.findChild<QPlainTextEdit *>(QStringLiteral("mmoLog"));
    EXPECT_NE(memo, nullptr);
    const QString text = memo ? memo->toPlainText() : QString();
    // QString::split of an empty text would give one empty line, so an empty memo is returned as
    // no lines at all.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace embarquetest

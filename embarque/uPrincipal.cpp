/*
 * Loads every bale record of the exchange file FARDOS_EMBARCADOS.xml, found beside the program,
 * into the bale store mdFardos, and groups the bales into one row per load in mdCargas. FormCreate
 * must run first: it defines the store from baleFields, and CarregaArquivo then reads the file,
 * indexes the store and calls AgrupaCargas. Opening a load filters the store with FiltroCarga and
 * copies the load's bales into the capture form's table. It then shows the instruction rows built
 * by CarregaInforma and the capture form, copies EMBARCADO and FECHADA back, and rewrites the
 * whole file with GravaXML. Reopening marks the load's bales and its row as not closed and also
 * rewrites the file. baleFields ties each store column to the attributes it is read from and
 * written to, and the F enum names those column indexes.
 */
#include "uPrincipal.h"

#include "ui_uPrincipal.h"

#include "uCarga.h"
#include "uInforma.h"

#include "toolkit/core/error.h"
#include "toolkit/data/datagrid.h"
#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/strings.h"
#include "toolkit/xml/attributes.h"
#include "toolkit/xml/collectorwriter.h"
#include "toolkit/xml/reader.h"

#include <QDir>
#include <QFont>
#include <QScreen>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace embarque {

TdfmPrincipal *dfmPrincipal = nullptr;

using toolkit::data::FieldType;
using toolkit::data::MemTable;

namespace {

// Flag values used for EMBARCADO, FECHADA and FECHADO.
const QString Sim = QStringLiteral("S");
const QString Nao = QStringLiteral("N");

// How an attribute's text becomes a field's value.
enum class Reading { Integer, Weight, Quantity, Text };

// One column of the bale store. Its index in baleFields is the column's index in the store and the
// attribute's position in each exchange record.
struct BaleField
{
    const char *name; // the field of the bale store
    const char *readFrom; // the attribute it is read from; also its step label
    const char *writeTo; // the attribute it is written to
    FieldType type;
    // Text width; 0 for the numeric types.
    int size;
    Reading reading;
};

// The bale store's fields in the order of the exchange record; the column of
// a field is its position here. The driver's name fills both TRANSPORTADOR and
// MOTORISTA (the attribute TRANSPORTADOR is never read), and the date's field
// is DATA.
constexpr std::array<BaleField, 34> baleFields = { {
    { "COD_EMPRESA", "COD_EMPRESA", "COD_EMPRESA", FieldType::Integer, 0, Reading::Integer },
    { "COD_FILIAL", "COD_FILIAL", "COD_FILIAL", FieldType::Integer, 0, Reading::Integer },
    { "COD_SAFRA", "COD_SAFRA", "COD_SAFRA", FieldType::Integer, 0, Reading::Integer },
    { "SEQ_FARDOS", "SEQ_FARDOS", "SEQ_FARDOS", FieldType::Integer, 0, Reading::Integer },
    { "SEQ_SAIDA", "SEQ_SAIDA", "SEQ_SAIDA", FieldType::Integer, 0, Reading::Integer },
    { "SEQ_BLOCO", "SEQ_BLOCO", "SEQ_BLOCO", FieldType::Integer, 0, Reading::Integer },
    { "COD_MAQUINA", "COD_MAQUINA", "COD_MAQUINA", FieldType::Text, 3, Reading::Text },
    { "NUM_FARDO", "NUM_FARDO", "NUM_FARDO", FieldType::Text, 10, Reading::Text },
    { "PESO_FARDO", "PESO_FARDO", "PESO_FARDO", FieldType::Float, 0, Reading::Weight },
    { "NUM_BLOCO", "NUM_BLOCO", "NUM_BLOCO", FieldType::Integer, 0, Reading::Integer },
    { "PLACA_VEICULO", "PLACA_VEICULO", "PLACA_VEICULO", FieldType::Text, 7, Reading::Text },
    { "TRANSPORTADOR", "MOTORISTA", "TRANSPORTADOR", FieldType::Text, 40, Reading::Text },
    { "CLIENTE", "CLIENTE", "CLIENTE", FieldType::Text, 50, Reading::Text },
    { "EMBARCADO", "EMBARCADO", "EMBARCADO", FieldType::Text, 1, Reading::Text },
    { "FECHADA", "FECHADA", "FECHADA", FieldType::Text, 1, Reading::Text },
    { "INSTRUCAO", "INSTRUCAO", "INSTRUCAO", FieldType::Text, 25, Reading::Text },
    { "CONTRATO", "CONTRATO", "CONTRATO", FieldType::Text, 15, Reading::Text },
    { "DATA", "DATA_LCTO", "DATA_LCTO", FieldType::Text, 10, Reading::Text },
    { "ORDEM", "ORDEM", "ORDEM", FieldType::Integer, 0, Reading::Integer },
    { "DESTINO", "DESTINO", "DESTINO", FieldType::Text, 50, Reading::Text },
    { "TRANSPORTE", "TRANSPORTE", "TRANSPORTE", FieldType::Text, 50, Reading::Text },
    { "MOTORISTA", "MOTORISTA", "MOTORISTA", FieldType::Text, 25, Reading::Text },
    { "PLACA_CAVALO", "PLACA_CAVALO", "PLACA_CAVALO", FieldType::Text, 7, Reading::Text },
    { "PLACA_CARRETA", "PLACA_CARRETA", "PLACA_CARRETA", FieldType::Text, 7, Reading::Text },
    { "PLACA_CARRETA2", "PLACA_CARRETA2", "PLACA_CARRETA2", FieldType::Text, 7, Reading::Text },
    { "OBS1", "OBS1", "OBS1", FieldType::Text, 100, Reading::Text },
    { "OBS2", "OBS2", "OBS2", FieldType::Text, 100, Reading::Text },
    { "OBS3", "OBS3", "OBS3", FieldType::Text, 100, Reading::Text },
    { "MARCACAO", "MARCACAO", "MARCACAO", FieldType::Text, 1, Reading::Text },
    { "COD_TRANSPORTE", "COD_TRANSPORTE", "COD_TRANSPORTE", FieldType::Text, 3, Reading::Text },
    { "SEQ_ENDERECO", "SEQ_ENDERECO", "SEQ_ENDERECO", FieldType::Text, 10, Reading::Text },
    { "SEQ_INSTRUCAO", "SEQ_INSTRUCAO", "SEQ_INSTRUCAO", FieldType::Text, 10, Reading::Text },
    { "SEQ_CONTRATO", "SEQ_CONTRATO", "SEQ_CONTRATO", FieldType::Text, 10, Reading::Text },
    { "QTDE_INSTRUCAO", "QTDE_INSTRUCAO", "QTDE_INSTRUCAO", FieldType::Float, 0, Reading::Quantity },
} };

// Columns of the bale store, named as its fields.
namespace F {
// Must list the columns in exactly the order of baleFields, because every enumerator is used as an
// index into that array and into the store's columns.
enum : int {
    COD_EMPRESA,
    COD_FILIAL,
    COD_SAFRA,
    SEQ_FARDOS,
    SEQ_SAIDA,
    SEQ_BLOCO,
    COD_MAQUINA,
    NUM_FARDO,
    PESO_FARDO,
    NUM_BLOCO,
    PLACA_VEICULO,
    TRANSPORTADOR,
    CLIENTE,
    EMBARCADO,
    FECHADA,
    INSTRUCAO,
    CONTRATO,
    DATA,
    ORDEM,
    DESTINO,
    TRANSPORTE,
    MOTORISTA,
    PLACA_CAVALO,
    PLACA_CARRETA,
    PLACA_CARRETA2,
    OBS1,
    OBS2,
    OBS3,
    MARCACAO,
    COD_TRANSPORTE,
    SEQ_ENDERECO,
    SEQ_INSTRUCAO,
    SEQ_CONTRATO,
    QTDE_INSTRUCAO,
};
} // namespace F
// Catches a shift between F and baleFields at two points: the last entry and DATA's width.
static_assert(baleFields[F::QTDE_INSTRUCAO].reading == Reading::Quantity && baleFields[F::DATA].size == 10);

// CarregaArquivo makes this index current, so walks over the store go in order of the load's key
// and then of machine and bale number.
const QString IndiceBlocos = QStringLiteral("BLOCOS");
const QString CamposBlocos
    = QStringLiteral("COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_SAIDA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO");
// The key used to find a capture-table bale in the store, matched without regard to case.
const QString ChaveFardo = QStringLiteral("COD_MAQUINA;NUM_FARDO");

QString fileBeside(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

toolkit::ui::MessageBoxes &boxes()
{
    return toolkit::ui::Application::instance()->messageBoxes();
}

// Throws rather than returning, so the record's catch in RecordReader keeps the error together
// with the step that names this attribute.
[[noreturn]] void missingAttribute(const char *name)
{
    throw toolkit::Error(QStringLiteral("O registro não tem o atributo %1.").arg(QLatin1String(name)));
}

// QTDE_INSTRUCAO as the collector reads it: every '.' is a thousands
// separator and goes, the ',' is the decimal point ("12.5" reads as 125).
double readQuantity(std::string_view utf8)
{
    std::string digits;
    digits.reserve(utf8.size());
    for (char c : utf8)
        if (c != '.')
            digits += c;
    // Only the '.'s are removed; the rest goes through the same conversion as PESO_FARDO.
    return toolkit::text::readWeight(std::string_view(digits));
}

// SEQ_SAIDA without its last digit; a one-digit shipping order has manifest 0.
std::int32_t romaneioDe(std::int32_t seqSaida)
{
    // Example: 12345 gives "1234" after the chop, so manifest 1234; 7 gives "", so 0.
    QString digits = QString::number(seqSaida);
    digits.chop(1);
    if (digits.isEmpty())
        return 0;
    return toolkit::text::strToInt(QStringView(digits));
}

struct LoadKey
{
    std::int32_t empresa, filial, safra, saida, bloco;
    bool operator==(const LoadKey &) const = default;
};

struct LoadKeyHash
{
    // Folds the five parts in order, so keys that differ only by parts swapped between positions
    // generally hash differently.
    std::size_t operator()(const LoadKey &k) const noexcept
    {
        std::size_t h = 0;
        for (std::int32_t v : { k.empresa, k.filial, k.safra, k.saida, k.bloco })
            h = h * 1000003u ^ std::hash<std::int32_t>()(v);
        return h;
    }
};

// Characters, not UTF-16 units: a text's width is what the user sees.
qsizetype characterCount(const QString &text)
{
    // A low surrogate right after a high one is not counted, so a surrogate pair counts once. For
    // example, a text of one emoji is 2 UTF-16 units but counts 1.
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++n;
    return n;
}

// Fills the bale store from the children of the root as the single pass
// reads them, one record each (a child that is not an element is a record
// without attributes). The first record that cannot be read ends the
// filling: its error and its step wait until the pass has shown the rest of
// the text to be well-formed, since a document error wins over any record's.
class RecordReader final : public toolkit::xml::Reader::Handler
{
public:
    // No rows: the store could not be opened, and the first record fails on it.
    RecordReader(toolkit::data::BulkAppend *rows, const char *&step, toolkit::ui::ThrottledPump &pump)
        : m_rows(rows)
        , m_step(step)
        , m_pump(pump)
        , m_attributes(names())
    {
    }

    // Depth 2 is a child of the root. The root itself and anything nested inside a record are
    // ignored.
    void startElement(int depth, std::string_view, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        if (depth == 2)
            record(attributes);
    }

    // Any other node at depth 2, such as a comment or non-blank text, still counts as a record.
    // Having no attributes, it fails on its first field.
    void otherNode(int depth, toolkit::xml::NodeKind kind, bool blank) override
    {
        // Blanks between the records carry nothing.
        if (depth == 2 && !(kind == toolkit::xml::NodeKind::Text && blank))
            record({});
    }

    // Set by the first record that fails. Every later record then returns at once without touching
    // the store.
    std::exception_ptr failure;
    const char *failedStep = nullptr;

private:
    // The names looked up, in column order, so value(i) is column i's attribute. MOTORISTA appears
    // twice, for TRANSPORTADOR and for MOTORISTA.
    static std::vector<std::string_view> names()
    {
        std::vector<std::string_view> n;
        for (const BaleField &field : baleFields)
            n.push_back(field.readFrom);
        return n;
    }

    void record(std::span<const toolkit::xml::ReadAttribute> attributes)
    {
        // Events are pumped for every record, including those skipped after a failure.
        m_pump();
        if (failure)
            return;
        try {
            // m_step refers to the caller's variable, so after a failure it names the field or
            // stage that failed. failedStep keeps that label because the caller goes on changing
            // step.
            m_step = "mdFardos Append";
            if (!m_rows)
                throw toolkit::Error(QStringLiteral("A tabela não está aberta."));
            // Matches the record's attributes to the names given at construction.
            m_attributes.read(attributes);
            for (int column = 0; column < static_cast<int>(baleFields.size()); ++column) {
                const BaleField &field = baleFields[column];
                m_step = field.readFrom;
                const std::string_view value = m_attributes.value(static_cast<std::size_t>(column));
                // Only a null view counts as missing.
                if (value.data() == nullptr)
                    missingAttribute(field.readFrom);
                switch (field.reading) {
                case Reading::Integer:
                    m_rows->setInteger(column, toolkit::text::strToInt(value));
                    break;
                case Reading::Weight:
                    m_rows->setFloat(column, toolkit::text::readWeight(value));
                    break;
                case Reading::Quantity:
                    m_rows->setFloat(column, readQuantity(value));
                    break;
                case Reading::Text:
                    m_rows->setText(column, value);
                    break;
                }
            }
            m_step = "mdFardos POST";
            // The row is kept only after all 34 columns are set; a throw before this point
            // discards it in the catch.
            m_rows->commit();
            // The label shown between records.
            m_step = "Node Notas";
        } catch (...) {
            // The record being read is not kept.
            if (m_rows)
                m_rows->discard();
            failure = std::current_exception();
            failedStep = m_step;
        }
    }

    // Null when the store could not be opened.
    toolkit::data::BulkAppend *m_rows;
    const char *&m_step;
    toolkit::ui::ThrottledPump &m_pump;
    toolkit::xml::AttributeReader m_attributes;
};

} // namespace

// While an opening or a reopening runs, pending events are processed at a few
// points (to paint the waiting panel, while the instruction rows are built);
// a click then must neither start a second operation nor select another
// load, whose row the running one would then change. Leaving, by any way,
// gives the buttons back to the selected row's rule.
class TdfmPrincipal::OperationLock
{
public:
    explicit OperationLock(TdfmPrincipal &form)
        : m_form(form)
    {
        // m_busy is checked by both click handlers and by mdCargasAfterScroll, which keeps the
        // buttons off while the lock lives.
        m_form.m_busy = true;
        m_form.ui->btnAbrirCarga->setEnabled(false);
        m_form.ui->btnReabrirCarga->setEnabled(false);
        m_form.ui->dbgCargas->setEnabled(false);
    }
    ~OperationLock()
    {
        m_form.m_busy = false;
        m_form.ui->dbgCargas->setEnabled(true);
        // Runs on every exit: normal end, the early return after a declined confirmation, or an
        // exception. The selected row's rule therefore has the last word.
        m_form.mdCargasAfterScroll();
    }
    OperationLock(const OperationLock &) = delete;
    OperationLock &operator=(const OperationLock &) = delete;

private:
    TdfmPrincipal &m_form;
};

// mdCargas and mdInforma are children of the form. mdFardos is owned by the unique_ptr and gets no
// fields until FormCreate.
TdfmPrincipal::TdfmPrincipal(const QString &programFolder, QWidget *parent)
    : QWidget(parent)
    , mdCargas(new MemTable(this))
    , mdInforma(new MemTable(this))
    , ui(std::make_unique<Ui::TdfmPrincipal>())
    , mdFardos(std::make_unique<MemTable>())
    , m_programFolder(programFolder)
{
    // Set before the UI is built, so the global already points here during the rest of
    // construction.
    dfmPrincipal = this;
    ui->setupUi(this);
    toolkit::ui::setFixedForm(this, 240, 268);
    // Centres the form on its screen's available area when it has a screen.
    if (const QScreen *desktop = screen())
        move(desktop->availableGeometry().center() - rect().center());

    mdCargas->setObjectName(QStringLiteral("mdCargas"));
    mdCargas->addFieldDef(QStringLiteral("COD_EMPRESA"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("COD_FILIAL"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("COD_SAFRA"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("SEQ_SAIDA"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("SEQ_BLOCO"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("COD_MAQUINA"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("NUMR_BLOCO"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("ROMANEIO"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("FARDOS"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("PLACA_VEICULO"), FieldType::Text, 7);
    mdCargas->addFieldDef(QStringLiteral("CLIENTE"), FieldType::Text, 50);
    mdCargas->addFieldDef(QStringLiteral("TRANSPORTADOR"), FieldType::Text, 40);
    mdCargas->addFieldDef(QStringLiteral("FECHADO"), FieldType::Text, 1);
    mdCargas->addFieldDef(QStringLiteral("QTDE_CARREGADOS"), FieldType::Integer);
    mdCargas->addFieldDef(QStringLiteral("QTDE_INSTRUCAO"), FieldType::Float);
    // mdCargas is opened now; mdInforma below is only defined, and CarregaInforma opens it on
    // first use.
    mdCargas->open();

    mdInforma->setObjectName(QStringLiteral("mdInforma"));
    mdInforma->addFieldDef(QStringLiteral("INSTRUCAO"), FieldType::Text, 25);
    mdInforma->addFieldDef(QStringLiteral("CONTRATO"), FieldType::Text, 15);
    mdInforma->addFieldDef(QStringLiteral("DATA_LCTO"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("ORDEM"), FieldType::Integer);
    mdInforma->addFieldDef(QStringLiteral("DESTINO"), FieldType::Text, 50);
    mdInforma->addFieldDef(QStringLiteral("TRANSPORTE"), FieldType::Text, 50);
    mdInforma->addFieldDef(QStringLiteral("MOTORISTA"), FieldType::Text, 50);
    mdInforma->addFieldDef(QStringLiteral("PLACA_CAVALO"), FieldType::Text, 7);
    mdInforma->addFieldDef(QStringLiteral("PLACA_CARRETA"), FieldType::Text, 7);
    mdInforma->addFieldDef(QStringLiteral("OBS"), FieldType::Text, 40);
    mdInforma->addFieldDef(QStringLiteral("COD_TRANSPORTE"), FieldType::Text, 3);
    mdInforma->addFieldDef(QStringLiteral("SEQ_ENDERECO"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("SEQ_INSTRUCAO"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("SEQ_CONTRATO"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("SEQ_SAIDA"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("SEQ_BLOCO"), FieldType::Text, 10);
    mdInforma->addFieldDef(QStringLiteral("COD_EMPRESA"), FieldType::Integer);
    mdInforma->addFieldDef(QStringLiteral("COD_FILIAL"), FieldType::Integer);
    mdInforma->addFieldDef(QStringLiteral("COD_SAFRA"), FieldType::Integer);
    mdInforma->addFieldDef(QStringLiteral("MARCACAO"), FieldType::Text, 1);
    mdInforma->addFieldDef(QStringLiteral("OBS1"), FieldType::Text, 40);
    mdInforma->addFieldDef(QStringLiteral("OBS2"), FieldType::Text, 45);
    mdInforma->addFieldDef(QStringLiteral("PLACA_CARRETA2"), FieldType::Text, 7);

    QFont gridFont(QStringLiteral("Arial"));
    gridFont.setPixelSize(11);
    ui->dbgCargas->setFont(gridFont);
    using toolkit::data::GridColumn;
    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // Each load row shows only these six fields. The remaining ones stay in the row for
    // FiltroCarga, the enabling rule and the bound labels.
    ui->dbgCargas->setTable(mdCargas,
        {
            GridColumn { "Emp", "COD_EMPRESA", 27, left, left, false, {}, false },
            GridColumn { "Fil", "COD_FILIAL", 23, left, left, false, {}, false },
            GridColumn { "Placa", "PLACA_VEICULO", 75, left, centred, false, {}, true },
            GridColumn { "Bloco", "NUMR_BLOCO", 65, left, centred, false, {}, true },
            GridColumn { "Fardos", "FARDOS", 55, left, centred, false, {}, true },
            GridColumn { "Fec", "FECHADO", 27, left, centred, true, {}, true },
        });
    // ROMANEIO, QTDE_CARREGADOS, CLIENTE and TRANSPORTADOR of the current row are shown in labels
    // rather than in the grid.
    ui->DBText3->bind(mdCargas, QStringLiteral("ROMANEIO"));
    ui->DBText4->bind(mdCargas, QStringLiteral("QTDE_CARREGADOS"));
    ui->DBText1->bind(mdCargas, QStringLiteral("CLIENTE"));
    ui->DBText2->bind(mdCargas, QStringLiteral("TRANSPORTADOR"));

    using toolkit::ui::handler;
    // Every move of the load list decides again which of the open and reopen buttons is enabled.
    connect(mdCargas, &MemTable::afterScroll, this, handler(this, &TdfmPrincipal::mdCargasAfterScroll));
    connect(ui->btnAbrirCarga, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnAbrirCargaClick));
    connect(ui->btnReabrirCarga, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnReabrirCargaClick));
    connect(ui->btnSair, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnSairClick));
}

TdfmPrincipal::~TdfmPrincipal()
{
    // Clears the global only if it still points to this form.
    if (dfmPrincipal == this)
        dfmPrincipal = nullptr;
}

QString TdfmPrincipal::exchangeFilePath() const
{
    // One fixed name in the program folder. CarregaArquivo reads it and GravaXML overwrites it.
    return fileBeside(m_programFolder, QStringLiteral("FARDOS_EMBARCADOS.xml"));
}

void TdfmPrincipal::FormCreate()
{
    // 1. The toolkit's own texts in Portuguese; a missing file is no error.
    try {
        // Any std::exception from the translation only shows a notice, and startup goes on.
        toolkit::ui::translateFromPo(fileBeside(m_programFolder, QStringLiteral("lclstrconsts.pb.po")));
    } catch (const std::exception &) {
        boxes().inform(
            QStringLiteral("O arquivo lclstrconsts.pb.po não encontrado na pasta!"), QStringLiteral("Atenção!"));
    }

    // 2. Number texts for the whole run.
    toolkit::text::formatSettings().decimalSeparator = QLatin1Char(',');
    // Set before anything reads or writes numbers. GravaXML's general number format and the bale
    // list's message use the decimal separator.
    toolkit::text::formatSettings().thousandSeparator = QLatin1Char('.');

    // 3. The bale store.
    const char *step = "Cria mdFardos";
    // A failure here still lets step 4 run. readBaleStore then finds the store not open, so
    // loading fails on the first record, if there is one.
    try {
        defineBaleStore(*mdFardos, step);
    } catch (const std::exception &) {
        // step then holds the field being defined, or "Cria DataSet" if opening failed.
        boxes().inform(QStringLiteral("Erro na passagem da instrução (mdFardos.FieldDefs): ") + QLatin1String(step),
            QStringLiteral("Atenção!"));
    }

    // 4. The exchange file, the index and the load list. The message names
    // the step, never the error's own text.
    step = "Carrega XML";
    try {
        // The callees move step forward, so after a throw it names the last stage reached.
        CarregaArquivo(step);
    } catch (const std::exception &) {
        // The record being read is not kept.
        if (mdFardos->state() == toolkit::data::TableState::Insert)
            mdFardos->cancel();
        boxes().inform(QStringLiteral("Erro na passagem da instrução (Carregando XML): ") + QLatin1String(step),
            QStringLiteral("Atenção!"));
    }
}

void defineBaleStore(MemTable &store, const char *&step)
{
    // step follows each field, so a failure names the field being defined.
    for (const BaleField &field : baleFields) {
        step = field.name;
        store.addFieldDef(QLatin1String(field.name), field.type, field.size);
    }
    step = "Cria DataSet";
    store.setMaxIndexesCount(100);
    // The field definitions must all be added before this open, which fixes the layout the readers
    // rely on.
    store.open();
}

void readBaleStore(toolkit::xml::Reader &reader, MemTable &store, const char *&step, toolkit::ui::ThrottledPump &pump)
{
    // step is the caller's variable; the labels written here are what FormCreate's message shows.
    step = "NodeNotas XML";
    step = "Inicia WHILE";
    // The records go into the store as the single pass reads them, so that
    // the file's text and the store are never held whole at once; they are
    // known to be whole when they go in, so they are appended in bulk. An
    // upper bound of their count (no record is shorter than its 33 names) is
    // only reserved, not touched.
    std::exception_ptr failure;
    const char *failedStep = nullptr;
    try {
        std::optional<toolkit::data::BulkAppend> rows;
        if (store.isOpen())
            rows.emplace(store, static_cast<int>(std::min<std::size_t>(reader.size() / 256 + 1, 1 << 28)));
        // A null row target makes the first record fail with the "not open" error.
        RecordReader records(rows ? &*rows : nullptr, step, pump);
        reader.parse(records);
        // Finishes the bulk append only after the whole pass, so rows committed before a record's
        // failure are kept.
        if (rows)
            rows->finish();
        // A record's failure is only taken up if parse returned without throwing.
        failure = records.failure;
        failedStep = records.failedStep;
    } catch (...) {
        // Text that is not well-formed keeps no bale, wherever the fault lies.
        if (store.isOpen() && store.recordCount() > 0) {
            // The definitions are copied first and put back after clear(), so the store reopens
            // empty with the same layout and index limit.
            const QList<toolkit::data::FieldDef> defs = store.fieldDefs();
            store.clear();
            store.setFieldDefs(defs);
            store.setMaxIndexesCount(100);
            store.open();
        }
        // A malformed text is reported under the loading step, not under the step of the record
        // being read.
        step = "Carrega XML";
        throw;
    }
    // The first record that could not be read stops the load now that the
    // whole text is known to be well-formed; those before it are kept.
    if (failure) {
        // Restores the step of the failing record, which the caller's step has meanwhile moved
        // past.
        step = failedStep;
        std::rethrow_exception(failure);
    }
}

void TdfmPrincipal::CarregaArquivo(const char *&step)
{
    step = "Carrega XML";
    // The file is mapped and the reader is taken from it. readBaleStore receives the reader, the
    // store, step and the form's pump.
    toolkit::xml::MappedFile file(exchangeFilePath());
    toolkit::xml::Reader reader = file.reader(exchangeFilePath());
    readBaleStore(reader, *mdFardos, step, m_pump);
    step = "FreeAndNill XML";
    step = "mdFardos AddIndex";
    // Built after loading, then made current, so AgrupaCargas and later walks use this order.
    mdFardos->addIndex(IndiceBlocos, CamposBlocos);
    step = "mdFardos Indexname";
    mdFardos->setIndexName(IndiceBlocos);
    step = "Agrupa Cargas";
    AgrupaCargas();
}

// Writes one NOTA element per row of the store under NOTASSAIDAS, with the attributes in
// baleFields order and named by writeTo. TRANSPORTADOR is therefore written even though it is
// never read.
void TdfmPrincipal::GravaXML()
{
    QList<QByteArray> attributes;
    for (const BaleField &field : baleFields)
        attributes.append(QByteArray(field.writeTo));
    toolkit::xml::CollectorWriter document(
        exchangeFilePath(), QByteArrayLiteral("NOTASSAIDAS"), QByteArrayLiteral("NOTA"), attributes);
    // "0.0" with the decimal comma and that comma then made a point: the
    // same as formatting with the point at once.
    toolkit::xml::NumberTexts weight([](std::string &out, double v) { toolkit::text::appendOneDecimal(out, v, '.'); });
    // Floats other than PESO_FARDO, which means QTDE_INSTRUCAO, use the general format with the
    // current decimal separator, ',' after FormCreate. A non-ASCII separator goes through the
    // QString formatter.
    toolkit::xml::NumberTexts general([](std::string &out, double v) {
        const QChar decimal = toolkit::text::formatSettings().decimalSeparator;
        if (decimal.unicode() < 0x80)
            toolkit::text::appendGeneral(out, v, static_cast<char>(decimal.unicode()));
        else
            out += toolkit::text::formatGeneral(v, decimal).toStdString();
    });

    // Every row the store shows is written. Both callers clear the filter first, so all bales go
    // to the file.
    mdFardos->first();
    while (!mdFardos->eof()) {
        for (int column = 0; column < static_cast<int>(baleFields.size()); ++column) {
            if (mdFardos->isNull(column)) {
                // A null SEQ_SAIDA is still written as ten spaces; any other null column is
                // written as an empty attribute.
                document.setAttribute(column, column == F::SEQ_SAIDA ? PreencheEsquerda(QString(), 10) : QString());
                continue;
            }
            switch (baleFields[column].type) {
            case FieldType::Integer:
                // SEQ_SAIDA is padded on the left to ten characters; for example, 12345 is written
                // as five spaces followed by 12345.
                if (column == F::SEQ_SAIDA)
                    document.setAttribute(column, PreencheEsquerda(QString::number(mdFardos->integerAt(column)), 10));
                else
                    document.setAttributeInteger(column, mdFardos->integerAt(column));
                break;
            case FieldType::Float:
                document.setAttributeUtf8(column,
                    column == F::PESO_FARDO ? weight(mdFardos->floatAt(column)) : general(mdFardos->floatAt(column)));
                break;
            case FieldType::Text:
                document.setAttributeUtf8(column, mdFardos->textUtf8(column));
                break;
            case FieldType::Date: // no bale field is a date
                break;
            }
        }
        // Closes this bale's element before moving to the next row.
        document.endElement();
        mdFardos->next();
    }
    // Nothing is final until commit, which runs only after every row is written.
    document.commit();
}

void TdfmPrincipal::AgrupaCargas()
{
    // Each bale finds its load by the load's key in a hash, and the loads'
    // counts are kept aside; the rows go into the list in one go once the
    // walk ends (or fails), in the order their loads first appear, with what
    // appending a row per new load and editing it per further bale would
    // have left in them.
    struct Carga
    {
        LoadKey key;
        std::int32_t romaneio;
        std::int32_t numrBloco;
        double qtdeInstrucao;
        std::string_view placa, transportador, cliente; // of the load's first bale
        std::string_view fechado; // of its last bale so far
        int fardos;
        int carregados;
    };
    std::vector<Carga> cargas;
    // Maps a load's key to its index in cargas, so each bale finds its load in constant average
    // time.
    std::unordered_map<LoadKey, std::size_t, LoadKeyHash> loadRow;

    // 1.
    mdFardos->first();
    // The list is opened if it is not already open before rows are added.
    if (!mdCargas->isOpen())
        mdCargas->open();
    // Looks the list's columns up by name and appends one committed row per load, in cargas order.
    // It runs exactly once, whether the walk succeeds or fails.
    const auto fillList = [&] {
        const auto column = [&](const char *name) { return mdCargas->fieldIndex(QLatin1String(name)); };
        const int cEmpresa = column("COD_EMPRESA"), cFilial = column("COD_FILIAL"), cSafra = column("COD_SAFRA"),
                  cSaida = column("SEQ_SAIDA"), cBloco = column("SEQ_BLOCO"), cPlaca = column("PLACA_VEICULO"),
                  cTransportador = column("TRANSPORTADOR"), cCliente = column("CLIENTE"),
                  cNumrBloco = column("NUMR_BLOCO"), cRomaneio = column("ROMANEIO"), cFardos = column("FARDOS"),
                  cFechado = column("FECHADO"), cQtdeInstrucao = column("QTDE_INSTRUCAO"),
                  cCarregados = column("QTDE_CARREGADOS");
        // Space is reserved for exactly the number of loads found.
        toolkit::data::BulkAppend rows(*mdCargas, static_cast<int>(cargas.size()));
        for (const Carga &c : cargas) {
            rows.setInteger(cEmpresa, c.key.empresa);
            rows.setInteger(cFilial, c.key.filial);
            rows.setInteger(cSafra, c.key.safra);
            rows.setInteger(cSaida, c.key.saida);
            rows.setInteger(cBloco, c.key.bloco);
            rows.setText(cPlaca, c.placa);
            rows.setText(cTransportador, c.transportador);
            rows.setText(cCliente, c.cliente);
            rows.setInteger(cNumrBloco, c.numrBloco);
            rows.setInteger(cRomaneio, c.romaneio);
            rows.setInteger(cFardos, c.fardos);
            rows.setText(cFechado, c.fechado);
            rows.setFloat(cQtdeInstrucao, c.qtdeInstrucao);
            rows.setInteger(cCarregados, c.carregados);
            rows.commit();
        }
        rows.finish();
    };
    try {
        // 2.
        while (!mdFardos->eof()) {
            // Events are pumped once per bale.
            m_pump();
            // 2.1
            const LoadKey key { mdFardos->integerAt(F::COD_EMPRESA), mdFardos->integerAt(F::COD_FILIAL),
                mdFardos->integerAt(F::COD_SAFRA), mdFardos->integerAt(F::SEQ_SAIDA),
                mdFardos->integerAt(F::SEQ_BLOCO) };
            // Only exactly "S" counts as loaded.
            const bool embarcado = mdFardos->textUtf8(F::EMBARCADO) == "S";
            const auto found = loadRow.find(key);
            if (found == loadRow.end()) {
                // 2.2 (the manifest number first: a failure there must not leave a half-built row)
                const std::int32_t romaneio = romaneioDe(key.saida);
                // The new load's index is its position before push_back, so it matches the element
                // that push_back adds.
                loadRow.emplace(key, cargas.size());
                cargas.push_back(
                    Carga { key, romaneio, mdFardos->integerAt(F::NUM_BLOCO), mdFardos->floatAt(F::QTDE_INSTRUCAO),
                        mdFardos->textUtf8(F::PLACA_VEICULO), mdFardos->textUtf8(F::TRANSPORTADOR),
                        mdFardos->textUtf8(F::CLIENTE), mdFardos->textUtf8(F::FECHADA), 1, embarcado ? 1 : 0 });
            } else {
                // 2.3
                Carga &c = cargas[found->second];
                ++c.fardos;
                // FECHADO ends up as the FECHADA of the last bale walked in index order; for
                // example, bales with S, S, N give N.
                c.fechado = mdFardos->textUtf8(F::FECHADA);
                if (embarcado)
                    ++c.carregados;
            }
            // 2.4
            mdFardos->next();
        }
    } catch (...) {
        // The rows finished before the failure stay in the list.
        fillList();
        throw;
    }
    fillList();
    // 3.
    mdCargas->first();
}

void TdfmPrincipal::mdCargasAfterScroll()
{
    // Scrolls caused by a running operation leave the buttons as the lock set them. The lock's end
    // calls this again.
    if (m_busy)
        return;
    // With no current row, both buttons are disabled. A FECHADO that is neither S nor N also
    // disables both.
    ui->btnAbrirCarga->setEnabled(FechadoIs(Nao));
    ui->btnReabrirCarga->setEnabled(FechadoIs(Sim));
}

bool TdfmPrincipal::FechadoIs(const QString &flag) const
{
    // recNo() < 0 means no current row, so any flag is false.
    return mdCargas->recNo() >= 0 && mdCargas->fieldByName(QStringLiteral("FECHADO")).asString() == flag;
}

QString TdfmPrincipal::FiltroCarga() const
{
    // Each key field of the current load row, as decimal digits.
    const auto value = [this](const char *field) {
        return QString::number(mdCargas->fieldByName(QLatin1String(field)).asInteger());
    };
    // Example: COD_EMPRESA = 1 AND COD_FILIAL  = 2 AND COD_SAFRA   = 3 AND SEQ_SAIDA   = 12345 AND
    // SEQ_BLOCO   = 5.
    return QStringLiteral("COD_EMPRESA = ") + value("COD_EMPRESA") + QStringLiteral(" AND ")
        + QStringLiteral("COD_FILIAL  = ") + value("COD_FILIAL") + QStringLiteral(" AND ")
        + QStringLiteral("COD_SAFRA   = ") + value("COD_SAFRA") + QStringLiteral(" AND ")
        + QStringLiteral("SEQ_SAIDA   = ") + value("SEQ_SAIDA") + QStringLiteral(" AND ")
        + QStringLiteral("SEQ_BLOCO   = ") + value("SEQ_BLOCO");
}

void TdfmPrincipal::btnAbrirCargaClick()
{
    // A click delivered while another operation is pumping events is ignored.
    if (m_busy)
        return;
    const OperationLock lock(*this);
    // 1.
    toolkit::ui::showWaitingPanel(ui->pnlAguarde);
    // Lets the waiting panel paint before the work starts.
    toolkit::ui::processMessages();
    // 2.
    if (!dfmCarga)
        dfmCarga = new TdfmCarga(this);
    // 3. All rows go, also those a filter left over by a failed list would hide.
    MemTable &carga = *dfmCarga->mdFardosCarga;
    if (carga.isOpen()) {
        carga.setFiltered(false);
        carga.setFilter(QString());
        carga.first();
        // Deletes the current row until none is left, emptying the table without dropping its
        // fields.
        while (!carga.isEmpty())
            carga.deleteRecord();
        // Closed and reopened below with the same definitions.
        carga.close();
    } else {
        // First use: the ten fields in the order of copiados, since rows are filled by position.
        carga.addFieldDef(QStringLiteral("COD_EMPRESA"), FieldType::Integer);
        carga.addFieldDef(QStringLiteral("COD_FILIAL"), FieldType::Integer);
        carga.addFieldDef(QStringLiteral("COD_SAFRA"), FieldType::Integer);
        carga.addFieldDef(QStringLiteral("SEQ_SAIDA"), FieldType::Integer);
        carga.addFieldDef(QStringLiteral("SEQ_BLOCO"), FieldType::Integer);
        carga.addFieldDef(QStringLiteral("COD_MAQUINA"), FieldType::Text, 3);
        carga.addFieldDef(QStringLiteral("NUM_FARDO"), FieldType::Text, 10);
        carga.addFieldDef(QStringLiteral("PESO_FARDO"), FieldType::Float);
        carga.addFieldDef(QStringLiteral("EMBARCADO"), FieldType::Text, 1);
        carga.addFieldDef(QStringLiteral("FECHADA"), FieldType::Text, 1);
    }
    carga.open();
    // 4.
    mdFardos->first();
    // Filtering is switched off while the filter text changes and then switched on, so the store
    // shows only the selected load's bales.
    mdFardos->setFiltered(false);
    mdFardos->setFilter(FiltroCarga());
    mdFardos->setFiltered(true);
    // 5. The ten fields, in the capture table's order.
    static constexpr std::array<int, 10> copiados = { F::COD_EMPRESA, F::COD_FILIAL, F::COD_SAFRA, F::SEQ_SAIDA,
        F::SEQ_BLOCO, F::COD_MAQUINA, F::NUM_FARDO, F::PESO_FARDO, F::EMBARCADO, F::FECHADA };
    while (!mdFardos->eof()) {
        carga.append();
        for (int i = 0; i < static_cast<int>(copiados.size()); ++i) {
            // i is the capture table's column; column is the matching store column.
            const int column = copiados[i];
            switch (baleFields[column].type) {
            case FieldType::Integer:
                carga.setInteger(i, mdFardos->integerAt(column));
                break;
            case FieldType::Float:
                carga.setFloat(i, mdFardos->floatAt(column));
                break;
            case FieldType::Text:
                carga.setText(i, mdFardos->textAt(column));
                break;
            case FieldType::Date: // no bale field is a date
                break;
            }
        }
        // Each copied bale is posted before the store moves on, so every bale of the load becomes
        // one capture row.
        carga.post();
        mdFardos->next();
    }
    // 6.
    carga.first();
    // The instruction dialog is created once and is given mdInforma to show.
    if (!dfmInforma)
        dfmInforma = new TdfmInforma(mdInforma, this);
    // The instruction rows must be built before the dialog opens, since it shows whatever row of
    // mdInforma is current.
    CarregaInforma();
    // Both dialogs are modal and run one after the other: first the instruction, then the capture
    // form.
    dfmInforma->exec();
    dfmCarga->exec();
    // 7.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    toolkit::ui::processMessages();
    // These handles follow carga's current row as the loop below moves it.
    auto cMaquina = carga.fieldByName(QStringLiteral("COD_MAQUINA"));
    auto cFardo = carga.fieldByName(QStringLiteral("NUM_FARDO"));
    auto cEmbarcado = carga.fieldByName(QStringLiteral("EMBARCADO"));
    auto cFechada = carga.fieldByName(QStringLiteral("FECHADA"));
    carga.first();
    while (!carga.eof()) {
        // locate searches only the bales the filter leaves and makes the match the store's current
        // row. A capture row without a match is skipped, and only a bale whose EMBARCADO or
        // FECHADA differs is edited.
        if (mdFardos->locate(ChaveFardo, { cMaquina.asString(), cFardo.asString() }, toolkit::data::CaseInsensitive)
            && (mdFardos->textAt(F::EMBARCADO) != cEmbarcado.asString()
                || mdFardos->textAt(F::FECHADA) != cFechada.asString())) {
            mdFardos->edit();
            mdFardos->setText(F::EMBARCADO, cEmbarcado.asString());
            mdFardos->setText(F::FECHADA, cFechada.asString());
            mdFardos->post();
        }
        carga.next();
    }
    // 8.
    mdFardos->setFilter(QString());
    mdFardos->setFiltered(false);
    GravaXML();
    // 9.
    ui->btnAbrirCarga->setEnabled(FechadoIs(Nao));
    ui->btnReabrirCarga->setEnabled(FechadoIs(Sim));
    // The panel and cursor are restored only on a normal end; the lock restores the buttons on any
    // exit.
    toolkit::ui::hideWaitingPanel(ui->pnlAguarde);
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

void TdfmPrincipal::btnReabrirCargaClick()
{
    if (m_busy)
        return;
    const OperationLock lock(*this);
    // 1.
    if (!boxes().confirm(QStringLiteral("Deseja reabrir deste bloco?"), QStringLiteral("Reabrir este bloco?")))
        return;
    // 2.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    // Same load selection as opening: only the selected load's bales are shown.
    mdFardos->first();
    mdFardos->setFiltered(false);
    mdFardos->setFilter(FiltroCarga());
    mdFardos->setFiltered(true);
    // 3.
    while (!mdFardos->eof()) {
        // Every bale of the load is marked not closed, whatever it held before.
        mdFardos->edit();
        mdFardos->setText(F::FECHADA, Nao);
        mdFardos->post();
        mdFardos->next();
    }
    // 4.
    mdCargas->edit();
    mdCargas->fieldByName(QStringLiteral("FECHADO")).setAsString(Nao);
    mdCargas->post();
    // 5.
    mdFardos->setFilter(QString());
    mdFardos->setFiltered(false);
    // The store is unfiltered and back at its first row before the whole file is rewritten.
    mdFardos->first();
    GravaXML();
    // 6.
    ui->btnAbrirCarga->setEnabled(true);
    ui->btnReabrirCarga->setEnabled(false);
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

void TdfmPrincipal::btnSairClick()
{
    close();
}

// Builds one instruction row for each distinct combination of company, branch, harvest, SEQ_SAIDA,
// SEQ_BLOCO, SEQ_INSTRUCAO and SEQ_CONTRATO among the bales the store currently shows. Opening
// calls it while the store is filtered to one load. For each bale it searches the rows already
// built from the start and appends a row only when none matches. The whole pass ends with both
// tables at their first row.
void TdfmPrincipal::CarregaInforma()
{
    // The instruction row's fields and the bale store's columns they come from.
    struct Origem
    {
        const char *campo;
        int coluna;
    };
    // The row's OBS, OBS1 and OBS2 come from the bale's OBS1, OBS2 and OBS3, one position off, and
    // DATA_LCTO comes from DATA.
    static constexpr std::array<Origem, 23> origens = { {
        { "INSTRUCAO", F::INSTRUCAO },
        { "CONTRATO", F::CONTRATO },
        { "DATA_LCTO", F::DATA },
        { "ORDEM", F::ORDEM },
        { "DESTINO", F::DESTINO },
        { "TRANSPORTE", F::TRANSPORTE },
        { "MOTORISTA", F::MOTORISTA },
        { "PLACA_CAVALO", F::PLACA_CAVALO },
        { "PLACA_CARRETA", F::PLACA_CARRETA },
        { "OBS", F::OBS1 },
        { "COD_TRANSPORTE", F::COD_TRANSPORTE },
        { "SEQ_ENDERECO", F::SEQ_ENDERECO },
        { "SEQ_INSTRUCAO", F::SEQ_INSTRUCAO },
        { "SEQ_CONTRATO", F::SEQ_CONTRATO },
        { "SEQ_SAIDA", F::SEQ_SAIDA },
        { "SEQ_BLOCO", F::SEQ_BLOCO },
        { "COD_EMPRESA", F::COD_EMPRESA },
        { "COD_FILIAL", F::COD_FILIAL },
        { "COD_SAFRA", F::COD_SAFRA },
        { "MARCACAO", F::MARCACAO },
        { "OBS1", F::OBS2 },
        { "OBS2", F::OBS3 },
        { "PLACA_CARRETA2", F::PLACA_CARRETA2 },
    } };

    // 1.
    mdFardos->first();
    // Opened on first use; the rows left by an earlier opening are then deleted.
    if (!mdInforma->isOpen())
        mdInforma->open();
    mdInforma->first();
    while (!mdInforma->isEmpty())
        mdInforma->deleteRecord();

    // These handles follow mdInforma's current row as the search below moves it.
    auto iEmpresa = mdInforma->fieldByName(QStringLiteral("COD_EMPRESA"));
    auto iFilial = mdInforma->fieldByName(QStringLiteral("COD_FILIAL"));
    auto iSafra = mdInforma->fieldByName(QStringLiteral("COD_SAFRA"));
    auto iSaida = mdInforma->fieldByName(QStringLiteral("SEQ_SAIDA"));
    auto iBloco = mdInforma->fieldByName(QStringLiteral("SEQ_BLOCO"));
    auto iInstrucao = mdInforma->fieldByName(QStringLiteral("SEQ_INSTRUCAO"));
    auto iContrato = mdInforma->fieldByName(QStringLiteral("SEQ_CONTRATO"));
    // SEQ_SAIDA and SEQ_BLOCO are digits in the row and numbers in the bale store.
    const auto sameNumber = [](const toolkit::data::Field &digits, std::int32_t value) {
        // Text that does not parse as a number never matches.
        const std::optional<std::int32_t> n = toolkit::text::tryStrToInt(digits.asString().toStdString());
        return n && *n == value;
    };

    // 2.
    while (!mdFardos->eof()) {
        bool achou = false;
        mdInforma->first();
        // Linear search from the first row; it stops at the first match.
        while (!mdInforma->eof() && !achou) {
            // Events are pumped once per comparison.
            m_pump();
            achou = iEmpresa.asInteger() == mdFardos->integerAt(F::COD_EMPRESA)
                && iFilial.asInteger() == mdFardos->integerAt(F::COD_FILIAL)
                && iSafra.asInteger() == mdFardos->integerAt(F::COD_SAFRA)
                && sameNumber(iSaida, mdFardos->integerAt(F::SEQ_SAIDA))
                && sameNumber(iBloco, mdFardos->integerAt(F::SEQ_BLOCO))
                && iInstrucao.asString() == mdFardos->textAt(F::SEQ_INSTRUCAO)
                && iContrato.asString() == mdFardos->textAt(F::SEQ_CONTRATO);
            if (!achou)
                mdInforma->next();
        }
        if (!achou) {
            // A new row takes all 23 fields from the current bale, so the first bale of each
            // combination supplies its texts.
            mdInforma->append();
            for (const Origem &origem : origens) {
                auto campo = mdInforma->fieldByName(QLatin1String(origem.campo));
                switch (baleFields[origem.coluna].type) {
                case FieldType::Integer:
                    // SEQ_SAIDA and SEQ_BLOCO are numbers in the store but text in the row, so
                    // they are written as decimal digits; for example, 12345 becomes "12345".
                    if (campo.type() == FieldType::Text)
                        campo.setAsString(QString::number(mdFardos->integerAt(origem.coluna)));
                    else
                        campo.setAsInteger(mdFardos->integerAt(origem.coluna));
                    break;
                case FieldType::Float:
                    campo.setAsFloat(mdFardos->floatAt(origem.coluna));
                    break;
                case FieldType::Text:
                    campo.setAsString(mdFardos->textAt(origem.coluna));
                    break;
                case FieldType::Date: // no bale field is a date
                    break;
                }
            }
            mdInforma->post();
        }
        mdFardos->next();
    }
    // 3.
    mdInforma->first();
    mdFardos->first();
}

QString TdfmPrincipal::PreencheEsquerda(const QString &text, int width) const
{
    // Counts characters, not UTF-16 units, so a surrogate pair takes one place.
    const qsizetype length = characterCount(text);
    if (length >= width)
        return text;
    // Example: "123" at width 10 gives seven spaces followed by "123"; text already 10 or more
    // characters wide comes back unchanged.
    return QString(width - length, QLatin1Char(' ')) + text;
}

void TdfmPrincipal::LimpaDataset(MemTable *table)
{
    // 1.-2. The definitions are kept aside in a table of our own, freed
    // however the steps below end.
    const auto temporaria = std::make_unique<MemTable>();
    // Copies each definition's name, type, size and required flag.
    for (const toolkit::data::FieldDef &def : table->fieldDefs())
        temporaria->addFieldDef(def.name, def.type, def.size, def.required);
    // 3.
    table->clear();
    // 4.
    table->setFieldDefs(temporaria->fieldDefs());
    table->open();
    // 5.
    temporaria->clear();
}

} // namespace embarque

#include "uPrincipal.h"

#include "uCarga.h"
#include "ui_uPrincipal.h"
#if EMBLOCAMENTO_CODIGO_BARRAS
#include "retaguarda.h"
#endif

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
#include <QHash>
#include <QStyle>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace emblocamento {

using toolkit::Error;
using toolkit::data::FieldType;
using toolkit::data::MemTable;

TdfmPrincipal *dfmPrincipal = nullptr;

namespace {

// The blocking bale record, in the order of the store's fields and of the
// attributes as they are set.
enum BaleField {
    COD_EMPRESA,
    COD_FILIAL,
    COD_SAFRA,
    SEQ_FARDOS,
    SEQ_BLOCO,
    COD_MAQUINA,
    NUM_FARDO,
    PESO_FARDO,
    NUM_BLOCO,
    PRODUTOR,
    ENDERECO,
    EMBLOCADO_FISICO,
    FECHADO,
    BaleFieldCount
};

struct BaleFieldDef
{
    const char *name;
    FieldType type;
    int size;
};

constexpr std::array<BaleFieldDef, BaleFieldCount> baleFields = { {
    { "COD_EMPRESA", FieldType::Integer, 0 },
    { "COD_FILIAL", FieldType::Integer, 0 },
    { "COD_SAFRA", FieldType::Integer, 0 },
    { "SEQ_FARDOS", FieldType::Integer, 0 },
    { "SEQ_BLOCO", FieldType::Integer, 0 },
    { "COD_MAQUINA", FieldType::Text, 3 },
    { "NUM_FARDO", FieldType::Text, 10 },
    { "PESO_FARDO", FieldType::Float, 0 },
    { "NUM_BLOCO", FieldType::Integer, 0 },
    { "PRODUTOR", FieldType::Text, 50 },
    { "ENDERECO", FieldType::Text, 50 },
    { "EMBLOCADO_FISICO", FieldType::Text, 1 },
    { "FECHADO", FieldType::Text, 1 },
} };

const QString exchangeFileName = QStringLiteral("FARDOS_EMBLOCADOS.xml");

QString describe(toolkit::xml::NodeKind kind)
{
    using toolkit::xml::NodeKind;
    switch (kind) {
    case NodeKind::Text:
        return QStringLiteral("um texto");
    case NodeKind::CData:
        return QStringLiteral("uma seção CDATA");
    case NodeKind::Comment:
        return QStringLiteral("um comentário");
    case NodeKind::ProcessingInstruction:
        return QStringLiteral("uma instrução de processamento");
    }
    return QStringLiteral("um nó que não é um elemento");
}

// Holds the main form's operations off while one runs: pending events are
// processed after a capture closes, and a click then must not start another.
class Operacao
{
public:
    explicit Operacao(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~Operacao() { m_flag = false; }
    Operacao(const Operacao &) = delete;
    Operacao &operator=(const Operacao &) = delete;

private:
    bool &m_flag;
};

struct BlockKey
{
    std::int32_t empresa, filial, safra, seqBloco;
    bool operator==(const BlockKey &) const = default;
};

size_t qHash(const BlockKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.empresa, k.filial, k.safra, k.seqBloco);
}

// Fills the bale store from the elements of the single pass, one bale per
// child of the root. The first child that cannot be read ends the filling:
// its error waits in `failure` until the pass has shown the rest of the text
// to be well-formed, since a document error wins over any record's.
class BaleReader final : public toolkit::xml::Reader::Handler
{
public:
    explicit BaleReader(toolkit::data::BulkAppend &rows)
        : m_rows(rows)
        , m_attributes(names())
    {
    }

    void startElement(
        int depth, std::string_view name, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        if (depth == 1) {
            m_rootName = toolkit::xml::toQString(name);
            return;
        }
        if (depth != 2)
            return;
        m_pump();
        if (failure)
            return;
        ++m_record;
        try {
            m_attributes.read(attributes);
            int missing = -1;
            for (int c = BaleFieldCount - 1; c >= 0; --c)
                if (m_attributes.value(static_cast<std::size_t>(c)).data() == nullptr)
                    missing = c;
            if (missing >= 0)
                throw Error(QStringLiteral("O registro nº %1 (<%2>) do arquivo %3 não tem o atributo %4.")
                                .arg(m_record)
                                .arg(toolkit::xml::toQString(name), exchangeFileName,
                                    QString::fromLatin1(baleFields[static_cast<std::size_t>(missing)].name)));
            for (int c = 0; c < BaleFieldCount; ++c) {
                const std::string_view value = m_attributes.value(static_cast<std::size_t>(c));
                if (c == PESO_FARDO)
                    m_rows.setFloat(c, toolkit::text::readWeight(value));
                else if (baleFields[static_cast<std::size_t>(c)].type == FieldType::Integer)
                    m_rows.setInteger(c, toolkit::text::strToInt(value));
                else
                    m_rows.setText(c, value);
            }
            m_rows.commit();
        } catch (...) {
            // The bale being read is not kept; those before it are.
            m_rows.discard();
            failure = std::current_exception();
        }
    }

    void otherNode(int depth, toolkit::xml::NodeKind kind, bool blank) override
    {
        // Blanks between the bales carry nothing.
        if (depth != 2 || (kind == toolkit::xml::NodeKind::Text && blank))
            return;
        m_pump();
        if (failure)
            return;
        failure = std::make_exception_ptr(
            Error(QStringLiteral("O arquivo %1 tem, depois do registro nº %2 de <%3>, %4 onde se esperava um elemento.")
                      .arg(exchangeFileName)
                      .arg(m_record)
                      .arg(m_rootName, describe(kind))));
    }

    std::exception_ptr failure;

private:
    static std::vector<std::string_view> names()
    {
        std::vector<std::string_view> n;
        for (const BaleFieldDef &f : baleFields)
            n.push_back(f.name);
        return n;
    }

    toolkit::data::BulkAppend &m_rows;
    toolkit::xml::AttributeReader m_attributes;
    toolkit::ui::ThrottledPump m_pump;
    QString m_rootName;
    int m_record = 0;
};

} // namespace

void defineBaleStore(MemTable &store)
{
    for (const BaleFieldDef &f : baleFields)
        store.addFieldDef(QString::fromLatin1(f.name), f.type, f.size);
    store.setMaxIndexesCount(100);
    store.open();
}

void readBaleStore(toolkit::xml::Reader &reader, MemTable &store)
{
    // The bales go into the store as the single pass reads them, so that
    // the file's text and the store are never held whole at once; they are
    // known to be whole when they go in, so they are appended in bulk. An
    // upper bound of their count (no bale element is shorter than its 13
    // names) is only reserved, not touched.
    std::exception_ptr failure;
    try {
        toolkit::data::BulkAppend rows(
            store, static_cast<int>(std::min<std::size_t>(reader.size() / 128 + 1, 1 << 28)));
        BaleReader bales(rows);
        reader.parse(bales);
        rows.finish();
        failure = bales.failure;
    } catch (...) {
        // Text that is not well-formed keeps no bale, wherever the fault lies.
        if (store.recordCount() > 0) {
            const QList<toolkit::data::FieldDef> defs = store.fieldDefs();
            store.clear();
            store.setFieldDefs(defs);
            store.open();
        }
        throw;
    }
    // The first bale that could not be read stops the load now that the
    // whole text is known to be well-formed; those before it are kept.
    if (failure)
        std::rethrow_exception(failure);
}

TdfmPrincipal::TdfmPrincipal(const QString &programDir, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TdfmPrincipal>())
    , m_programDir(programDir)
    , m_mdCargas(new MemTable(this))
{
    dfmPrincipal = this;
    ui->setupUi(this);
    // The barcode-lookup build's form is one pixel taller, "&Iniciar Leitura"
    // one pixel lower.
    toolkit::ui::setFixedForm(this, 240, EMBLOCAMENTO_CODIGO_BARRAS ? 291 : 290, 11);
    if (EMBLOCAMENTO_CODIGO_BARRAS)
        ui->btnAbrirCarga1->move(86, 270);
    ui->btnAbrirCarga->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ui->btnReabrirCarga->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    ui->btnSair->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    ui->btnAbrirCarga1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));

    // The block list; its fields belong to the form's design.
    m_mdCargas->setObjectName(QStringLiteral("mdCargas"));
    m_mdCargas->addFieldDef(QStringLiteral("COD_EMPRESA"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("COD_FILIAL"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("COD_SAFRA"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("SEQ_BLOCO"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("NUMR_BLOCO"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("FARDOS"), FieldType::Integer);
    m_mdCargas->addFieldDef(QStringLiteral("PRODUTOR"), FieldType::Text, 50);
    m_mdCargas->addFieldDef(QStringLiteral("ENDERECO"), FieldType::Text, 50);
    m_mdCargas->addFieldDef(QStringLiteral("FECHADO"), FieldType::Text, 1);
    m_mdCargas->addFieldDef(QStringLiteral("QTDE_CARREGADOS"), FieldType::Integer);

    using toolkit::data::GridColumn;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const QList<GridColumn> columns = {
        { .title = QStringLiteral("Empresa"),
            .field = QStringLiteral("COD_EMPRESA"),
            .width = 48,
            .titleAlignment = right,
            .cellAlignment = right },
        { .title = QStringLiteral("Filial"),
            .field = QStringLiteral("COD_FILIAL"),
            .width = 28,
            .titleAlignment = right,
            .cellAlignment = right },
        { .title = QStringLiteral("Bloco"),
            .field = QStringLiteral("NUMR_BLOCO"),
            .width = 70,
            .titleAlignment = centre,
            .cellAlignment = right },
        { .title = QStringLiteral("Fardos"),
            .field = QStringLiteral("FARDOS"),
            .width = 52,
            .titleAlignment = right,
            .cellAlignment = right },
        { .title = QStringLiteral("Fec."),
            .field = QStringLiteral("FECHADO"),
            .width = 25,
            .titleAlignment = left,
            .cellAlignment = centre,
            .checkBox = true },
    };
    ui->dbgCargas->setTable(m_mdCargas, columns);
    ui->DBText1->bind(m_mdCargas, QStringLiteral("PRODUTOR"));
    ui->DBText2->bind(m_mdCargas, QStringLiteral("ENDERECO"));
    ui->DBText4->bind(m_mdCargas, QStringLiteral("QTDE_CARREGADOS"));

    connect(m_mdCargas, &MemTable::afterScroll, this, toolkit::ui::handler(this, &TdfmPrincipal::mdCargasAfterScroll));
    connect(ui->btnSair, &QPushButton::clicked, this, toolkit::ui::handler(this, &TdfmPrincipal::btnSairClick));
    connect(
        ui->btnAbrirCarga, &QPushButton::clicked, this, toolkit::ui::handler(this, &TdfmPrincipal::btnAbrirCargaClick));
    connect(ui->btnAbrirCarga1, &QPushButton::clicked, this,
        toolkit::ui::handler(this, &TdfmPrincipal::btnAbrirCarga1Click));
    connect(ui->btnReabrirCarga, &QPushButton::clicked, this,
        toolkit::ui::handler(this, &TdfmPrincipal::btnReabrirCargaClick));
    mdCargasAfterScroll();
}

TdfmPrincipal::~TdfmPrincipal()
{
    if (dfmPrincipal == this)
        dfmPrincipal = nullptr;
}

QString TdfmPrincipal::exchangeFilePath() const
{
    return QDir(m_programDir).filePath(exchangeFileName);
}

void TdfmPrincipal::FormCreate()
{
    // 1. The toolkit's own texts in Brazilian Portuguese; no file, no change.
    toolkit::ui::translateFromPo(QDir(m_programDir).filePath(QStringLiteral("lclstrconsts.pb.po")));

    // 2. The program's number format.
    toolkit::text::formatSettings().decimalSeparator = QLatin1Char(',');
    toolkit::text::formatSettings().thousandSeparator = QLatin1Char('.');

    // 3. The bale store, empty.
    m_mdFardos = new MemTable(this);
    m_mdFardos->setObjectName(QStringLiteral("mdFardos"));
    defineBaleStore(*m_mdFardos);

    // 4.-6. The whole file, one bale per child of the root.
    {
        toolkit::xml::MappedFile file(exchangeFilePath());
        toolkit::xml::Reader reader = file.reader(exchangeFilePath());
        readBaleStore(reader, *m_mdFardos);
    }

    // 7. Block order for every later walk of the store.
    m_mdFardos->addIndex(
        QStringLiteral("BLOCOS"), QStringLiteral("COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO"));
    m_mdFardos->setIndexName(QStringLiteral("BLOCOS"));

    // 8. The block list.
    MontaBlocos();

    // 9.
    toolkit::ui::hideWaitingPanel(ui->pnlAguarde);
}

void TdfmPrincipal::MontaBlocos()
{
    // One pass over the store in block order; each block is found by its key
    // rather than by walking the list, and the rows are appended in one go,
    // in the order of each block's first bale, as a walk would append them.
    // The texts are views of the store's own, which the pass does not change.
    struct Block
    {
        BlockKey key;
        std::int32_t numBloco;
        int fardos;
        std::string_view produtor;
        std::string_view endereco;
        std::string_view fechado;
        int carregados;
    };
    std::vector<Block> blocks;
    QHash<BlockKey, std::size_t> byKey;
    toolkit::ui::ThrottledPump pump;

    MemTable &fardos = *m_mdFardos;
    fardos.first();
    m_mdCargas->open();
    while (!fardos.eof()) {
        pump();
        const BlockKey key { fardos.integerAt(COD_EMPRESA), fardos.integerAt(COD_FILIAL), fardos.integerAt(COD_SAFRA),
            fardos.integerAt(SEQ_BLOCO) };
        const bool marked = fardos.textUtf8(EMBLOCADO_FISICO) == "S";
        const auto it = byKey.constFind(key);
        if (it == byKey.constEnd()) {
            byKey.insert(key, blocks.size());
            blocks.push_back(Block { key, fardos.integerAt(NUM_BLOCO), 1, fardos.textUtf8(PRODUTOR),
                fardos.textUtf8(ENDERECO), fardos.textUtf8(FECHADO), marked ? 1 : 0 });
        } else {
            Block &b = blocks[*it];
            ++b.fardos;
            b.fechado = fardos.textUtf8(FECHADO); // the block's last bale decides
            if (marked)
                ++b.carregados;
        }
        fardos.next();
    }

    MemTable &cargas = *m_mdCargas;
    const auto column = [&](const char *name) { return cargas.fieldIndex(QLatin1String(name)); };
    const int cEmpresa = column("COD_EMPRESA"), cFilial = column("COD_FILIAL"), cSafra = column("COD_SAFRA"),
              cSeqBloco = column("SEQ_BLOCO"), cProdutor = column("PRODUTOR"), cEndereco = column("ENDERECO"),
              cNumrBloco = column("NUMR_BLOCO"), cFardos = column("FARDOS"), cFechado = column("FECHADO"),
              cCarregados = column("QTDE_CARREGADOS");
    toolkit::data::BulkAppend rows(cargas, static_cast<int>(blocks.size()));
    for (const Block &b : blocks) {
        rows.setInteger(cEmpresa, b.key.empresa);
        rows.setInteger(cFilial, b.key.filial);
        rows.setInteger(cSafra, b.key.safra);
        rows.setInteger(cSeqBloco, b.key.seqBloco);
        rows.setText(cProdutor, b.produtor);
        rows.setText(cEndereco, b.endereco);
        rows.setInteger(cNumrBloco, b.numBloco);
        rows.setInteger(cFardos, b.fardos);
        rows.setText(cFechado, b.fechado);
        rows.setInteger(cCarregados, b.carregados);
        rows.commit();
    }
    rows.finish();
    cargas.first();
}

void TdfmPrincipal::GravaXML()
{
    QList<QByteArray> names;
    for (const BaleFieldDef &f : baleFields)
        names << QByteArray(f.name);
    toolkit::xml::CollectorWriter writer(exchangeFilePath(), "EMBLOCAMENTO", "BLOCO", names);
    // "0.0" with the program's comma, which the file then turns into a point.
    toolkit::xml::NumberTexts weight([](std::string &out, double v) { toolkit::text::appendOneDecimal(out, v, '.'); });

    MemTable &fardos = *m_mdFardos;
    fardos.first();
    while (!fardos.eof()) {
        for (int c = 0; c < BaleFieldCount; ++c) {
            if (fardos.isNull(c)) {
                writer.setAttributeUtf8(c, {});
                continue;
            }
            switch (baleFields[static_cast<std::size_t>(c)].type) {
            case FieldType::Integer:
                writer.setAttributeInteger(c, fardos.integerAt(c));
                break;
            case FieldType::Float:
                writer.setAttributeUtf8(c, weight(fardos.floatAt(c)));
                break;
            case FieldType::Text:
                writer.setAttributeUtf8(c, fardos.textUtf8(c));
                break;
            case FieldType::Date: // no bale field is a date
                break;
            }
        }
        writer.endElement();
        fardos.next();
    }
    writer.commit();
}

void TdfmPrincipal::mdCargasAfterScroll()
{
    const QString fechado = m_mdCargas->fieldByName(QStringLiteral("FECHADO")).asString();
    ui->btnAbrirCarga->setEnabled(fechado == QLatin1String("N"));
    ui->btnReabrirCarga->setEnabled(fechado == QLatin1String("S"));
}

QString TdfmPrincipal::FiltroBloco() const
{
    MemTable &cargas = *m_mdCargas;
    return FiltroBloco(cargas.fieldByName(QStringLiteral("COD_EMPRESA")).asInteger(),
        cargas.fieldByName(QStringLiteral("COD_FILIAL")).asInteger(),
        cargas.fieldByName(QStringLiteral("COD_SAFRA")).asInteger(),
        cargas.fieldByName(QStringLiteral("SEQ_BLOCO")).asInteger());
}

QString TdfmPrincipal::FiltroBloco(int empresa, int filial, int safra, int seqBloco)
{
    return QStringLiteral("COD_EMPRESA = ") + QString::number(empresa) + QStringLiteral(" AND ")
        + QStringLiteral("COD_FILIAL  = ") + QString::number(filial) + QStringLiteral(" AND ")
        + QStringLiteral("COD_SAFRA   = ") + QString::number(safra) + QStringLiteral(" AND ")
        + QStringLiteral("SEQ_BLOCO   = ") + QString::number(seqBloco);
}

void TdfmPrincipal::RestringeAoBloco()
{
    m_mdFardos->first();
    m_mdFardos->setFiltered(false);
    m_mdFardos->setFilter(FiltroBloco());
    m_mdFardos->setFiltered(true);
}

void TdfmPrincipal::AbreCaptura(bool copiaBloco)
{
    // 1.
    toolkit::ui::showWaitingPanel(ui->pnlAguarde);
    // 2.
    if (!m_carga)
        m_carga = new TdfmCarga(this);
    // 3.-4. Empty (and, the first time, defined) capture table.
    MemTable &carga = *m_carga->mdFardosCarga();
    const bool wasOpen = carga.isOpen();
    m_carga->EsvaziaCaptura();
    carga.close();
    if (!wasOpen)
        m_carga->DefineCampos();
    carga.open();
    if (!copiaBloco)
        return;
    // 5.-7.
    RestringeAoBloco();
    m_carga->CopiaBloco();
    carga.first();
}

void TdfmPrincipal::AposCaptura()
{
    // A1.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    toolkit::ui::processMessages();
    // A2. The capture rows' flags back into the store, within the block the
    // store is still restricted to.
    MemTable &carga = *m_carga->mdFardosCarga();
    MemTable &fardos = *m_mdFardos;
    const toolkit::data::Field maquina = carga.fieldByName(QStringLiteral("COD_MAQUINA"));
    const toolkit::data::Field fardo = carga.fieldByName(QStringLiteral("NUM_FARDO"));
    const toolkit::data::Field emblocado = carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO"));
    const toolkit::data::Field fechado = carga.fieldByName(QStringLiteral("FECHADO"));
    // The barcode-lookup build's free reading holds several blocks and leaves
    // the store restricted to the last one looked up: each row is sought
    // among the bales of its own block instead.
    if (EMBLOCAMENTO_CODIGO_BARRAS)
        fardos.setFiltered(false);
    for (carga.first(); !carga.eof(); carga.next()) {
        fardos.first();
        const bool found = EMBLOCAMENTO_CODIGO_BARRAS
            ? fardos.locate(ChaveBloco::camposDoFardo,
                ChaveBloco::daLinha(carga).doFardo(maquina.asString(), fardo.asString()),
                toolkit::data::CaseInsensitive)
            : fardos.locate(QStringLiteral("COD_MAQUINA;NUM_FARDO"), { maquina.asString(), fardo.asString() },
                toolkit::data::CaseInsensitive);
        if (!found)
            continue;
        if (fardos.textAt(EMBLOCADO_FISICO) == emblocado.asString() && fardos.textAt(FECHADO) == fechado.asString())
            continue;
        fardos.edit();
        fardos.setText(EMBLOCADO_FISICO, emblocado.asString());
        fardos.setText(FECHADO, fechado.asString());
        fardos.post();
    }
    // A3.
    fardos.setFilter(QString());
    fardos.setFiltered(false);
    // A4.
    GravaXML();
    // A5.-A6.
    mdCargasAfterScroll();
    toolkit::ui::hideWaitingPanel(ui->pnlAguarde);
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

void TdfmPrincipal::btnAbrirCargaClick()
{
    if (m_operando || m_mdCargas->isEmpty())
        return;
    const Operacao operacao(m_operando);
    AbreCaptura();
    m_carga->exec();
    AposCaptura();
}

void TdfmPrincipal::btnAbrirCarga1Click()
{
    if (m_operando || m_mdCargas->isEmpty())
        return;
    const Operacao operacao(m_operando);
#if EMBLOCAMENTO_CODIGO_BARRAS
    // The capture starts empty, the store unfiltered: each scan's lookup in
    // the back office brings its block. The connection lives as long as the
    // capture form; one that cannot be opened is reported by each scan.
    AbreCaptura(false);
    m_carga->sqlAux()->conecta(LeConfiguracaoRetaguarda(m_programDir), m_programDir);
    LeituraLivre = QStringLiteral("S");
    m_carga->exec();
    LeituraLivre = QStringLiteral("N");
    m_carga->sqlAux()->desconecta();
#else
    AbreCaptura();
    LeituraLivre = QStringLiteral("S");
    m_carga->exec();
    LeituraLivre = QStringLiteral("N");
#endif
    AposCaptura();
}

void TdfmPrincipal::btnReabrirCargaClick()
{
    if (m_operando || m_mdCargas->isEmpty())
        return;
    const Operacao operacao(m_operando);
    if (!toolkit::ui::Application::instance()->messageBoxes().confirm(
            QStringLiteral("Deseja reabrir deste bloco?"), QStringLiteral("Reabrir este bloco?")))
        return;
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    RestringeAoBloco();
    MemTable &fardos = *m_mdFardos;
    for (fardos.first(); !fardos.eof(); fardos.next()) {
        fardos.edit();
        fardos.setText(FECHADO, QStringLiteral("N"));
        fardos.post();
    }
    m_mdCargas->edit();
    m_mdCargas->fieldByName(QStringLiteral("FECHADO")).setAsString(QStringLiteral("N"));
    m_mdCargas->post();
    fardos.setFilter(QString());
    fardos.setFiltered(false);
    fardos.first();
    GravaXML();
    ui->btnAbrirCarga->setEnabled(true);
    ui->btnReabrirCarga->setEnabled(false);
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

void TdfmPrincipal::btnSairClick()
{
    close();
}

QString TdfmPrincipal::PreencheEsquerda(const QString &text, int width) const
{
    if (text.size() == width)
        return text;
    const qsizetype missing = width - text.size();
    return missing > 0 ? QString(missing, QLatin1Char(' ')) + text : text;
}

void TdfmPrincipal::LimpaDataset(MemTable *table)
{
    // The temporary table carries the definitions across the clearing and
    // goes whatever happens.
    const auto temp = std::make_unique<MemTable>();
    for (const toolkit::data::FieldDef &def : table->fieldDefs())
        temp->addFieldDef(def.name, def.type, def.size, def.required);
    table->clear();
    table->setFieldDefs(temp->fieldDefs());
    table->open();
}

} // namespace emblocamento

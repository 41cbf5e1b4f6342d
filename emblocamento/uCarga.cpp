#include "uCarga.h"

#include "uListaFardos.h"
#include "uPrincipal.h"
#include "ui_uCarga.h"
#if EMBLOCAMENTO_CODIGO_BARRAS
#include "retaguarda.h"
#endif

#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/sound.h"

#include <QDir>
#include <QShowEvent>
#include <QStyle>

#ifndef EMBLOCAMENTO_ZERO_FILL
#define EMBLOCAMENTO_ZERO_FILL 1
#endif

namespace emblocamento {

using toolkit::data::FieldType;
using toolkit::data::MemTable;

QString LeituraLivre;
#if !EMBLOCAMENTO_CODIGO_BARRAS
std::int32_t BlocosPesquisados = 0;
#endif
TdfmCarga *dfmCarga = nullptr;

const QString ChaveBloco::campos = QStringLiteral("COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO");
const QString ChaveBloco::camposDoFardo = ChaveBloco::campos + QStringLiteral(";COD_MAQUINA;NUM_FARDO");

ChaveBloco ChaveBloco::daLinha(MemTable &table)
{
    return { table.fieldByName(QStringLiteral("COD_EMPRESA")).asInteger(),
        table.fieldByName(QStringLiteral("COD_FILIAL")).asInteger(),
        table.fieldByName(QStringLiteral("COD_SAFRA")).asInteger(),
        table.fieldByName(QStringLiteral("SEQ_BLOCO")).asInteger() };
}

namespace {

const QString keyFields = QStringLiteral("COD_MAQUINA;NUM_FARDO");

// The barcode-lookup build looks each free-reading code up in the back office
// and finds its bale in the capture table among the bales of that block.
constexpr bool codigoBarras = EMBLOCAMENTO_CODIGO_BARRAS;

#if EMBLOCAMENTO_CODIGO_BARRAS
// The bale of a GS1 barcode with its block, its company and its producer's
// address; a bale without its address or company row is not found. The code
// is a bound parameter, never part of the text.
const QString consultaFardo = QStringLiteral(
    "SELECT F.COD_BARRA_GS1, F.COD_EMPRESA, F.COD_FILIAL, F.COD_SAFRA, F.SEQ_BLOCO, F.SEQ_FARDOS, "
    "E.NOME_EMPRESA, C.ENDERECO, F.COD_MAQUINA, F.NUM_FARDO "
    "FROM FARDOS F "
    "INNER JOIN CLIENTES_ENDERECOS C "
    "ON C.SEQ_PLA_ENDERECO = F.SEQ_PLA_ENDERECO AND C.SEQ_PLA_CLIENTE = F.SEQ_PLA_CLIENTE "
    "INNER JOIN EMPRESAS E ON E.COD_EMPRESA = F.COD_EMPRESA "
    "WHERE F.COD_BARRA_GS1 = :codigo");
#endif

// The fields a capture row copies from the bale store, in their order; the
// capture table defines them as the store does.
const char *const captureFields[] = { "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_FARDOS", "SEQ_BLOCO",
    "COD_MAQUINA", "NUM_FARDO", "PESO_FARDO", "EMBLOCADO_FISICO", "FECHADO" };

QString peso(double value)
{
    return toolkit::text::formatOneDecimal(value, toolkit::text::formatSettings().decimalSeparator);
}

toolkit::ui::MessageBoxes &boxes()
{
    return toolkit::ui::Application::instance()->messageBoxes();
}

} // namespace

TdfmCarga::TdfmCarga(TdfmPrincipal *owner)
    : QDialog(owner)
    , ui(std::make_unique<Ui::TdfmCarga>())
    , m_principal(owner)
{
    dfmCarga = this;
    ui->setupUi(this);
    toolkit::ui::setFixedForm(this, 240, 268, 11);
    toolkit::ui::keepOpenOnEscape(this);
    ui->btnFecharCarga->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ui->btnRetornar->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));

    MemTable *cargas = m_principal->mdCargas();
    ui->DBText1->bind(cargas, QStringLiteral("COD_EMPRESA"));
    ui->DBText2->bind(cargas, QStringLiteral("COD_FILIAL"));
    ui->DBText3->bind(cargas, QStringLiteral("NUMR_BLOCO"));
    ui->DBText4->bind(cargas, QStringLiteral("PRODUTOR"));
    ui->DBText5->bind(cargas, QStringLiteral("ENDERECO"));

    using toolkit::ui::handler;
    connect(ui->btnRetornar, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnRetornarClick));
    connect(ui->btnFecharCarga, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFecharCargaClick));
    connect(ui->edCaptura, &QLineEdit::textChanged, this, handler(this, &TdfmCarga::edCapturaChange));
    connect(
        ui->btnFardosEmbarcaveis, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosEmbarcaveisClick));
    connect(ui->btnFardosEmbarcados, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosEmbarcadosClick));
    connect(ui->btnFardosDisponivel, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosDisponivelClick));
#if EMBLOCAMENTO_CODIGO_BARRAS
    // No connection of its own: a free reading gives it one (TdfmPrincipal).
    m_sqlAux = new SqlQuery(this);
#endif
    FormCreate();
}

TdfmCarga::~TdfmCarga()
{
    if (dfmCarga == this)
        dfmCarga = nullptr;
}

void TdfmCarga::FormCreate()
{
    // Empty and without fields: the first opening defines them.
    m_mdFardosCarga = new MemTable(this);
    m_mdFardosCarga->setObjectName(QStringLiteral("mdFardosCarga"));
}

void TdfmCarga::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        toolkit::ui::guard([this] { FormShow(); });
}

int TdfmCarga::contador(const QLineEdit *box) const
{
    return toolkit::text::strToInt(QStringView(box->text()));
}

void TdfmCarga::MostraContadores()
{
    if (codigoBarras && LeituraLivre == QLatin1String("S")) {
        // A free reading of this build counts the blocks its capture table
        // holds, and it starts with none.
        ui->edFardosEmbarcaveis->setText(QStringLiteral("0"));
        ui->edFardosEmbarcados->setText(QStringLiteral("0"));
    } else {
        MemTable *cargas = m_principal->mdCargas();
        ui->edFardosEmbarcaveis->setText(cargas->fieldByName(QStringLiteral("FARDOS")).asString());
        ui->edFardosEmbarcados->setText(cargas->fieldByName(QStringLiteral("QTDE_CARREGADOS")).asString());
    }
    ui->edFardosDisponiveis->setText(
        QString::number(contador(ui->edFardosEmbarcaveis) - contador(ui->edFardosEmbarcados)));
    HabilitaListas();
}

void TdfmCarga::SomaContadores(int fardos, int marcados)
{
    ui->edFardosEmbarcaveis->setText(QString::number(contador(ui->edFardosEmbarcaveis) + fardos));
    ui->edFardosEmbarcados->setText(QString::number(contador(ui->edFardosEmbarcados) + marcados));
    ui->edFardosDisponiveis->setText(QString::number(contador(ui->edFardosDisponiveis) + fardos - marcados));
    HabilitaListas();
}

void TdfmCarga::HabilitaListas()
{
    ui->btnFardosEmbarcaveis->setEnabled(contador(ui->edFardosEmbarcaveis) > 0);
    ui->btnFardosEmbarcados->setEnabled(contador(ui->edFardosEmbarcados) > 0);
    ui->btnFardosDisponivel->setEnabled(contador(ui->edFardosDisponiveis) > 0);
}

void TdfmCarga::AlteraLinhaDoBloco(const ChaveBloco &bloco, const std::function<void(MemTable &)> &altera)
{
    MemTable &cargas = *m_principal->mdCargas();
    const int atual = cargas.recNo();
    if (cargas.locate(ChaveBloco::campos, bloco.valores())) {
        cargas.edit();
        altera(cargas);
        cargas.post();
    }
    if (atual >= 0 && cargas.recNo() != atual)
        cargas.moveTo(atual);
}

void TdfmCarga::GravaNoEstoque(
    const QString &maquina, const QString &fardo, const QString &emblocado, const QString &fechado)
{
    // The store is restricted to the capture table's block, so a bale of
    // another block with the same machine and number is never taken.
    MemTable &fardos = *m_principal->mdFardos();
    if (fardos.locate(keyFields, { maquina, fardo }, toolkit::data::CaseInsensitive)
        && (fardos.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != emblocado
            || fardos.fieldByName(QStringLiteral("FECHADO")).asString() != fechado)) {
        fardos.edit();
        fardos.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(emblocado);
        fardos.fieldByName(QStringLiteral("FECHADO")).setAsString(fechado);
        fardos.post();
    }
}

void TdfmCarga::FormShow()
{
    MostraContadores();
    // The box keeps what it held; selected, the next scan replaces it.
    ui->edCaptura->setFocus();
    ui->edCaptura->selectAll();
    ui->mmoLog->clear();
#if !EMBLOCAMENTO_CODIGO_BARRAS
    BlocosPesquisados = 0;
#endif
}

void TdfmCarga::btnRetornarClick()
{
    close();
    LeituraLivre = QStringLiteral("N");
}

void TdfmCarga::btnFecharCargaClick()
{
    if (!boxes().confirm(QStringLiteral("Confirma o fechamento deste bloco?"), QStringLiteral("Fechar este bloco?")))
        return;
    MemTable &carga = *m_mdFardosCarga;
    const toolkit::data::Field fechado = carga.fieldByName(QStringLiteral("FECHADO"));
    QList<ChaveBloco> blocos;
    for (carga.first(); !carga.eof(); carga.next()) {
        carga.edit();
        fechado.setAsString(QStringLiteral("S"));
        carga.post();
        const ChaveBloco bloco = ChaveBloco::daLinha(carga);
        if (!blocos.contains(bloco))
            blocos.append(bloco);
    }
    const auto fecha = [](MemTable &cargas) {
        cargas.fieldByName(QStringLiteral("FECHADO")).setAsString(QStringLiteral("S"));
    };
    if (codigoBarras && LeituraLivre == QLatin1String("S")) {
        // The rows of the blocks the capture table holds, and no other: the
        // selected block is closed only if a lookup brought it in.
        for (const ChaveBloco &bloco : blocos)
            AlteraLinhaDoBloco(bloco, fecha);
    } else {
        MemTable *cargas = m_principal->mdCargas();
        cargas->edit();
        fecha(*cargas);
        cargas->post();
    }
    LeituraLivre = QStringLiteral("N");
    close();
}

void TdfmCarga::EsvaziaCaptura()
{
    MemTable &carga = *m_mdFardosCarga;
    if (!carga.isOpen())
        return;
    carga.first();
    while (!carga.isEmpty())
        carga.deleteRecord();
}

void TdfmCarga::DefineCampos()
{
    const MemTable &fardos = *m_principal->mdFardos();
    for (const char *name : captureFields) {
        const toolkit::data::FieldDef &def = fardos.fieldDefs()[fardos.fieldIndex(QString::fromLatin1(name))];
        m_mdFardosCarga->addFieldDef(def.name, def.type, def.size);
    }
}

void TdfmCarga::CopiaBloco()
{
    MemTable &fardos = *m_principal->mdFardos();
    MemTable &carga = *m_mdFardosCarga;
    int from[std::size(captureFields)];
    for (std::size_t i = 0; i < std::size(captureFields); ++i)
        from[i] = fardos.fieldIndex(QString::fromLatin1(captureFields[i]));
    for (fardos.first(); !fardos.eof(); fardos.next()) {
        carga.append();
        for (int i = 0; i < static_cast<int>(std::size(captureFields)); ++i) {
            if (fardos.isNull(from[i]))
                continue;
            switch (fardos.fieldDefs()[from[i]].type) {
            case FieldType::Integer:
                carga.setInteger(i, fardos.integerAt(from[i]));
                break;
            case FieldType::Float:
                carga.setFloat(i, fardos.floatAt(from[i]));
                break;
            case FieldType::Text:
                carga.setTextUtf8(i, fardos.textUtf8(from[i]));
                break;
            case FieldType::Date: // no bale field is a date
                break;
            }
        }
        carga.post();
    }
}

void TdfmCarga::soaAlarme() const
{
    toolkit::ui::Application::instance()->soundPlayer().playAsync(
        QDir(m_principal->programDir()).filePath(QStringLiteral("Alarm.wav")));
}

void TdfmCarga::edCapturaChange()
{
    // 1. A whole code has 23 characters; anything else is still being typed.
    const QString codigo = ui->edCaptura->text();
    if (codigo.size() != 23)
        return;
    // A scan that ends in the standard error box (a code that is no number, a
    // lookup that cannot run) empties the box as well: it takes no more than
    // one code, so a code left in it would keep every later scan out.
    if (!toolkit::ui::guard([&] { LeCodigo(codigo); }))
        ProntoParaLer();
}

void TdfmCarga::ProntoParaLer()
{
    ui->edCaptura->clear();
    ui->edCaptura->setFocus();
}

void TdfmCarga::LeCodigo(const QString &codigo)
{
    // 2. The machine digit (position 16) and the bale number (17 to 22), as
    //    the store holds them: right-aligned behind blanks.
    QString maquina = m_principal->PreencheEsquerda(
        QString::number(toolkit::text::strToInt(QStringView(toolkit::text::trim(codigo.mid(15, 1))))), 3);
    const QString fardo = m_principal->PreencheEsquerda(
        QString::number(toolkit::text::strToInt(QStringView(toolkit::text::trim(codigo.mid(16, 6))))), 10);

#if EMBLOCAMENTO_ZERO_FILL
    // 3. Machine codes are stored with leading zeros: 7 is 007.
    maquina = maquina.trimmed();
    maquina = QString(3 - std::min<qsizetype>(3, maquina.size()), QLatin1Char('0')) + maquina;
#endif

    MemTable &carga = *m_mdFardosCarga;
    MemTable &cargas = *m_principal->mdCargas();
    const bool leituraLivre = LeituraLivre == QLatin1String("S");

    // The block the back office names for the code; its capture rows are the
    // only ones the bale is sought among, since the capture table of this
    // build's free reading holds several blocks.
    std::optional<ChaveBloco> bloco;
#if EMBLOCAMENTO_CODIGO_BARRAS
    if (leituraLivre) {
        bloco = BuscaBloco(codigo);
        if (!bloco) {
            // L2. Unknown to the back office.
            soaAlarme();
            boxes().inform(QStringLiteral("Este fardo não foi localizado,\n\rno cadastro da retaguarda."),
                QStringLiteral("Fardo não localizado!!!"));
            ProntoParaLer();
            return;
        }
    }
#endif

    // Free reading goes on from block to block until the code is found or
    // every block has been tried; each pass is steps 4 to 8 again.
    for (;;) {
        // 4.
        carga.first();
        const bool found = bloco
            ? carga.locate(ChaveBloco::camposDoFardo, bloco->doFardo(maquina, fardo), toolkit::data::CaseInsensitive)
            : carga.locate(keyFields, { maquina, fardo }, toolkit::data::CaseInsensitive);
        if (found && carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() == QLatin1String("N")) {
            // 5. Marked.
            carga.edit();
            carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(QStringLiteral("S"));
            carga.post();
            ui->edFardosEmbarcados->setText(QString::number(contador(ui->edFardosEmbarcados) + 1));
            ui->edFardosDisponiveis->setText(QString::number(contador(ui->edFardosDisponiveis) - 1));
            ui->btnFardosEmbarcados->setEnabled(contador(ui->edFardosEmbarcados) > 0);
            ui->btnFardosDisponivel->setEnabled(contador(ui->edFardosDisponiveis) > 0);
            if (bloco) {
                // The counters span every block of the capture table: the
                // bale's own block row counts its mark.
                AlteraLinhaDoBloco(*bloco, [](MemTable &linha) {
                    const toolkit::data::Field qtde = linha.fieldByName(QStringLiteral("QTDE_CARREGADOS"));
                    qtde.setAsInteger(qtde.asInteger() + 1);
                });
            } else {
                cargas.edit();
                cargas.fieldByName(QStringLiteral("QTDE_CARREGADOS")).setAsInteger(contador(ui->edFardosEmbarcados));
                cargas.post();
            }
            ui->mmoLog->appendPlainText(QStringLiteral("Fardo:") + fardo.trimmed() + QStringLiteral(", peso:")
                + peso(carga.fieldByName(QStringLiteral("PESO_FARDO")).asFloat()) + QStringLiteral(" emblocado"));
#if !EMBLOCAMENTO_CODIGO_BARRAS
            if (leituraLivre) {
                // In free reading each mark reaches the store at once.
                GravaNoEstoque(carga.fieldByName(QStringLiteral("COD_MAQUINA")).asString(),
                    carga.fieldByName(QStringLiteral("NUM_FARDO")).asString(),
                    carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString(),
                    carga.fieldByName(QStringLiteral("FECHADO")).asString());
                BlocosPesquisados = 0;
            }
#endif
            break;
        }
        if (found) {
            // 6. Already marked.
#if !EMBLOCAMENTO_CODIGO_BARRAS
            BlocosPesquisados = 0;
#endif
            soaAlarme();
            boxes().inform(QStringLiteral("O fardo nº: ") + fardo.trimmed() + QStringLiteral(", pesando: ")
                    + peso(carga.fieldByName(QStringLiteral("PESO_FARDO")).asFloat())
                    + QStringLiteral("\n\r já foi emblocado."),
                QStringLiteral("Fardo já emblocado!!!"));
            break;
        }
        if (!leituraLivre || codigoBarras) {
            // 7. Not in this block (in this build's free reading: not among
            // the bales of the block the back office named).
            soaAlarme();
            boxes().inform(QStringLiteral("Este fardo não foi localizado,\n\rentre os fardos deste bloco."),
                QStringLiteral("Fardo não localizado!!!"));
            break;
        }

#if !EMBLOCAMENTO_CODIGO_BARRAS
        // 8. Free reading: the next block of the list.
        ++BlocosPesquisados;
        if (BlocosPesquisados == 1)
            cargas.first();
        else
            cargas.next();
        if (cargas.recordCount() < BlocosPesquisados) {
            soaAlarme();
            boxes().inform(QStringLiteral("Este fardo não foi localizado,\n\rentre os fardos de NENHUM bloco."),
                QStringLiteral("Fardo não localizado!!!"));
            ui->edCaptura->clear();
            BlocosPesquisados = 0;
            return;
        }
        EsvaziaCaptura();
        m_principal->RestringeAoBloco();
        CopiaBloco();
        MostraContadores();
#endif
    }

    // 9. Ready for the next code.
    ui->edCaptura->clear();
}

void TdfmCarga::ListaFardos(const QString &filtro)
{
    MemTable &carga = *m_mdFardosCarga;
    toolkit::ui::showWaitingPanel(ui->pnlAguarde);
    carga.setFiltered(false);
    carga.setFilter(filtro);
    if (filtro.isEmpty())
        carga.first();
    else
        carga.setFiltered(true);
    if (!m_lista)
        m_lista = new TdfmListaFardos(this);
    MemTable &lista = *m_lista->mdLista();
    lista.close();
    m_principal->LimpaDataset(&lista);
    m_blocosDaLista.clear();
    for (carga.first(); !carga.eof(); carga.next()) {
        m_blocosDaLista.append(ChaveBloco::daLinha(carga));
        lista.append();
        for (const char *name : { "COD_MAQUINA", "NUM_FARDO", "PESO_FARDO", "EMBLOCADO_FISICO" }) {
            const QString field = QString::fromLatin1(name);
            const toolkit::data::Field from = carga.fieldByName(field);
            if (from.type() == FieldType::Float)
                lista.fieldByName(field).setAsFloat(from.asFloat());
            else
                lista.fieldByName(field).setAsString(from.asString());
        }
        lista.post();
    }
    carga.first();
    lista.first();
    m_lista->exec();
    Desembarca();
    if (!filtro.isEmpty()) {
        carga.setFiltered(false);
        carga.setFilter(QString());
    }
    toolkit::ui::hideWaitingPanel(ui->pnlAguarde);
}

void TdfmCarga::btnFardosEmbarcaveisClick()
{
    ListaFardos(QString());
}

void TdfmCarga::btnFardosEmbarcadosClick()
{
    ListaFardos(QStringLiteral("EMBLOCADO_FISICO='S'"));
}

void TdfmCarga::btnFardosDisponivelClick()
{
    ListaFardos(QStringLiteral("EMBLOCADO_FISICO='N'"));
}

void TdfmCarga::Desembarca()
{
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    MemTable &lista = *m_lista->mdLista();
    MemTable &carga = *m_mdFardosCarga;
    MemTable &cargas = *m_principal->mdCargas();
    const bool leituraLivre = LeituraLivre == QLatin1String("S");
    // This build's free reading lists bales of several blocks: each list row
    // goes back to the capture row of its own block.
    const bool porBloco = codigoBarras && leituraLivre;
    for (lista.first(); !lista.eof(); lista.next()) {
        if (lista.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != QLatin1String("N"))
            continue;
        const QString maquina = lista.fieldByName(QStringLiteral("COD_MAQUINA")).asString();
        const QString fardo = lista.fieldByName(QStringLiteral("NUM_FARDO")).asString();
        const ChaveBloco bloco = m_blocosDaLista.value(lista.recNo());
        const bool found = porBloco
            ? carga.locate(ChaveBloco::camposDoFardo, bloco.doFardo(maquina, fardo), toolkit::data::CaseInsensitive)
            : carga.locate(keyFields, { maquina, fardo }, toolkit::data::CaseInsensitive);
        if (!found || carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != QLatin1String("S"))
            continue;
        // Read before the edit: under the list's filter the row leaves the
        // visible rows once it is "N".
        const QString fechado = carga.fieldByName(QStringLiteral("FECHADO")).asString();
        carga.edit();
        carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(QStringLiteral("N"));
        carga.post();
        ui->edFardosEmbarcados->setText(QString::number(contador(ui->edFardosEmbarcados) - 1));
        ui->edFardosDisponiveis->setText(QString::number(contador(ui->edFardosDisponiveis) + 1));
        if (porBloco) {
            AlteraLinhaDoBloco(bloco, [](MemTable &linha) {
                const toolkit::data::Field qtde = linha.fieldByName(QStringLiteral("QTDE_CARREGADOS"));
                qtde.setAsInteger(qtde.asInteger() - 1);
            });
        } else {
            cargas.edit();
            cargas.fieldByName(QStringLiteral("QTDE_CARREGADOS")).setAsInteger(contador(ui->edFardosEmbarcados));
            cargas.post();
        }
        ui->mmoLog->appendPlainText(QStringLiteral("Fardo nº: ") + fardo.trimmed() + QStringLiteral(", desemblocado"));
        // The searching builds' free reading may load another block at the
        // next scan and drop these capture rows: the store learns of the
        // un-blocking now, as it does of a mark.
        if (leituraLivre && !codigoBarras)
            GravaNoEstoque(maquina, fardo, QStringLiteral("N"), fechado);
    }
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

#if EMBLOCAMENTO_CODIGO_BARRAS
std::optional<ChaveBloco> TdfmCarga::BuscaBloco(const QString &codigo)
{
    // L1. A failure here (no connection, a database error) leaves before
    // anything has changed.
    m_sqlAux->close();
    m_sqlAux->setSql(consultaFardo);
    m_sqlAux->setParam(QStringLiteral("codigo"), codigo);
    m_sqlAux->open();
    m_sqlAux->first();
    // L2.
    if (m_sqlAux->eof())
        return std::nullopt;
    // L3.
    const ChaveBloco bloco { m_sqlAux->integerByName(QStringLiteral("COD_EMPRESA")),
        m_sqlAux->integerByName(QStringLiteral("COD_FILIAL")), m_sqlAux->integerByName(QStringLiteral("COD_SAFRA")),
        m_sqlAux->integerByName(QStringLiteral("SEQ_BLOCO")) };
    MemTable &fardos = *m_principal->mdFardos();
    fardos.setFiltered(false);
    fardos.setFilter(TdfmPrincipal::FiltroBloco(bloco.empresa, bloco.filial, bloco.safra, bloco.seqBloco));
    fardos.setFiltered(true);
    // L4. A block already in the capture table has all its bales there.
    MemTable &carga = *m_mdFardosCarga;
    if (!carga.locate(ChaveBloco::campos, bloco.valores())) {
        CopiaBloco();
        int marcados = 0;
        const int emblocado = fardos.fieldIndex(QStringLiteral("EMBLOCADO_FISICO"));
        for (fardos.first(); !fardos.eof(); fardos.next())
            if (fardos.textAt(emblocado) == QLatin1String("S"))
                ++marcados;
        SomaContadores(fardos.recordCount(), marcados);
    }
    return bloco;
}
#endif

} // namespace emblocamento

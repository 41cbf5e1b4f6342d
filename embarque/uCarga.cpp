/*
 * Capture dialog for one load. Each 12-character code typed into edCaptura is looked up in
 * mdFardosCarga by machine and bale number. When found and not yet loaded, the bale's EMBARCADO is
 * set to "S" and the counters, the main form's mdCargas row and the log follow. The three counters
 * live only as text in line edits: FormShow fills them from mdCargas, and each scan or unloading
 * moves them by one and writes QTDE_CARREGADOS back from the shown count. The list buttons copy
 * the bales into dfmListaFardos's table and show it modally; Desembarca then reverts any bale the
 * list shows as "N". Closing the load marks every bale and the load row closed.
 */
#include "uCarga.h"

#include "ui_uCarga.h"

#include "uListaFardos.h"
#include "uPrincipal.h"

#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"

#include <QScopeGuard>
#include <QShowEvent>

namespace embarque {

// Cleared by the destructor only when it points to the dialog being destroyed.
TdfmCarga *dfmCarga = nullptr;

using toolkit::data::MemTable;

namespace {

const QString Sim = QStringLiteral("S");
const QString Nao = QStringLiteral("N");
// Two-field key; the values passed to locate must come in the same order, machine then number.
const QString ChaveFardo = QStringLiteral("COD_MAQUINA;NUM_FARDO");

toolkit::ui::MessageBoxes &boxes()
{
    return toolkit::ui::Application::instance()->messageBoxes();
}

// A weight with one decimal and the format settings' decimal separator.
QString umDecimal(double value)
{
    return toolkit::text::formatOneDecimal(value, toolkit::text::formatSettings().decimalSeparator);
}

// Positions in a scanned code count characters, not UTF-16 units.
QString caracteres(const QList<uint> &code, qsizetype from, qsizetype count)
{
    QString out;
    // Each UCS-4 value is turned back one at a time, so a character outside the BMP becomes one
    // surrogate pair.
    for (const uint c : code.mid(from, count)) {
        const char32_t character = c;
        out += QString::fromUcs4(&character, 1);
    }
    return out;
}

} // namespace

// mdFardosCarga has this dialog as its parent.
TdfmCarga::TdfmCarga(TdfmPrincipal *owner)
    : QDialog(owner)
    , mdFardosCarga(new MemTable(this))
    , m_principal(owner)
    , ui(std::make_unique<Ui::TdfmCarga>())
{
    ui->setupUi(this);
    toolkit::ui::setFixedForm(this, 240, 268);
    toolkit::ui::keepOpenOnEscape(this);

    // The labels show whatever row of the main form's mdCargas is current.
    MemTable *cargas = m_principal->mdCargas;
    ui->DBTextEmpresa->bind(cargas, QStringLiteral("COD_EMPRESA"));
    ui->DBTextFilial->bind(cargas, QStringLiteral("COD_FILIAL"));
    ui->DBTextBloco->bind(cargas, QStringLiteral("NUMR_BLOCO"));
    ui->DBTextRomaneio->bind(cargas, QStringLiteral("ROMANEIO"));
    ui->DBTextPlaca->bind(cargas, QStringLiteral("PLACA_VEICULO"));
    ui->DBTextCliente->bind(cargas, QStringLiteral("CLIENTE"));
    ui->DBTextMotorista->bind(cargas, QStringLiteral("TRANSPORTADOR"));

    using toolkit::ui::handler;
    connect(ui->edCaptura, &QLineEdit::textChanged, this, handler(this, &TdfmCarga::edCapturaChange));
    connect(ui->btnRetornar, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnRetornarClick));
    connect(ui->btnFecharCarga, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFecharCargaClick));
    connect(
        ui->btnFardosEmbarcaveis, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosEmbarcaveisClick));
    connect(ui->btnFardosEmbarcados, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosEmbarcadosClick));
    connect(ui->btnFardosDisponivel, &QPushButton::clicked, this, handler(this, &TdfmCarga::btnFardosDisponivelClick));
    // Runs last, once the UI is set up.
    FormCreate();
}

TdfmCarga::~TdfmCarga()
{
    if (dfmCarga == this)
        dfmCarga = nullptr;
}

void TdfmCarga::FormCreate()
{
    // mdFardosCarga exists from here on, empty and without fields.
    mdFardosCarga->setObjectName(QStringLiteral("mdFardosCarga"));
}

void TdfmCarga::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored by the system is not a new showing.
    if (!event->spontaneous())
        toolkit::ui::guard([this] { FormShow(); });
}

int TdfmCarga::Contador(const QLineEdit *counter)
{
    // The counters keep no other state; every count is read back from the edit's text.
    return toolkit::text::strToInt(QStringView(counter->text()));
}

void TdfmCarga::SetContador(QLineEdit *counter, int value)
{
    counter->setText(QString::number(value));
}

void TdfmCarga::FormShow()
{
    MemTable &cargas = *m_principal->mdCargas;
    // 1.
    SetContador(ui->edFardosEmbarcaveis, cargas[QStringLiteral("FARDOS")].asInteger());
    SetContador(ui->edFardosEmbarcados, cargas[QStringLiteral("QTDE_CARREGADOS")].asInteger());
    // Available = loadable − loaded: FARDOS 40 and QTDE_CARREGADOS 15 show 25.
    SetContador(ui->edFardosDisponiveis, Contador(ui->edFardosEmbarcaveis) - Contador(ui->edFardosEmbarcados));
    // 2.
    ui->btnFardosEmbarcaveis->setEnabled(Contador(ui->edFardosEmbarcaveis) > 0);
    ui->btnFardosEmbarcados->setEnabled(Contador(ui->edFardosEmbarcados) > 0);
    ui->btnFardosDisponivel->setEnabled(Contador(ui->edFardosDisponiveis) > 0);
    // 3.
    ui->edCaptura->setFocus();
    // The log starts empty at each non-spontaneous showing.
    ui->mmoLog->clear();
}

bool TdfmCarga::QtdeInstrucaoAtingida() const
{
    MemTable &cargas = *m_principal->mdCargas;
    // Equality, as the instruction's quantity is counted: a load already
    // above it is not held back.
    return cargas[QStringLiteral("QTDE_CARREGADOS")].asFloat() == cargas[QStringLiteral("QTDE_INSTRUCAO")].asFloat();
}

void TdfmCarga::AvisaQtdeInstrucao()
{
    boxes().inform(QStringLiteral("Qtde de fardos para embarque atingida. Total para embarque: ")
            + (*m_principal->mdCargas)[QStringLiteral("QTDE_INSTRUCAO")].asString(),
        QStringLiteral("Atenção!"));
}

void TdfmCarga::edCapturaChange()
{
    // toUcs4 makes the length count characters, so a surrogate pair counts as one toward the 12.
    const QList<uint> codigo = ui->edCaptura->text().toUcs4();
    // 1. Nothing until the whole code is in.
    if (codigo.size() != 12)
        return;
    // A scan that ends in the standard error box empties the box as well: it
    // takes no more than one code, so a code left in it would keep every
    // later scan out.
    if (!toolkit::ui::guard([&] { LeCodigo(codigo); })) {
        ui->edCaptura->clear();
        ui->edCaptura->setFocus();
    }
}

void TdfmCarga::LeCodigo(const QList<uint> &codigo)
{
    // 2.
    if (QtdeInstrucaoAtingida()) {
        // Once the instruction's quantity is reached, a scan is not looked up at all; it only
        // warns and clears the box.
        AvisaQtdeInstrucao();
        ui->edCaptura->clear();
        ui->edCaptura->setFocus();
        return;
    }
    // 3. Machine at positions 3 to 5, bale number at 6 to 11, as they stand.
    const QString maquina = toolkit::text::trim(caracteres(codigo, 2, 3));
    // The number is passed, trimmed of blanks, to PreencheEsquerda with width 10 before the
    // lookup. Zeros stay: in "AB001001011C" the machine is "001" and the number "001011".
    const QString fardo = m_principal->PreencheEsquerda(toolkit::text::trim(caracteres(codigo, 5, 6)), 10);
    // 4.
    MemTable &carga = *mdFardosCarga;
    carga.first();
    const bool achou = carga.locate(ChaveFardo, { maquina, fardo }, toolkit::data::CaseInsensitive);
    auto embarcado = carga[QStringLiteral("EMBARCADO")];
    // These are lambdas so that they read the row that locate left current at the moment they are
    // called.
    const auto numero = [&carga] { return toolkit::text::trim(carga[QStringLiteral("NUM_FARDO")].asString()); };
    const auto peso = [&carga] { return umDecimal(carga[QStringLiteral("PESO_FARDO")].asFloat()); };
    // A: found and still "N"; B: found but already "S"; C: not found. Only A changes any data.
    if (achou && embarcado.asString() == Nao) {
        // 5. Outcome A
        carga.edit();
        embarcado.setAsString(Sim);
        carga.post();
        // Both counters move by one, and QTDE_CARREGADOS is written from the shown count, e.g. 15
        // becomes 16.
        SetContador(ui->edFardosEmbarcados, Contador(ui->edFardosEmbarcados) + 1);
        SetContador(ui->edFardosDisponiveis, Contador(ui->edFardosDisponiveis) - 1);
        ui->btnFardosEmbarcados->setEnabled(Contador(ui->edFardosEmbarcados) > 0);
        ui->btnFardosDisponivel->setEnabled(Contador(ui->edFardosDisponiveis) > 0);
        MemTable &cargas = *m_principal->mdCargas;
        cargas.edit();
        cargas[QStringLiteral("QTDE_CARREGADOS")].setAsInteger(Contador(ui->edFardosEmbarcados));
        cargas.post();
        ui->mmoLog->appendPlainText(
            QStringLiteral("Fardo:") + numero() + QStringLiteral(", peso:") + peso() + QStringLiteral(" embarcado"));
    } else if (achou) {
        // 6. Outcome B
        boxes().inform(QStringLiteral("O fardo nº: ") + numero() + QStringLiteral(", pesando: ") + peso()
                + QStringLiteral("\n\r") + QStringLiteral(" já foi embarcado."),
            QStringLiteral("Fardo já embarcado!!!"));
    } else {
        // 7. Outcome C
        boxes().inform(QStringLiteral("Este fardo não foi localizado,") + QStringLiteral("\n\r")
                + QStringLiteral("entre os fardos deste bloco."),
            QStringLiteral("Fardo não localizado!!!"));
    }
    // 8.
    if (QtdeInstrucaoAtingida())
        AvisaQtdeInstrucao();
    // 9. Clearing runs this handler again, with a text that does nothing.
    ui->edCaptura->clear();
    // Focus goes back to the box for the next scan.
    ui->edCaptura->setFocus();
}

void TdfmCarga::btnRetornarClick()
{
    close();
}

void TdfmCarga::btnFecharCargaClick()
{
    // 1.
    if (!boxes().confirm(QStringLiteral("Confirma o fechamento deste bloco?"), QStringLiteral("Fechar este bloco?")))
        return;
    // 2.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    // Walks every row of the capture table; outside ListaFardos no filter is active, so every bale
    // is marked.
    MemTable &carga = *mdFardosCarga;
    auto fechada = carga[QStringLiteral("FECHADA")];
    carga.first();
    while (!carga.eof()) {
        carga.edit();
        fechada.setAsString(Sim);
        carga.post();
        carga.next();
    }
    // 3.
    MemTable &cargas = *m_principal->mdCargas;
    cargas.edit();
    // The load's row in the main form is closed too, after its bales.
    cargas[QStringLiteral("FECHADO")].setAsString(Sim);
    cargas.post();
    // 4.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
    // The dialog closes after the cursor is restored.
    close();
}

void TdfmCarga::btnFardosEmbarcaveisClick()
{
    // An empty filter makes ListaFardos list every bale.
    ListaFardos(QString());
}

void TdfmCarga::btnFardosEmbarcadosClick()
{
    ListaFardos(QStringLiteral("EMBARCADO='S'"));
}

void TdfmCarga::btnFardosDisponivelClick()
{
    ListaFardos(QStringLiteral("EMBARCADO='N'"));
}

// The three "Fardos" buttons differ only in the filter; an empty one lists every bale.
void TdfmCarga::ListaFardos(const QString &filtro)
{
    if (m_listando)
        return;
    // A click or a scan arriving while the waiting panel paints must start
    // neither a second list nor a lookup.
    m_listando = true;
    ui->edCaptura->setReadOnly(true);
    // Releases the lock and the box on every way out, including an exception from the list or from
    // Desembarca.
    const auto unlock = qScopeGuard([this] {
        m_listando = false;
        ui->edCaptura->setReadOnly(false);
    });

    // 1.
    toolkit::ui::showWaitingPanel(ui->pnlAguarde);
    // Letting events through here is why the lock above is needed.
    toolkit::ui::processMessages();
    // 2.
    MemTable &carga = *mdFardosCarga;
    // Filtering is switched off before the new filter is set; an empty filter leaves the table
    // unfiltered.
    carga.setFiltered(false);
    carga.setFilter(filtro);
    if (filtro.isEmpty())
        carga.first();
    else
        carga.setFiltered(true);
    // 3.
    if (!dfmListaFardos)
        dfmListaFardos = new TdfmListaFardos(this);
    // 4.
    MemTable &lista = *dfmListaFardos->mdLista;
    // The list form is created once and kept; its table is closed and cleared by the main form's
    // LimpaDataset before each fill.
    lista.close();
    m_principal->LimpaDataset(&lista);
    // 5.
    static const QStringList campos = { QStringLiteral("COD_MAQUINA"), QStringLiteral("NUM_FARDO"),
        QStringLiteral("PESO_FARDO"), QStringLiteral("EMBARCADO") };
    // Copies four fields of each bale the filter lets through.
    carga.first();
    while (!carga.eof()) {
        lista.append();
        lista[campos[0]].setAsString(carga[campos[0]].asString());
        lista[campos[1]].setAsString(carga[campos[1]].asString());
        lista[campos[2]].setAsFloat(carga[campos[2]].asFloat());
        lista[campos[3]].setAsString(carga[campos[3]].asString());
        lista.post();
        carga.next();
    }
    // 6.
    carga.first();
    lista.first();
    // Modal: Desembarca runs only after the list closes.
    dfmListaFardos->exec();
    // 7.
    Desembarca();
    // 8.
    if (!filtro.isEmpty()) {
        // The filter is removed so that later scans, closing and lists see every bale.
        carga.setFiltered(false);
        carga.setFilter(QString());
    }
    // 9.
    toolkit::ui::hideWaitingPanel(ui->pnlAguarde);
}

void TdfmCarga::Desembarca()
{
    // 1.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::HourGlass);
    MemTable &lista = *dfmListaFardos->mdLista;
    MemTable &carga = *mdFardosCarga;
    // 2.
    lista.first();
    while (!lista.eof()) {
        // A bale is reverted only when the list shows "N" and the capture table has "S", so a bale
        // already at "N" moves no counter.
        if (lista[QStringLiteral("EMBARCADO")].asString() == Nao) {
            const QString maquina = lista[QStringLiteral("COD_MAQUINA")].asString();
            const QString fardo = lista[QStringLiteral("NUM_FARDO")].asString();
            // locate moves the capture table's current row to the bale found.
            if (carga.locate(ChaveFardo, { maquina, fardo }, toolkit::data::CaseInsensitive)
                && carga[QStringLiteral("EMBARCADO")].asString() == Sim) {
                // 2.1
                carga.edit();
                carga[QStringLiteral("EMBARCADO")].setAsString(Nao);
                carga.post();
                // 2.2
                SetContador(ui->edFardosEmbarcados, Contador(ui->edFardosEmbarcados) - 1);
                SetContador(ui->edFardosDisponiveis, Contador(ui->edFardosDisponiveis) + 1);
                // 2.3
                MemTable &cargas = *m_principal->mdCargas;
                cargas.edit();
                cargas[QStringLiteral("QTDE_CARREGADOS")].setAsInteger(Contador(ui->edFardosEmbarcados));
                cargas.post();
                // 2.4
                ui->mmoLog->appendPlainText(
                    QStringLiteral("Fardo nº: ") + toolkit::text::trim(fardo) + QStringLiteral(", desembarcado"));
            }
        }
        // Advances through the list table until eof.
        lista.next();
    }
    // 3.
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

} // namespace embarque

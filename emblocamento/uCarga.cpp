#include "uCarga.h"

#include "uListaFardos.h"
#include "uPrincipal.h"
#include "ui_uCarga.h"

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
std::int32_t BlocosPesquisados = 0;
TdfmCarga *dfmCarga = nullptr;

namespace {

const QString keyFields = QStringLiteral("COD_MAQUINA;NUM_FARDO");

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
    MemTable *cargas = m_principal->mdCargas();
    ui->edFardosEmbarcaveis->setText(cargas->fieldByName(QStringLiteral("FARDOS")).asString());
    ui->edFardosEmbarcados->setText(cargas->fieldByName(QStringLiteral("QTDE_CARREGADOS")).asString());
    ui->edFardosDisponiveis->setText(
        QString::number(contador(ui->edFardosEmbarcaveis) - contador(ui->edFardosEmbarcados)));
    ui->btnFardosEmbarcaveis->setEnabled(contador(ui->edFardosEmbarcaveis) > 0);
    ui->btnFardosEmbarcados->setEnabled(contador(ui->edFardosEmbarcados) > 0);
    ui->btnFardosDisponivel->setEnabled(contador(ui->edFardosDisponiveis) > 0);
}

void TdfmCarga::FormShow()
{
    MostraContadores();
    // The box keeps what it held; selected, the next scan replaces it.
    ui->edCaptura->setFocus();
    ui->edCaptura->selectAll();
    ui->mmoLog->clear();
    BlocosPesquisados = 0;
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
    for (carga.first(); !carga.eof(); carga.next()) {
        carga.edit();
        fechado.setAsString(QStringLiteral("S"));
        carga.post();
    }
    MemTable *cargas = m_principal->mdCargas();
    cargas->edit();
    cargas->fieldByName(QStringLiteral("FECHADO")).setAsString(QStringLiteral("S"));
    cargas->post();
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
                carga.setText(i, fardos.textAt(from[i]));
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
    MemTable &fardos = *m_principal->mdFardos();
    MemTable &cargas = *m_principal->mdCargas();
    const bool leituraLivre = LeituraLivre == QLatin1String("S");

    // Free reading goes on from block to block until the code is found or
    // every block has been tried; each pass is steps 4 to 8 again.
    for (;;) {
        // 4.
        carga.first();
        const bool found = carga.locate(keyFields, { maquina, fardo }, toolkit::data::CaseInsensitive);
        if (found && carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() == QLatin1String("N")) {
            // 5. Marked.
            carga.edit();
            carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(QStringLiteral("S"));
            carga.post();
            ui->edFardosEmbarcados->setText(QString::number(contador(ui->edFardosEmbarcados) + 1));
            ui->edFardosDisponiveis->setText(QString::number(contador(ui->edFardosDisponiveis) - 1));
            ui->btnFardosEmbarcados->setEnabled(contador(ui->edFardosEmbarcados) > 0);
            ui->btnFardosDisponivel->setEnabled(contador(ui->edFardosDisponiveis) > 0);
            cargas.edit();
            cargas.fieldByName(QStringLiteral("QTDE_CARREGADOS")).setAsInteger(contador(ui->edFardosEmbarcados));
            cargas.post();
            ui->mmoLog->appendPlainText(QStringLiteral("Fardo:") + fardo.trimmed() + QStringLiteral(", peso:")
                + peso(carga.fieldByName(QStringLiteral("PESO_FARDO")).asFloat()) + QStringLiteral(" emblocado"));
            if (leituraLivre) {
                // In free reading each mark reaches the store at once.
                const QString emblocado = carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString();
                const QString fechado = carga.fieldByName(QStringLiteral("FECHADO")).asString();
                if (fardos.locate(keyFields,
                        { carga.fieldByName(QStringLiteral("COD_MAQUINA")).asString(),
                            carga.fieldByName(QStringLiteral("NUM_FARDO")).asString() },
                        toolkit::data::CaseInsensitive)
                    && (fardos.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != emblocado
                        || fardos.fieldByName(QStringLiteral("FECHADO")).asString() != fechado)) {
                    fardos.edit();
                    fardos.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(emblocado);
                    fardos.fieldByName(QStringLiteral("FECHADO")).setAsString(fechado);
                    fardos.post();
                }
                BlocosPesquisados = 0;
            }
            break;
        }
        if (found) {
            // 6. Already marked.
            BlocosPesquisados = 0;
            soaAlarme();
            boxes().inform(QStringLiteral("O fardo nº: ") + fardo.trimmed() + QStringLiteral(", pesando: ")
                    + peso(carga.fieldByName(QStringLiteral("PESO_FARDO")).asFloat())
                    + QStringLiteral("\n\r já foi emblocado."),
                QStringLiteral("Fardo já emblocado!!!"));
            break;
        }
        if (!leituraLivre) {
            // 7. Not in this block.
            soaAlarme();
            boxes().inform(QStringLiteral("Este fardo não foi localizado,\n\rentre os fardos deste bloco."),
                QStringLiteral("Fardo não localizado!!!"));
            break;
        }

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
    for (carga.first(); !carga.eof(); carga.next()) {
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
    for (lista.first(); !lista.eof(); lista.next()) {
        if (lista.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != QLatin1String("N"))
            continue;
        const QString fardo = lista.fieldByName(QStringLiteral("NUM_FARDO")).asString();
        if (!carga.locate(keyFields, { lista.fieldByName(QStringLiteral("COD_MAQUINA")).asString(), fardo },
                toolkit::data::CaseInsensitive)
            || carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != QLatin1String("S"))
            continue;
        carga.edit();
        carga.fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(QStringLiteral("N"));
        carga.post();
        ui->edFardosEmbarcados->setText(QString::number(contador(ui->edFardosEmbarcados) - 1));
        ui->edFardosDisponiveis->setText(QString::number(contador(ui->edFardosDisponiveis) + 1));
        cargas.edit();
        cargas.fieldByName(QStringLiteral("QTDE_CARREGADOS")).setAsInteger(contador(ui->edFardosEmbarcados));
        cargas.post();
        ui->mmoLog->appendPlainText(QStringLiteral("Fardo nº: ") + fardo.trimmed() + QStringLiteral(", desemblocado"));
    }
    toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
}

} // namespace emblocamento

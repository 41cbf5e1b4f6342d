/*
 * Shows a bale list in a dialog: an in-memory table of machine, bale number, weight and blocking
 * flag, drawn in a grid. The Desembarca button follows the current row and is enabled only while
 * that row's flag is "S". Pressing it turns the flag to "N" and reports the bale's number and
 * weight. The table is built here empty; it is reached through mdLista(), and the dialog through
 * the global pointer it sets.
 */
#include "uListaFardos.h"

#include "ui_uListaFardos.h"

#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"

#include <QShowEvent>
#include <QStyle>

namespace emblocamento {

using toolkit::data::FieldType;
using toolkit::data::MemTable;

// Points to the most recently built list; the destructor clears it only while it still points to
// that same list.
TdfmListaFardos *dfmListaFardos = nullptr;

TdfmListaFardos::TdfmListaFardos(QWidget *owner)
    : QDialog(owner)
    , ui(std::make_unique<Ui::TdfmListaFardos>())
    , m_mdLista(new MemTable(this))
{
    dfmListaFardos = this;
    ui->setupUi(this);
    toolkit::ui::setFixedForm(this, 240, 267, 11);
    toolkit::ui::keepOpenOnEscape(this);
    ui->btnDesembarca->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    ui->btnRetornar->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    m_mdLista->setObjectName(QStringLiteral("mdLista"));
    // The machine code stays in the table even though no grid column shows it.
    m_mdLista->addFieldDef(QStringLiteral("COD_MAQUINA"), FieldType::Text, 3);
    m_mdLista->addFieldDef(QStringLiteral("NUM_FARDO"), FieldType::Text, 10);
    m_mdLista->addFieldDef(QStringLiteral("PESO_FARDO"), FieldType::Float);
    m_mdLista->addFieldDef(QStringLiteral("EMBLOCADO_FISICO"), FieldType::Text, 1);
    m_mdLista->open();

    using toolkit::data::GridColumn;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const QList<GridColumn> columns = {
        { .title = QStringLiteral("Fardo Nº"),
            .field = QStringLiteral("NUM_FARDO"),
            .width = 100,
            .titleAlignment = centre,
            .cellAlignment = Qt::AlignLeft | Qt::AlignVCenter },
        { .title = QStringLiteral("Peso"),
            .field = QStringLiteral("PESO_FARDO"),
            .width = 90,
            .titleAlignment = right,
            .cellAlignment = right,
            .displayFormat = QStringLiteral("0.0") },
        { .title = QStringLiteral("Emb."),
            .field = QStringLiteral("EMBLOCADO_FISICO"),
            .width = 32,
            .titleAlignment = right,
            .cellAlignment = centre,
            .checkBox = true },
    };
    ui->dbgCargas->setTable(m_mdLista, columns);

    // The button is recomputed on every change of current row, so it always reflects the row under
    // the cursor.
    connect(m_mdLista, &MemTable::afterScroll, this, [this] {
        // Whatever goes wrong in here is of no consequence to the list.
        try {
            mdListaAfterScroll();
        } catch (...) {
        }
    });
    connect(ui->btnDesembarca, &QPushButton::clicked, this,
        toolkit::ui::handler(this, &TdfmListaFardos::btnDesembarcaClick));
    connect(
        ui->btnRetornar, &QPushButton::clicked, this, toolkit::ui::handler(this, &TdfmListaFardos::btnRetornarClick));
}

TdfmListaFardos::~TdfmListaFardos()
{
    if (dfmListaFardos == this)
        dfmListaFardos = nullptr;
}

void TdfmListaFardos::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, so FormShow runs only when the program itself shows the dialog.
    if (!event->spontaneous())
        toolkit::ui::guard([this] { FormShow(); });
}

void TdfmListaFardos::FormShow()
{
    ui->btnDesembarca->setEnabled(false);
    // The list opens on its first row; the button follows that row from the start.
    mdListaAfterScroll();
}

void TdfmListaFardos::mdListaAfterScroll()
{
    // The emptiness test comes first, so an empty list leaves the button off whatever its flag
    // field reads; a row flagged "N" or blank also leaves it off.
    ui->btnDesembarca->setEnabled(!m_mdLista->isEmpty()
        && m_mdLista->fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() == QLatin1String("S"));
}

void TdfmListaFardos::btnDesembarcaClick()
{
    // The click repeats the button's own checks, so a click arriving after the row has changed
    // does nothing.
    if (m_mdLista->isEmpty())
        return;
    if (m_mdLista->fieldByName(QStringLiteral("EMBLOCADO_FISICO")).asString() != QLatin1String("S"))
        return;
    // The flag changes in the row but the cursor stays put, so a second click on the same row
    // stops at the check above.
    m_mdLista->edit();
    m_mdLista->fieldByName(QStringLiteral("EMBLOCADO_FISICO")).setAsString(QStringLiteral("N"));
    m_mdLista->post();
    const QString fardo = m_mdLista->fieldByName(QStringLiteral("NUM_FARDO")).asString().trimmed();
    // Weight is shown with one decimal and the program's decimal separator; with the comma that
    // separator is set to elsewhere, 215.3 shows as "215,3".
    const QString peso = toolkit::text::formatOneDecimal(m_mdLista->fieldByName(QStringLiteral("PESO_FARDO")).asFloat(),
        toolkit::text::formatSettings().decimalSeparator);
    toolkit::ui::Application::instance()->messageBoxes().inform(QStringLiteral("O fardo nº: ") + fardo
            + QStringLiteral(", pesando: ") + peso + QStringLiteral("\n\r foi desembarcado."),
        QStringLiteral("Fardo desembarcado!!!"));
}

void TdfmListaFardos::btnRetornarClick()
{
    close();
}

} // namespace emblocamento

/*
 * Shows the bales of a load in a grid backed by the dialog's own in-memory table mdLista, which
 * the constructor defines with four fields and opens before binding the grid to it. The caller
 * fills mdLista. Each scroll of that table decides again whether the current row is marked loaded
 * ('S'), and only then is the unload button enabled. Unloading sets the current row's EMBARCADO to
 * 'N', posts it and tells the user the bale's number and weight. The return button only closes the
 * dialog, and the global dfmListaFardos is cleared when the instance it points to is destroyed.
 */
#include "uListaFardos.h"

#include "ui_uListaFardos.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/messageboxes.h"

namespace embarque {

TdfmListaFardos *dfmListaFardos = nullptr;

using toolkit::data::FieldType;
using toolkit::data::MemTable;

TdfmListaFardos::TdfmListaFardos(QWidget *parent)
    : QDialog(parent)
    , mdLista(new MemTable(this))
    , ui(std::make_unique<Ui::TdfmListaFardos>())
{
    ui->setupUi(this);
    // Fixed size of 240 by 267.
    toolkit::ui::setFixedForm(this, 240, 267);
    toolkit::ui::keepOpenOnEscape(this);

    mdLista->setObjectName(QStringLiteral("mdLista"));
    // The fields are defined before open(), so they form the table's row layout.
    mdLista->addFieldDef(QStringLiteral("COD_MAQUINA"), FieldType::Text, 3);
    mdLista->addFieldDef(QStringLiteral("NUM_FARDO"), FieldType::Text, 10);
    mdLista->addFieldDef(QStringLiteral("PESO_FARDO"), FieldType::Float);
    mdLista->addFieldDef(QStringLiteral("EMBARCADO"), FieldType::Text, 1);
    mdLista->open();

    using toolkit::data::GridColumn;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // Only three of the four fields get a column: COD_MAQUINA stays in each row without being
    // shown. The weight column uses the "0.0" format, one decimal.
    ui->dbgCargas->setTable(mdLista,
        {
            GridColumn { "Fardo Nº", "NUM_FARDO", 100, Qt::AlignCenter, left, false, {}, true },
            GridColumn { "Peso", "PESO_FARDO", 90, right, right, false, "0.0", true },
            GridColumn { "Emb.", "EMBARCADO", 32, Qt::AlignCenter, Qt::AlignCenter, true, {}, true },
        });

    using toolkit::ui::handler;
    connect(mdLista, &MemTable::afterScroll, this, handler(this, &TdfmListaFardos::mdListaAfterScroll));
    connect(ui->btnDesembarca, &QPushButton::clicked, this, handler(this, &TdfmListaFardos::btnDesembarcaClick));
    connect(ui->btnRetornar, &QPushButton::clicked, this, handler(this, &TdfmListaFardos::btnRetornarClick));
}

TdfmListaFardos::~TdfmListaFardos()
{
    // Only the instance the global points to clears it, so destroying some other instance leaves
    // the global pointing at its own dialog.
    if (dfmListaFardos == this)
        dfmListaFardos = nullptr;
}

void TdfmListaFardos::mdListaAfterScroll()
{
    // Enabled only when a row is current (recNo() >= 0) and that row holds exactly "S". An empty
    // table therefore disables the button.
    ui->btnDesembarca->setEnabled(
        mdLista->recNo() >= 0 && (*mdLista)[QStringLiteral("EMBARCADO")].asString() == QStringLiteral("S"));
}

void TdfmListaFardos::btnDesembarcaClick()
{
    // 1.
    if (mdLista->isEmpty())
        return;
    // 2. Posting leaves the row current, so the button keeps its state until the row changes.
    auto embarcado = (*mdLista)[QStringLiteral("EMBARCADO")];
    // A row that is not "S" is left untouched and no message is shown.
    if (embarcado.asString() != QStringLiteral("S"))
        return;
    mdLista->edit();
    embarcado.setAsString(QStringLiteral("N"));
    mdLista->post();
    // Read after posting, so the message shows the stored row. The number is trimmed, and the
    // weight gets one decimal with the run's decimal separator; for example, 12.5 becomes "12,5"
    // when the separator is ','.
    const QString numero = toolkit::text::trim((*mdLista)[QStringLiteral("NUM_FARDO")].asString());
    const QString peso = toolkit::text::formatOneDecimal(
        (*mdLista)[QStringLiteral("PESO_FARDO")].asFloat(), toolkit::text::formatSettings().decimalSeparator);
    toolkit::ui::Application::instance()->messageBoxes().inform(QStringLiteral("O fardo nº: ") + numero
            + QStringLiteral(", pesando: ") + peso + QStringLiteral("\n\r") + QStringLiteral(" foi desembarcado."),
        QStringLiteral("Fardo desembarcado!!!"));
}

void TdfmListaFardos::btnRetornarClick()
{
    close();
}

} // namespace embarque

/*
 * Read-only dialog showing the current row of the MemTable it is given, through thirteen bound
 * labels; its one action, Retornar, closes it. The global dfmInforma is cleared by the destructor
 * only while it points to this dialog.
 */
#include "uInforma.h"

#include "ui_uInforma.h"

#include "uSplach.h"

#include "toolkit/data/memtable.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

namespace embarque {

TdfmInforma *dfmInforma = nullptr;

TdfmInforma::TdfmInforma(toolkit::data::MemTable *mdInforma, QWidget *parent)
    : QDialog(parent)
    , ui((initResources(), std::make_unique<Ui::TdfmInforma>()))
{
    ui->setupUi(this);
    toolkit::ui::setFixedForm(this, 240, 265);
    toolkit::ui::keepOpenOnEscape(this);

    // The labels follow whichever row of mdInforma is current when shown.
    ui->DBTextMOTORISTA->bind(mdInforma, QStringLiteral("MOTORISTA"));
    ui->DBTextPLACA_CAVALO->bind(mdInforma, QStringLiteral("PLACA_CAVALO"));
    ui->DBTextPLACA_CARRETA->bind(mdInforma, QStringLiteral("PLACA_CARRETA"));
    ui->DBTextPLACA_CARRETA2->bind(mdInforma, QStringLiteral("PLACA_CARRETA2"));
    ui->DBTextDESTINO->bind(mdInforma, QStringLiteral("DESTINO"));
    ui->DBTextTRANSPORTE->bind(mdInforma, QStringLiteral("TRANSPORTE"));
    ui->DBTextORDEM->bind(mdInforma, QStringLiteral("ORDEM"));
    ui->DBTextDATA_LCTO->bind(mdInforma, QStringLiteral("DATA_LCTO"));
    ui->DBTextINSTRUCAO->bind(mdInforma, QStringLiteral("INSTRUCAO"));
    ui->DBTextCONTRATO->bind(mdInforma, QStringLiteral("CONTRATO"));
    ui->DBTextOBS->bind(mdInforma, QStringLiteral("OBS"));
    ui->DBTextOBS1->bind(mdInforma, QStringLiteral("OBS1"));
    ui->DBTextOBS2->bind(mdInforma, QStringLiteral("OBS2"));

    connect(ui->btnRetornar, &QPushButton::clicked, this, toolkit::ui::handler(this, &TdfmInforma::btnRetornarClick));
}

TdfmInforma::~TdfmInforma()
{
    if (dfmInforma == this)
        dfmInforma = nullptr;
}

void TdfmInforma::btnRetornarClick()
{
    close();
}

} // namespace embarque

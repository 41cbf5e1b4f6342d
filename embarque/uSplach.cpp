#include "uSplach.h"

#include "ui_uSplach.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QTimer>

#include <mutex>

// Q_INIT_RESOURCE declares the registration function in the enclosing
// namespace, so it has to be called from the global one.
static void registerEmbarqueResources()
{
    Q_INIT_RESOURCE(embarque);
}

namespace embarque {

TfrmSplash *frmSplash = nullptr;

void initResources()
{
    static std::once_flag once;
    std::call_once(once, registerEmbarqueResources);
}

TfrmSplash::TfrmSplash(QWidget *parent)
    : QDialog(parent)
    , Timer1(new QTimer(this))
    , ui((initResources(), std::make_unique<Ui::TfrmSplash>()))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setFixedSize(240, 268);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, toolkit::ui::handler(this, &TfrmSplash::Timer1Timer));
    FormCreate();
    Timer1->start(); // enabled from creation
}

TfrmSplash::~TfrmSplash() = default;

void TfrmSplash::FormCreate()
{
    Timer1->setInterval(100);
}

void TfrmSplash::Timer1Timer()
{
    toolkit::ui::advanceSplashProgress(ui->TIProgressBar1);
}

} // namespace embarque

/*
 * A fixed-size splash dialog whose progress bar is driven by a repeating timer: the constructor
 * builds the form, connects the timer's timeout to Timer1Timer, sets the interval in FormCreate,
 * then starts the timer, and each tick passes the bar to the toolkit's splash progress.
 */
#include "uSplach.h"

#include "ui_uSplach.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QTimer>

namespace emblocamento {

TdfmSplash *dfmSplash = nullptr;

TdfmSplash::TdfmSplash(QWidget *parent)
    : QDialog(parent)
    , Timer1(new QTimer(this))
    , ui(std::make_unique<Ui::TdfmSplash>())
{
    ui->setupUi(this);
    setFixedSize(240, 268);
    connect(Timer1, &QTimer::timeout, this, toolkit::ui::handler(this, &TdfmSplash::Timer1Timer));
    // FormCreate must run before start, so the timer starts with its 100 ms interval.
    FormCreate();
    Timer1->start(); // enabled from creation
}

TdfmSplash::~TdfmSplash() = default;

void TdfmSplash::FormCreate()
{
    Timer1->setInterval(100);
}

void TdfmSplash::Timer1Timer()
{
    toolkit::ui::advanceSplashProgress(ui->TIProgressBar1);
}

} // namespace emblocamento

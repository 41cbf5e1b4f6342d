#pragma once

#include <QDialog>

#include <memory>

class QTimer;

namespace embarque {

namespace Ui {
class TfrmSplash;
}

// Registers the program's pictures (logo, icon, the information form's picture):
// the resources of a static library are not registered on their own.
void initResources();

// Shown while the main form loads the exchange file. Its bar moves only when
// the loader lets pending events through: the timer is a message-loop timer.
class TfrmSplash final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSplash(QWidget *parent = nullptr);
    ~TfrmSplash() override;

    void FormCreate();
    void Timer1Timer();

    QTimer *Timer1; // not a widget, so not in the design

private:
    std::unique_ptr<Ui::TfrmSplash> ui;
};

extern TfrmSplash *frmSplash;

} // namespace embarque

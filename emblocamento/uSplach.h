#pragma once

#include <QDialog>

class QTimer;

#include <memory>

namespace emblocamento {

namespace Ui {
class TdfmSplash;
}

// Shown while the main form loads the exchange file; its bar moves only when
// the loader pumps pending events.
class TdfmSplash final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmSplash(QWidget *parent = nullptr);
    ~TdfmSplash() override;

    void FormCreate();
    void Timer1Timer();

    Ui::TdfmSplash *form() const { return ui.get(); }
    QTimer *Timer1; // not a widget, so not in the design

private:
    std::unique_ptr<Ui::TdfmSplash> ui;
};

extern TdfmSplash *dfmSplash;

} // namespace emblocamento

#pragma once

#include <QDialog>

#include <memory>

namespace toolkit::data {
class MemTable;
}

namespace embarque {

namespace Ui {
class TdfmInforma;
}

// The shipping instruction of the load being opened: whatever row of the
// instruction table is current, with no way to move to another.
class TdfmInforma final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmInforma(toolkit::data::MemTable *mdInforma, QWidget *parent);
    ~TdfmInforma() override;

private:
    void btnRetornarClick();

    std::unique_ptr<Ui::TdfmInforma> ui;
};

extern TdfmInforma *dfmInforma;

} // namespace embarque

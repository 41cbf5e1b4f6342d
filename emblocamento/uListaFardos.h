#pragma once

#include <QDialog>

#include <memory>

namespace toolkit::data {
class MemTable;
}

namespace emblocamento {

namespace Ui {
class TdfmListaFardos;
}

// Lists a copy of the open block's bales; un-blocking here changes the copy
// only, and the capture form carries it back when the list closes.
class TdfmListaFardos final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmListaFardos(QWidget *owner);
    ~TdfmListaFardos() override;

    void FormShow();
    void mdListaAfterScroll();
    void btnDesembarcaClick();
    void btnRetornarClick();

    toolkit::data::MemTable *mdLista() const { return m_mdLista; }
    Ui::TdfmListaFardos *form() const { return ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TdfmListaFardos> ui;
    toolkit::data::MemTable *m_mdLista;
};

extern TdfmListaFardos *dfmListaFardos;

} // namespace emblocamento

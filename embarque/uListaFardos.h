#pragma once

#include <QDialog>

#include <memory>

namespace toolkit::data {
class MemTable;
}

namespace embarque {

namespace Ui {
class TdfmListaFardos;
}

// A list of the open load's bales (all, loaded or still to load). Unloading
// here changes only the list's own copy; the capture form carries it back
// when the list closes.
class TdfmListaFardos final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmListaFardos(QWidget *parent);
    ~TdfmListaFardos() override;

    toolkit::data::MemTable *const mdLista;

private:
    void mdListaAfterScroll();
    void btnDesembarcaClick();
    void btnRetornarClick();

    std::unique_ptr<Ui::TdfmListaFardos> ui;
};

extern TdfmListaFardos *dfmListaFardos;

} // namespace embarque

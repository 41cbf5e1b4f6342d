#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QLineEdit;
class QShowEvent;

namespace toolkit::data {
class MemTable;
}

namespace embarque {

class TdfmPrincipal;

namespace Ui {
class TdfmCarga;
}

// The capture form of one open load: the scanner types each bale's code into
// the capture box; the marks live in mdFardosCarga until the form closes and
// the main form copies them back into the bale store.
class TdfmCarga final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmCarga(TdfmPrincipal *owner);
    ~TdfmCarga() override;

    // The bales of the open load; its fields are defined by the first opening.
    toolkit::data::MemTable *const mdFardosCarga;

    // Carries the list's unloadings back into the capture table, the counters,
    // the load row and the log.
    void Desembarca();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void edCapturaChange();
    // Steps 2 to 9 of a scan: the code has its 12 characters.
    void LeCodigo(const QList<uint> &codigo);
    void btnRetornarClick();
    void btnFecharCargaClick();
    void btnFardosEmbarcaveisClick();
    void btnFardosEmbarcadosClick();
    void btnFardosDisponivelClick();

    void ListaFardos(const QString &filtro);
    bool QtdeInstrucaoAtingida() const;
    void AvisaQtdeInstrucao();

    static int Contador(const QLineEdit *counter);
    static void SetContador(QLineEdit *counter, int value);

    TdfmPrincipal *m_principal;
    std::unique_ptr<Ui::TdfmCarga> ui;
    bool m_listando = false;
};

extern TdfmCarga *dfmCarga;

} // namespace embarque

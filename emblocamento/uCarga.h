#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

class QLineEdit;

namespace toolkit::data {
class MemTable;
}

namespace emblocamento {

namespace Ui {
class TdfmCarga;
}
class TdfmPrincipal;
class TdfmListaFardos;

// "S" while a capture started by "&Iniciar Leitura" is open; "N" (or empty)
// means block mode.
extern QString LeituraLivre;
// Blocks tried so far for the code being sought in free reading.
extern std::int32_t BlocosPesquisados;

// The capture form: the scanner types each bale's code into edCaptura.
class TdfmCarga final : public QDialog
{
    Q_OBJECT

public:
    explicit TdfmCarga(TdfmPrincipal *owner);
    ~TdfmCarga() override;

    void FormCreate();
    void FormShow();
    void btnRetornarClick();
    void btnFecharCargaClick();
    void edCapturaChange();
    void btnFardosEmbarcaveisClick();
    void btnFardosEmbarcadosClick();
    void btnFardosDisponivelClick();
    void Desembarca();

    // The opening's steps that free reading repeats for each block it loads.
    void DefineCampos();
    void EsvaziaCaptura();
    void CopiaBloco();

    toolkit::data::MemTable *mdFardosCarga() const { return m_mdFardosCarga; }
    Ui::TdfmCarga *form() const { return ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ListaFardos(const QString &filtro);
    void MostraContadores();
    int contador(const QLineEdit *box) const;
    void soaAlarme() const;

    std::unique_ptr<Ui::TdfmCarga> ui;
    TdfmPrincipal *m_principal; // the owner, whose block list and store the capture works on
    TdfmListaFardos *m_lista = nullptr;
    toolkit::data::MemTable *m_mdFardosCarga = nullptr;
};

extern TdfmCarga *dfmCarga;

} // namespace emblocamento

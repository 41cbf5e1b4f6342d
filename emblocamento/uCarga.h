#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#ifndef EMBLOCAMENTO_CODIGO_BARRAS
#define EMBLOCAMENTO_CODIGO_BARRAS 0
#endif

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
class SqlQuery;

// "S" while a capture started by "&Iniciar Leitura" is open; "N" (or empty)
// means block mode.
extern QString LeituraLivre;
#if !EMBLOCAMENTO_CODIGO_BARRAS
// Blocks tried so far for the code being sought in free reading.
extern std::int32_t BlocosPesquisados;
#endif

// The four fields that name a block, as the bale store, the capture table
// and the block list all hold them.
struct ChaveBloco
{
    std::int32_t empresa = 0, filial = 0, safra = 0, seqBloco = 0;

    // The key of the current row of a table with the four fields.
    static ChaveBloco daLinha(toolkit::data::MemTable &table);
    bool operator==(const ChaveBloco &) const = default;
    // Values for a locate by `campos`, or by `camposDoFardo` with a bale's
    // machine and number after them.
    QVariantList valores() const { return { empresa, filial, safra, seqBloco }; }
    QVariantList doFardo(const QString &maquina, const QString &fardo) const
    {
        return { empresa, filial, safra, seqBloco, maquina, fardo };
    }
    static const QString campos;       // "COD_EMPRESA;COD_FILIAL;COD_SAFRA;SEQ_BLOCO"
    static const QString camposDoFardo; // the same, then "COD_MAQUINA;NUM_FARDO"
};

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
#if EMBLOCAMENTO_CODIGO_BARRAS
    SqlQuery *sqlAux() const { return m_sqlAux; }
#endif
    Ui::TdfmCarga *form() const { return ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ListaFardos(const QString &filtro);
    void MostraContadores();
    void SomaContadores(int fardos, int marcados);
    void HabilitaListas();
    int contador(const QLineEdit *box) const;
    // Steps 2 to 9 of a scan: the code has its 23 characters.
    void LeCodigo(const QString &codigo);
    // Empties the capture box and puts the focus in it, for the next code.
    void ProntoParaLer();
    void soaAlarme() const;
    // Free reading of the searching builds: a bale's two flags into the
    // bale store, among the bales of the block the store is restricted to.
    void GravaNoEstoque(const QString &maquina, const QString &fardo, const QString &emblocado,
        const QString &fechado);
    // Edits the block list's row of this block and puts the list back on the
    // row it stood on.
    void AlteraLinhaDoBloco(const ChaveBloco &bloco, const std::function<void(toolkit::data::MemTable &)> &altera);
#if EMBLOCAMENTO_CODIGO_BARRAS
    // Lookup steps L1 to L4; empty when the back office does not know the code.
    std::optional<ChaveBloco> BuscaBloco(const QString &codigo);
#endif

    std::unique_ptr<Ui::TdfmCarga> ui;
    TdfmPrincipal *m_principal; // the owner, whose block list and store the capture works on
    TdfmListaFardos *m_lista = nullptr;
    toolkit::data::MemTable *m_mdFardosCarga = nullptr;
    // The block of the capture row each row of the bale list was copied from,
    // by list position: the list itself shows only machine and number.
    QList<ChaveBloco> m_blocosDaLista;
#if EMBLOCAMENTO_CODIGO_BARRAS
    SqlQuery *m_sqlAux = nullptr;
#endif
};

extern TdfmCarga *dfmCarga;

} // namespace emblocamento

#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace toolkit::data {
class MemTable;
}
namespace toolkit::xml {
class Reader;
}

namespace emblocamento {

// The bale store's fields (step 3 of the start-up load), opened empty.
void defineBaleStore(toolkit::data::MemTable &store);
// Steps 4 to 6 over the exchange file's reader: one bale per child of the
// root. Throws the load's error; a text that is not well-formed leaves the
// store empty, a bale that cannot be read keeps the bales before it.
void readBaleStore(toolkit::xml::Reader &reader, toolkit::data::MemTable &store);

namespace Ui {
class TdfmPrincipal;
}
class TdfmCarga;

// The main form: loads FARDOS_EMBLOCADOS.xml into the bale store at start-up,
// lists the blocks, and opens, reopens and rewrites them.
class TdfmPrincipal final : public QWidget
{
    Q_OBJECT

public:
    // programDir: the folder of the running program, where the exchange
    // file, the translation and the alarm sound lie.
    explicit TdfmPrincipal(const QString &programDir, QWidget *parent = nullptr);
    ~TdfmPrincipal() override;

    // The start-up load; errors leave it for the standard error box.
    void FormCreate();
    void GravaXML();
    void MontaBlocos();
    QString PreencheEsquerda(const QString &text, int width) const;
    void LimpaDataset(toolkit::data::MemTable *table);

    void mdCargasAfterScroll();
    void btnSairClick();
    void btnAbrirCargaClick();
    void btnAbrirCarga1Click();
    void btnReabrirCargaClick();

    // The filter that restricts the bale store to the selected block, and
    // applying it (the store then stands on the block's first bale).
    QString FiltroBloco() const;
    static QString FiltroBloco(int empresa, int filial, int safra, int seqBloco);
    void RestringeAoBloco();

    toolkit::data::MemTable *mdFardos() const { return m_mdFardos; }
    toolkit::data::MemTable *mdCargas() const { return m_mdCargas; }
    Ui::TdfmPrincipal *form() const { return ui.get(); }
    const QString &programDir() const { return m_programDir; }
    QString exchangeFilePath() const;

private:
    // copiaBloco false: opening steps 1 to 4 only, the capture table empty.
    void AbreCaptura(bool copiaBloco = true);
    void AposCaptura();

    std::unique_ptr<Ui::TdfmPrincipal> ui;
    bool m_operando = false; // an opening or reopening is running
    TdfmCarga *m_carga = nullptr; // created by the first opening
    QString m_programDir;
    toolkit::data::MemTable *m_mdFardos = nullptr; // created by FormCreate
    toolkit::data::MemTable *m_mdCargas;
};

extern TdfmPrincipal *dfmPrincipal;

} // namespace emblocamento

#pragma once

#include "toolkit/ui/screen.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace toolkit::data {
class MemTable;
}
namespace toolkit::xml {
class Reader;
}

namespace embarque {

// The bale store's fields (phase "mdFardos.FieldDefs" of the start-up),
// opened empty; `step` names the field or step under way.
void defineBaleStore(toolkit::data::MemTable &store, const char *&step);
// The reading of the records from the exchange file's reader, one per child
// of the root; `step` names the step or field under way when it throws. A
// text that is not well-formed leaves the store empty (step "Carrega XML"),
// a record that cannot be read keeps the records before it.
void readBaleStore(
    toolkit::xml::Reader &reader, toolkit::data::MemTable &store, const char *&step, toolkit::ui::ThrottledPump &pump);

namespace Ui {
class TdfmPrincipal;
}

// The load list: one row per shipping order and block, built from the bale
// store at start-up, with the buttons that open and reopen the selected load.
// The main form also owns the bale store and the exchange file beside the program.
class TdfmPrincipal final : public QWidget
{
    Q_OBJECT

public:
    // programFolder: where FARDOS_EMBARCADOS.xml and lclstrconsts.pb.po lie.
    explicit TdfmPrincipal(const QString &programFolder, QWidget *parent = nullptr);
    ~TdfmPrincipal() override;

    // The start-up load: translation, number format, bale store, exchange
    // file, load list. Failures are reported by its own boxes.
    void FormCreate();

    // Rewrites the whole exchange file from the bale store.
    void GravaXML();
    void AgrupaCargas();
    void CarregaInforma();
    QString PreencheEsquerda(const QString &text, int width) const;
    void LimpaDataset(toolkit::data::MemTable *table);

    QString exchangeFilePath() const;
    // The bale store mdFardos: every bale of the exchange file.
    toolkit::data::MemTable &baleStore() const { return *mdFardos; }

    // Components other forms show or change.
    toolkit::data::MemTable *const mdCargas;
    toolkit::data::MemTable *const mdInforma;

private:
    class OperationLock;

    void mdCargasAfterScroll();
    void btnAbrirCargaClick();
    void btnReabrirCargaClick();
    void btnSairClick();

    void CarregaArquivo(const char *&step);
    QString FiltroCarga() const;
    bool FechadoIs(const QString &flag) const;

    std::unique_ptr<Ui::TdfmPrincipal> ui;
    std::unique_ptr<toolkit::data::MemTable> mdFardos;
    QString m_programFolder;
    toolkit::ui::ThrottledPump m_pump;
    bool m_busy = false;
};

extern TdfmPrincipal *dfmPrincipal;

} // namespace embarque

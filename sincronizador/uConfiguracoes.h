#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sincronizador {

namespace Ui {
class TdfmConfiguracoes;
}

class TdfmPrincipal;

// The settings dialog: the exchange folder, chosen or typed, checked and
// stored in the settings file.
class TdfmConfiguracoes final : public QDialog
{
    Q_OBJECT

public:
    // The folder picker: the chosen folder, or nothing when the user cancels.
    using FolderPicker = std::function<std::optional<QString>(QWidget *parent, const QString &title)>;

    explicit TdfmConfiguracoes(TdfmPrincipal *owner);
    ~TdfmConfiguracoes() override;

    void FormCreate();

    // Every dialog made from now on asks this picker (nullptr: the shell's).
    static void setFolderPicker(FolderPicker picker);

private:
    void btnLocalizarClick();
    void btnGravarClick();
    void btnFinalizarClick();

    std::unique_ptr<Ui::TdfmConfiguracoes> ui;
    TdfmPrincipal *m_owner;
};

extern TdfmConfiguracoes *dfmConfiguracoes;

} // namespace sincronizador

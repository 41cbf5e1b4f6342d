#pragma once

#include "fakehandheld.h"
#include "recording.h"

#include "uPrincipal.h"

#include "toolkit/ui/screen.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// A main window over an in-memory handheld, with the program in its own
// temporary folder (the settings file lies beside it) and an exchange folder
// of its own; every box is recorded.
class SincronizadorFixture
{
public:
    SincronizadorFixture();
    ~SincronizadorFixture();

    QString programPath() const { return programDir.filePath(QStringLiteral("sincronizador")); }
    QString exchangeFolder() const { return exchangeDir.path(); }
    void putExchangeFile(const QString &name) const;

    // The window, made and created (FormCreate) on first use.
    sincronizador::TdfmPrincipal &window();
    template <class T> T *find(const char *name) { return window().findChild<T *>(QString::fromLatin1(name)); }
    QStringList logLines();

    // Forgets the boxes shown so far and what the window was like at each.
    void resetBoxes();

    // The window is idle: not busy, log hidden and empty, bar stopped and hidden, default cursor.
    void expectIdle();

    QTemporaryDir programDir;
    QTemporaryDir exchangeDir;
    FakeHandheld handheld;
    RecordingMessageBoxes boxes;
    // The window as each box came up.
    struct AtBox
    {
        QStringList log;
        bool busy = false;
        bool logShown = false;
        bool barActive = false;
        toolkit::ui::Cursor cursor = toolkit::ui::Cursor::Default;
    };
    QList<AtBox> atBox;

private:
    void recordBoxes();

    std::unique_ptr<sincronizador::TdfmPrincipal> m_window;
};

} // namespace testsupport

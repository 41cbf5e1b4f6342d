#pragma once

#include "fakehandheld.h"
#include "recording.h"

#include "uPrincipal.h"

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

    // The window is idle: not busy, log hidden and empty, bar stopped and hidden, default cursor.
    void expectIdle();

    QTemporaryDir programDir;
    QTemporaryDir exchangeDir;
    FakeHandheld handheld;
    RecordingMessageBoxes boxes;
    QList<QStringList> logAtBox; // the log's lines as each box came up

private:
    std::unique_ptr<sincronizador::TdfmPrincipal> m_window;
};

} // namespace testsupport

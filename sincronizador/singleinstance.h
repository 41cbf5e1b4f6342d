#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace sincronizador {

// One running instance of the program per user and program file. The first
// instance listens on a local socket named after the program's path; a
// later one finds it there, hands it its command line and is told to end.
// The first instance brings its window to the front when a later one calls;
// the command line it receives is read and passed on in a signal that the
// program does not connect.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &programPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another instance is running and has been handed the command
    // line: this process is to end. False when this process is the first
    // instance (it now listens for later ones).
    bool handOver(const QStringList &arguments);

    // The window a later start brings to the front.
    void setWindow(QWidget *window) { m_window = window; }

    // The socket name for a program file: per user, per program path.
    static QString serverName(const QString &programPath);

signals:
    // A later start called (after the window, if any, was brought to the front).
    void activated();
    // The command line a later start handed over. The program leaves it
    // unanswered: it takes no arguments.
    void commandLineReceived(const QStringList &arguments);

private:
    void onNewConnection();

    QString m_name;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};

} // namespace sincronizador

#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <memory>

#include <unistd.h>

namespace sincronizador {

namespace {

// How long a later start waits for the first instance to take its command line.
constexpr int answerMs = 5000;

bool sendTo(const QString &name, const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(answerMs))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    socket.write(message);
    if (!socket.waitForBytesWritten(answerMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(answerMs);
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString &programPath, QObject *parent)
    : QObject(parent)
    , m_name(serverName(programPath))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &programPath)
{
    const QByteArray hash
        = QCryptographicHash::hash(QDir::cleanPath(QDir(programPath).absolutePath()).toUtf8(), QCryptographicHash::Sha1)
              .toHex()
              .left(16);
    return QStringLiteral("sincronizador-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::handOver(const QStringList &arguments)
{
    // Two starts at the same moment must not both become the first: the
    // look for a running instance and the listen happen under one lock.
    QLockFile lock(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
    lock.tryLock(answerMs);

    if (sendTo(m_name, arguments))
        return true;
    if (!m_server.listen(m_name)) {
        // A socket file left by an instance that died: nobody answers on it.
        QLocalServer::removeServer(m_name);
        m_server.listen(m_name);
    }
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] { *received += socket->readAll(); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            *received += socket->readAll();
            socket->deleteLater();
            QStringList arguments;
            QDataStream in(*received);
            in >> arguments;
            emit commandLineReceived(arguments);
        });
        if (m_window) {
            if (m_window->isMinimized())
                m_window->showNormal();
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        }
        emit activated();
    }
}

} // namespace sincronizador

/*
 * Sets up one throwaway PostgreSQL cluster for the test binary and reports its port, password and
 * folder. The constructor runs start(), which takes these steps in order: find initdb and pg_ctl,
 * choose the user to run them as, create a temporary folder owned by that user, initialise the
 * cluster from a one-use password file, pick a port, start the postmaster, then write the pgpass
 * file. Every step that fails sets m_reason and returns, so running() stays false. m_uid and m_gid
 * tell runAs whether to switch user, and shutdown() stops the cluster through pg_ctl.
 */
#pragma once

// A PostgreSQL server of the tests' own: initdb into a temporary folder and a
// postmaster on 127.0.0.1 at a free port, run as an unprivileged user when
// the tests run as root (the server refuses root). Password authentication
// (SCRAM), with the password only in a libpq password file, as a handheld
// would have it. Where no server can be started, reason() says why.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace blocking {

class PostgresServer
{
public:
    const QString user = "gin";

    // The one server of the test binary, started on first use.
    static PostgresServer &instance()
    {
        // The instance is created on the first call and never deleted, so no destructor runs; only
        // shutdown() stops the server.
        static PostgresServer *server = new PostgresServer;
        return *server;
    }
    // Stops the server (the binary's last step).
    static void shutdown()
    {
        // If nothing has called instance() yet, this call first starts a server and then stops it.
        if (instance().m_running)
            instance().stop();
    }

    bool running() const { return m_running; }
    const QString &reason() const { return m_reason; }
    int port() const { return m_port; }
    const QString &password() const { return m_password; }
    // This is empty when start() gave up before creating the temporary folder.
    QString folder() const { return m_dir ? m_dir->path() : QString(); }
    // A libpq password file holding the server's password.
    QString passwordFile() const { return QDir(folder()).filePath("pgpass"); }

    // Writes a libpq password file for this server with the given password.
    QString writePasswordFile(const QString &name, const QString &password) const
    {
        const QString path = QDir(folder()).filePath(name);
        QFile f(path);
        // Returns an empty path when the file cannot be opened.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(QString("127.0.0.1:%1:*:%2:%3\n").arg(m_port).arg(user, password).toUtf8());
        f.close();
        ::chmod(path.toLocal8Bit().constData(), 0600); // libpq ignores a file others can read
        return path;
    }

private:
    PostgresServer() { start(); }

    QString findTool(const QString &name)
    {
        const QString onPath = QStandardPaths::findExecutable(name);
        if (!onPath.isEmpty())
            return onPath;
        // If the tool is not on PATH, the version folders are tried from the last name in sorted
        // order, so with "15" and "16" present, 16/bin is tried first.
        QDir lib("/usr/lib/postgresql");
        QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
            const QString path = lib.filePath(*it + "/bin/" + name);
            if (QFile::exists(path))
                return path;
        }
        return {};
    }

    // Runs a server tool as the server's user; its output when it fails.
    bool runAs(const QString &program, const QStringList &args, QString *output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(folder());
        // The user is switched only when start() chose another user, which happens when the tests
        // run as root.
        if (m_uid != ::getuid()) {
            const uid_t uid = m_uid;
            const gid_t gid = m_gid;
            p.setChildProcessModifier([uid, gid] {
                // These calls run in the child before exec. Supplementary groups are cleared and
                // the gid is set before setuid, because after setuid the process could no longer
                // change them. Exit code 127 makes the run fail.
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(127);
            });
        }
        p.start(program, args);
        // The wait is at most two minutes. Success needs a normal exit with code 0, and stderr is
        // read together with stdout.
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(p.readAll()).trimmed();
        return ok;
    }

    void start()
    {
        const QString initdb = findTool("initdb");
        m_pgCtl = findTool("pg_ctl");
        if (initdb.isEmpty() || m_pgCtl.isEmpty()) {
            m_reason = "no PostgreSQL server programs (initdb, pg_ctl) on this machine: Debian package postgresql";
            return;
        }
        m_uid = ::getuid();
        m_gid = ::getgid();
        // As root, the server user is postgres, or nobody when there is no postgres user.
        if (m_uid == 0) {
            const passwd *pw = ::getpwnam("postgres");
            if (!pw)
                pw = ::getpwnam("nobody");
            if (!pw) {
                m_reason = "running as root and no unprivileged user (postgres, nobody) to run the server as";
                return;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
        m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath("gin-pg-XXXXXX"));
        if (!m_dir->isValid()) {
            m_reason = "cannot create a temporary folder for the server";
            return;
        }
        const QByteArray dir = folder().toLocal8Bit();
        // The server user must own the folder so that initdb can create data inside it.
        if (::chown(dir.constData(), m_uid, m_gid) != 0) {
            m_reason = "cannot give the temporary folder to the server's user";
            return;
        }
        m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString pwfile = QDir(folder()).filePath("pwfile");
        {
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly)) {
                m_reason = "cannot write the server's password file";
                return;
            }
            f.write(m_password.toUtf8() + "\n");
        }
        if (::chown(pwfile.toLocal8Bit().constData(), m_uid, m_gid) != 0) {
            m_reason = "cannot give the password file to the server's user";
            return;
        }
        QString out;
        const QString data = QDir(folder()).filePath("data");
        if (!runAs(initdb,
                { "-D", data, "-U", user, "--pwfile=" + pwfile, "--auth=scram-sha-256", "-E", "UTF8", "--no-locale",
                    "--no-sync" },
                &out)) {
            // Only the last 400 characters of the output are kept.
            m_reason = "initdb failed: " + out.right(400);
            return;
        }
        // The password is needed only by initdb; afterwards it lives in m_password and in pgpass.
        QFile::remove(pwfile);
        {
            QTcpServer probe;
            // Listening on port 0 lets the system choose a free port, and the probe releases it
            // when the scope ends so the postmaster can bind it.
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                m_reason = "no free port on 127.0.0.1";
                return;
            }
            m_port = probe.serverPort();
        }
        // The Unix socket goes into the temporary folder as well.
        const QString options = QString("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories=%2 "
                                        "-c fsync=off -c max_connections=20")
                                    .arg(m_port)
                                    .arg(folder());
        // -w with -t 60 makes pg_ctl wait up to 60 seconds for the server to accept connections.
        if (!runAs(m_pgCtl,
                { "-D", data, "-l", QDir(folder()).filePath("server.log"), "-w", "-t", "60", "-o", options, "start" },
                &out)) {
            QFile log(QDir(folder()).filePath("server.log"));
            // The server log's tail is preferred over pg_ctl's output, which is used only when the
            // log cannot be opened.
            const QString tail = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).right(400) : out;
            m_reason = "the server did not start: " + tail;
            return;
        }
        m_running = true;
        writePasswordFile("pgpass", m_password);
    }

    void stop()
    {
        // Immediate mode stops the server without waiting for clients that are still connected.
        runAs(m_pgCtl, { "-D", QDir(folder()).filePath("data"), "-m", "immediate", "-w", "stop" }, nullptr);
        m_running = false;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pgCtl;
    QString m_reason;
    QString m_password;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
    bool m_running = false;
};

} // namespace blocking

// One running instance: real processes of the program.
#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using sincronizador::SingleInstance;

namespace {

class InstanciaTest : public ::testing::Test
{
protected:
    InstanciaTest()
    {
        // A program file of its own: its own socket and its own settings file.
        program = dir.filePath(QStringLiteral("sincronizador"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(SINCRONIZADOR_EXE), program));
    }

    ~InstanciaTest() override
    {
        for (QProcess *p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
            delete p;
        }
    }

    QProcess *start(const QStringList &arguments = {})
    {
        auto *p = new QProcess;
        started << p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // True once an instance answers on the program's socket.
    bool listening() const
    {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(program));
        const bool answered = socket.waitForConnected(1000);
        socket.abort();
        return answered;
    }

    bool waitUntilListening(QProcess *first) const
    {
        return QTest::qWaitFor([&] { return first->state() != QProcess::Running || listening(); }, 20000)
            && first->state() == QProcess::Running;
    }

    // Ended by now, or within the wait (a process already gone counts).
    static bool ended(QProcess *p) { return p->state() == QProcess::NotRunning || p->waitForFinished(20000); }

    QTemporaryDir dir;
    QString program;
    QList<QProcess *> started;
};

TEST_F(InstanciaTest, shouldEndASecondStartWithExitCodeZeroWhileTheFirstRuns)
{
    QProcess *first = start();
    ASSERT_TRUE(waitUntilListening(first));
    QProcess *second = start({ QStringLiteral("--qualquer"), QStringLiteral("coisa") });
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    // The second start wrote no settings file and left the first answering.
    EXPECT_TRUE(listening());
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".ini")));
}

// The first instance in this process, the later start a real program: the
// window comes to the front and the command line arrives.
TEST_F(InstanciaTest, shouldBringTheFirstWindowToTheFrontWithTheCommandLine)
{
    SingleInstance first(program);
    ASSERT_FALSE(first.handOver({ program }));
    QWidget window;
    window.hide();
    first.setWindow(&window);
    QSignalSpy activated(&first, &SingleInstance::activated);
    QSignalSpy received(&first, &SingleInstance::commandLineReceived);

    QProcess *second = start({ QStringLiteral("um"), QStringLiteral("dois três") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() > 0; }, 20000));
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_TRUE(window.isVisible());
    const QStringList arguments = received.first().first().toStringList();
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments.mid(1), QStringList({ QStringLiteral("um"), QStringLiteral("dois três") }));
}

// A first instance that was killed leaves its socket behind: the next start
// is a first instance again, not a second one.
TEST_F(InstanciaTest, shouldStartAfreshAfterTheFirstInstanceWasKilled)
{
    QProcess *first = start();
    ASSERT_TRUE(waitUntilListening(first));
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(ended(first));
    EXPECT_FALSE(listening());

    QProcess *again = start();
    ASSERT_TRUE(waitUntilListening(again));
    QProcess *second = start();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(again->state(), QProcess::Running);
}

// Different program files are different programs.
TEST_F(InstanciaTest, shouldNameTheSocketAfterTheProgramsPath)
{
    EXPECT_EQ(SingleInstance::serverName(program), SingleInstance::serverName(program));
    EXPECT_NE(SingleInstance::serverName(program), SingleInstance::serverName(program + QStringLiteral("2")));
}

} // namespace

/*
 * Launches real cat processes and checks both how they are set up and what can be read about them.
 * Launching yields a process object and the write end of its input pipe; the tests end the child
 * by a signal or by closing that pipe, then wait for onExit while the event loop runs. The
 * remaining tests find listening sockets on the loopback and make sure that dangerous process ids
 * are refused. The helpers read /proc directly, so the results aren't merely compared with the
 * code under test.
 */
#include "PemzoPlatform/Process/LinuxChildProcesses.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace pemzo;

namespace {

// Gives the open descriptor numbers as sorted text, which lets them be compared as a list. An
// unreadable folder gives an empty list.
QStringList descriptors(qint32 pid)
{
    QStringList found = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end());
    return found;
}

// Whether the process is blocked reading its standard input.
bool readingItsInput(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    // The file begins with the system call number and its arguments. On x86-64 call 0 is read, and
    // a first argument of 0x0 is descriptor 0.
    return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("0 0x0 ");
}

QString target(qint32 pid, int fd)
{
    char text[256];
    // readlink adds no terminating zero, so the returned length bounds the text. A failed call
    // gives -1 and so an empty string.
    const ssize_t length = ::readlink(QByteArray("/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd)).constData(),
                                      text, sizeof text);
    return length > 0 ? QString::fromLocal8Bit(text, length) : QString();
}

quint64 nowMicroseconds()
{
    // Milliseconds scaled up to microseconds, the unit startTime() is compared in.
    return quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
}

} // namespace

class TestLinuxChildProcesses : public QObject {
    Q_OBJECT

    LinuxChildProcesses m_processes;
    // The full path of cat, which the child also shows as its first argument.
    QString m_cat;

private Q_SLOTS:
    void initTestCase()
    {
        m_cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
        QVERIFY(!m_cat.isEmpty());
    }

    // Nothing of ours but the new pipe and the null device reaches the child,
    // and it can be stopped though we block TERM, as the application does.
    void aChildGetsOnlyItsThreeDescriptors()
    {
        const int leaked = ::open("/dev/zero", O_RDONLY); // without close-on-exec
        // If it had taken a number from 0 to 2, it would be hidden among the child's own three
        // descriptors and prove nothing.
        QVERIFY(leaked > 2);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigset_t before;
        // A child inherits the signal mask across fork and exec. TERM is blocked just around the
        // launch, so a child that kept this mask would not end on terminate() below.
        pthread_sigmask(SIG_BLOCK, &term, &before);
        const quint64 launched = nowMicroseconds();
        ChildProcesses::Launched child = m_processes.launch(m_cat, {});
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::close(leaked);

        const qint32 pid = child.process->pid();
        QVERIFY(child.process->isRunning());
        // This is our end of the pipe, so it must not sit on one of our own standard descriptors.
        QVERIFY(child.input.get() > 2);
        // Counted once the child waits on its input: before that its loader
        // opens and closes libraries. A leaked descriptor stays.
        for (QDeadlineTimer settle(10000); !settle.hasExpired() && !readingItsInput(pid);)
            QThread::msleep(10);
        QVERIFY(readingItsInput(pid));
        QCOMPARE(descriptors(pid), (QStringList{"0", "1", "2"}));
        QVERIFY2(target(pid, 0).startsWith(QStringLiteral("pipe:")), qPrintable(target(pid, 0)));
        QCOMPARE(target(pid, 1), QStringLiteral("/dev/null"));
        QCOMPARE(target(pid, 2), QStringLiteral("/dev/null"));

        // What /proc tells of it.
        QCOMPARE(m_processes.name(pid), std::optional<QString>(QStringLiteral("cat")));
        QCOMPARE(m_processes.owner(pid), std::optional<quint32>(::getuid()));
        // The launch passed no arguments, so the program path is the only entry.
        QCOMPARE(m_processes.arguments(pid).value_or(QList<QByteArray>()), QList<QByteArray>{QFile::encodeName(m_cat)});
        QVERIFY(m_processes.children(::getpid()).contains(pid));
        const std::optional<quint64> started = m_processes.startTime(pid);
        QVERIFY(started);
        // Clock ticks and a boot time in whole seconds: within about a second.
        QVERIFY2(qAbs(qint64(*started) - qint64(launched)) < 1'500'000,
                 qPrintable(QStringLiteral("%1 vs %2").arg(*started).arg(launched)));
        // Asking again must give exactly the same value, although it is worked out from ticks and
        // a boot time.
        QCOMPARE(m_processes.startTime(pid), started);

        int status = -1;
        // The callback writes to a local variable, so the test has to wait for the exit before it
        // returns.
        child.process->onExit = [&status](int ended) { status = ended; };
        child.process->terminate();
        // Death by a signal is reported the way a shell does it: 128 plus 15 for TERM, so 143.
        QTRY_COMPARE(status, 128 + SIGTERM);
        QVERIFY(!child.process->isRunning());
        // Once the exit has been reported, the process must be gone from /proc too.
        QVERIFY(!m_processes.startTime(pid));
    }

    void closingTheInputIsTheChildsEndOfFile()
    {
        ChildProcesses::Launched child = m_processes.launch(m_cat, {});
        int status = -1;
        child.process->onExit = [&status](int ended) { status = ended; };
        // Closing the last write end makes cat read end of file and exit with 0. If the child held
        // a copy of that end itself, it would wait forever.
        child.input.reset();
        QTRY_COMPARE(status, 0);
    }

    void aMissingProgramIsALaunchError()
    {
        try {
            ChildProcesses::Launched child = m_processes.launch(QStringLiteral("/nonexistent/llama-server"), {});
            QFAIL("launched");
        } catch (const ChildProcesses::LaunchError& error) {
            // The reason is kept as an errno value; the description puts the path before the
            // system's own wording, which isn't checked.
            QCOMPARE(error.error, ENOENT);
            QVERIFY(error.description().startsWith(QStringLiteral("/nonexistent/llama-server couldn't be started: ")));
        }
    }

    void listenersOnTheLoopbackAreTheirOwnersSockets()
    {
        QTcpServer loopback;
        QVERIFY(loopback.listen(QHostAddress::LocalHost));
        const QList<quint64> listening = m_processes.loopbackListeners(loopback.serverPort());
        QCOMPARE(listening.size(), 1);
        // The socket's inode number is what links a listening port to a process: it must appear
        // among the sockets this process holds.
        QVERIFY(m_processes.socketInodes(::getpid()).contains(listening.first()));

        QTcpServer everywhere;
        QVERIFY(everywhere.listen(QHostAddress::AnyIPv4));
        // A socket bound to all IPv4 addresses also takes loopback connections, so it counts as a
        // loopback listener.
        QCOMPARE(m_processes.loopbackListeners(everywhere.serverPort()).size(), 1);

        // The port is saved first because a closed server reports port 0.
        const quint16 closed = loopback.serverPort();
        loopback.close();
        QVERIFY(m_processes.loopbackListeners(closed).isEmpty());
    }

    // To kill(), 0 means the caller's own group, -1 every process it may signal, and -5 the group
    // 5. Process 1 is init.
    void neverSignalsAGroupOrInit_data()
    {
        QTest::addColumn<qint32>("pid");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("-5") << -5;
        QTest::newRow("-1") << -1;
    }

    void neverSignalsAGroupOrInit()
    {
        QFETCH(qint32, pid);
        // Signal 0 only asks; it would succeed for our own group.
        QVERIFY(!m_processes.signal(pid, 0));
    }
};

QTEST_GUILESS_MAIN(TestLinuxChildProcesses)
#include "TestLinuxChildProcesses.moc"

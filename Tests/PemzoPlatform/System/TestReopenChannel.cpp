/*
 * Exercises the local socket over which a second start asks the running copy to reopen or to open
 * files. The program has two roles: started with --ask it plays the second start and prints the
 * outcome, otherwise it runs the tests, some of which start it again as a child. Other tests ask
 * from within the same process or write raw bytes to the socket. A temporary folder for each test
 * keeps the sockets apart, and the signals are counted by spies while the event loop runs.
 */
#include "PemzoPlatform/System/ReopenChannel.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

namespace {

// The parent's channel and the child's request must use the same name and folder, since the
// socket's path is made from the two.
const QString name = QStringLiteral("app.pemzo.mac.tests");

// Sends raw bytes to the channel, as a stranger on the same socket might.
void sendRaw(const QString& path, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(bytes);
    // The bytes are pushed out before the disconnect, so the channel gets what was sent and then
    // sees the caller hang up.
    QVERIFY(socket.waitForBytesWritten(5000));
    socket.disconnectFromServer();
}

} // namespace

// The child mode: ask the copy listening in the folder to reopen, or to open
// the paths given, and say whether it answered.
static int askToReopen(const QString& folder, const QStringList& paths)
{
    // An empty list means a plain reopen. The parent learns the result from the printed word, as
    // the exit status is 0 either way.
    const bool asked = paths.isEmpty() ? ReopenChannel::ask(name, folder) : ReopenChannel::askToOpen(name, paths, folder);
    std::printf("%s\n", asked ? "asked" : "nobody");
    std::fflush(stdout);
    return 0;
}

class TestReopenChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartInAnotherProcessReachesTheRunningCopy()
    {
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--ask", folder.path()});
        // QTRY_COMPARE runs the event loop, which the channel needs to take the child's request. A
        // blocking waitForFinished() here would keep this process from serving it.
        QTRY_COMPARE(reopened.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("asked"));
    }

    void secondStartHandsOverItsFiles()
    {
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);
        QSignalSpy opened(&channel, &ReopenChannel::openRequested);
        // The second path holds a line break, which would cut a request made of lines in two; it
        // comes through whole because paths travel as base64.
        const QStringList paths{"/home/ann/Talk one.m4a", "/home/ann/Ünïcode\nline.mp3", "/home/ann/Talks"};
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), QStringList{"--ask", folder.path()} + paths);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toStringList(), paths);
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("asked"));
        // A request with files raises openRequested alone, so a listener isn't told twice about
        // one start.
        QCOMPARE(reopened.size(), 0);
    }

    void onlyWholeOpenRequestsCount_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A request is one "open" line for each path and then "done". For /a.mp3 the line is "open
        // L2EubXAz"; without the closing "done" nothing may be opened.
        const QByteArray path = "open " + QByteArray("/a.mp3").toBase64() + "\n";
        QTest::newRow("no end") << path;
        QTest::newRow("a relative path") << "open " + QByteArray("a.mp3").toBase64() + "\ndone\n";
        QTest::newRow("not base64") << QByteArray("open !!!\ndone\n");
        QTest::newRow("an end alone") << QByteArray("done\n");
        // Mixing the two kinds of request voids both: neither the path nor the reopen may raise a
        // signal.
        QTest::newRow("reopen after a path") << path + "reopen\n";
        // 5000 bytes become 6668 characters of base64, on a single line.
        QTest::newRow("a path too long") << "open " + QByteArray(5000, 'a').toBase64() + "\ndone\n";
    }

    void onlyWholeOpenRequestsCount()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);
        QSignalSpy opened(&channel, &ReopenChannel::openRequested);
        sendRaw(channel.socketPath(), bytes);
        // A whole request after it still gets through, and only it.
        QVERIFY(ReopenChannel::askToOpen(name, {"/b.mp3"}, folder.path()));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toStringList(), QStringList{"/b.mp3"});
        // The further wait gives a wrongly accepted raw request time to raise its signal; without
        // it the counts could be read too early.
        QTest::qWait(20);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(reopened.size(), 0);
    }

    void nobodyListening()
    {
        QTemporaryDir folder;
        // No file lies at the socket's path here, so the request has to report failure rather than
        // wait for a listener.
        QVERIFY(!ReopenChannel::ask(name, folder.path(), 500));
    }

    void socketOfACopyThatDiedIsTakenOver()
    {
        QTemporaryDir folder;
        const QString path = ReopenChannel::socketPath(name, folder.path());
        // A plain file stands in for the leftover socket. A local socket can't be bound to a path
        // that already exists, so listen() must clear it first.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);
        QVERIFY(ReopenChannel::ask(name, folder.path()));
        QTRY_COMPARE(reopened.size(), 1);
    }

    void onlyTheOneWordReopens_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another word") << QByteArray("quit\n");
        // The sender hangs up right after the word, so only the missing line break sets this apart
        // from a real request.
        QTest::newRow("no line end") << QByteArray("reopen");
        QTest::newRow("a longer line") << QByteArray("reopen now please\n");
        QTest::newRow("noise") << QByteArray(4096, 'x');
    }

    void onlyTheOneWordReopens()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);
        sendRaw(channel.socketPath(), bytes);
        // A real request after the noise still gets through.
        QVERIFY(ReopenChannel::ask(name, folder.path()));
        QTRY_COMPARE(reopened.size(), 1);
        // Leaves time for a second signal, which would mean that the noise had counted as a
        // request too.
        QTest::qWait(20);
        QCOMPARE(reopened.size(), 1);
    }

    void callerThatNeverEndsItsLineIsLetGo()
    {
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        QLocalSocket socket;
        socket.connectToServer(channel.socketPath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("reop");
        QVERIFY(socket.waitForBytesWritten(5000));
        // The test keeps its own end open, so the state can only change once the channel drops the
        // half-written line's caller. The wait runs the event loop for both ends.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
    }

    void socketIsTheUsersOnly()
    {
        QTemporaryDir folder;
        ReopenChannel channel(name, folder.path());
        QVERIFY(channel.listen());
        const QFile::Permissions permissions = QFile::permissions(channel.socketPath());
        // Any read or write bit for group or others fails the test; the owner's own bits aren't
        // looked at.
        QVERIFY(!(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--ask") {
        // The arguments are --ask, the folder, then the paths from index 3 on. With none given the
        // list stays empty, which askToReopen() takes as a plain reopen.
        QStringList paths;
        for (int i = 3; i < argc; ++i)
            paths.append(QString::fromUtf8(argv[i]));
        return askToReopen(QString::fromLocal8Bit(argv[2]), paths);
    }
    TestReopenChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestReopenChannel.moc"

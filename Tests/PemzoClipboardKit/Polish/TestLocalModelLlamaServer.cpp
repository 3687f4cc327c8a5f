// The local model with the real llama-server, as the build places it beside
// the program, over the generated tiny model (Support/LlamaAssets.h).
#include "PemzoClipboardKit/Polish/LocalModel.h"

#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoPlatform/Process/ChildProcesses.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "LocalModelStates.h"
#include "Support/ChildProgram.h"
#include "Support/FakeClock.h"
#include "Support/LlamaAssets.h"
#include "Support/ModelFileServer.h"
#include "Support/ProcessAlive.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pemzo;
using pemzo::test::ChildProgram;
using pemzo::test::FakeClock;
using pemzo::test::ModelFileServer;
using pemzo::test::runTask;
using pemzo::test::stateText;
using pemzo::test::waitUntil;
using Problem = AudioFileReader::Problem;
namespace LlamaAssets = pemzo::test::LlamaAssets;

namespace {

// The tiny model is fastest on one thread; the server's default of one per
// core spins them against each other on a busy machine, a hundred times slower.
void oneThreadPerServer()
{
    // The setting reaches a server through the environment it inherits, so this has to run before
    // the first start: initTestCase calls it for the tests, main for the child program.
    qputenv("LLAMA_ARG_THREADS", "1");
}

// Lower-case hex digest of the file's bytes, or an empty string if the file can't be opened or
// read to its end.
QString sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// A missing file and an empty one both give empty bytes, so callers that need content check for
// it. It also serves for /proc entries, which readAll reads to the end whatever size they report.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, because freshFolder only names one. True only if every byte was
// accepted; the file is closed on return, so the caller can read it back at once.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The tiny model as the recommended entry: its digest and size, downloaded from `url`.
LocalLLM tinyEntry(const QUrl& url = {})
{
    LocalLLM entry = LocalLLM::recommended();
    entry.url = url;
    // Size and digest come from the model file itself, so the entry matches whatever model was
    // generated. The fields not set here stay as the recommended entry has them.
    entry.bytes = QFileInfo(LlamaAssets::model()).size();
    entry.sha256 = sha256Of(LlamaAssets::model());
    return entry;
}

// A verified model file in the folder, as a finished download leaves it.
bool placeModel(const QString& folder)
{
    const QString target = QDir(folder).filePath(LocalModel::modelFile(tinyEntry()));
    if (!writeFile(target, readFile(LlamaAssets::model())))
        return false;
    // The stamp is written through LocalModel itself, so the test needn't know its format. The
    // model file is put in place first, and a failed write leaves no stamp.
    LocalModel(tinyEntry(), folder).writeStamp();
    return true;
}

// Asks GET /health on the port as fast as it can from its own thread, from
// before the server listens until it answers 200; keeps each change of status.
class HealthProbe {
public:
    explicit HealthProbe(quint16 port)
        : m_thread([this, port] { run(port); })
    {
    }
    ~HealthProbe()
    {
        // The thread looks at the flag between attempts, so join waits for the attempt under way.
        m_stop = true;
        m_thread.join();
    }

    QList<int> statuses()
    {
        // Gives out a copy made under the lock, because the thread may be appending at the same
        // moment.
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_statuses;
    }

private:
    void run(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        static const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        while (!m_stop) {
            // Each attempt needs a new socket, since a refused or closed one can't be used again.
            // SOCK_CLOEXEC keeps it out of the server, which the main thread may be starting right
            // now.
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int status = 0;
            if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                && ::send(socket, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)) {
                char head[64] = {};
                qsizetype got = 0;
                ssize_t read = 0;
                // One recv may bring only part of the status line, so it reads on until it has 12
                // bytes: "HTTP/1.1 " takes 9 and the status the 3 after it. If the connection ends
                // sooner, status stays 0.
                while (got < 12 && (read = ::recv(socket, head + got, sizeof head - 1 - got, 0)) > 0)
                    got += read;
                // "HTTP/1.1 503 ..."
                if (got >= 12)
                    status = QByteArray(head + 9, 3).toInt();
            }
            ::close(socket);
            // 0 means no answer, as while nothing listens yet, and isn't kept. Repeats are dropped
            // too: 0, 0, 503, 503, 200 is kept as 503, 200.
            if (status > 0) {
                const std::lock_guard<std::mutex> lock(m_lock);
                if (m_statuses.isEmpty() || m_statuses.last() != status)
                    m_statuses.append(status);
                if (status == 200)
                    return;
            }
            // The pause is short so that a brief loading phase isn't missed between two attempts.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    QList<int> m_statuses;
    // Declared last because members are built in this order: the thread starts running at once and
    // uses the flag, the lock and the list above.
    std::thread m_thread;
};

// In the child program: owns a model in the folder, starts its server and
// says the guard's and the server's pids, then lives until it is killed.
int runChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LocalModel::serverOverride = LlamaAssets::server();
    // The arguments are the program, "--child", "own-model" and the folder, so the folder is
    // number 3.
    LocalModel model(LocalLLM::recommended(), app.arguments().value(3));
    // Connected before endpoint() is called, so no change is missed. The line reads "running
    // <guard> <server>", with 0 for a pid that isn't known; runAndKillAProgram takes it apart by
    // position.
    QObject::connect(&model, &LocalModel::stateChanged, [&] {
        if (model.state().type == LocalModel::State::Case::running)
            test::say("running " + QByteArray::number(model.processID().value_or(0)) + ' '
                      + QByteArray::number(model.serverProcessID().value_or(0)));
        else if (model.state().type == LocalModel::State::Case::failed)
            test::say("failed");
    });
    // Nobody awaits the url here. The start goes on in the event loop below, and its outcome is
    // told through stateChanged.
    QCoro::Task<QUrl> starting = model.endpoint();
    return app.exec();
}

} // namespace

// Runs LocalModel against real server processes while its timers follow a fake clock. Each test
// works in a fresh folder, so the record, key and stamp of one start can't reach another test.
// Anything a process does by itself, such as ending, is waited for in real time with a limit,
// since the fake clock has no hold on it.
class TestLocalModelLlamaServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    // The model holds pointers to the clock and the problem log, and its callback appends to
    // states. It is therefore declared last, so that it is destroyed first. The callback captures
    // this, so a Rig has to stay where it was built.
    struct Rig {
        FakeClock clock;
        ProblemLog problems{20};
        QStringList states;
        std::unique_ptr<LocalModel> model;

        Rig(const LocalLLM& entry, const QString& folder, std::function<quint16()> port = {})
        {
            LocalModel::Services services;
            services.scheduler = &clock;
            services.problems = &problems;
            // Only the test that probes the port passes a function, because it must know the port
            // before the start. The others leave it empty and take the port from the model.
            services.freePort = std::move(port);
            model = std::make_unique<LocalModel>(entry, folder, services);
            // Set after construction, so states holds only what changes later: a start over a
            // placed model lists "starting" first, not "ready".
            model->onChange = [this] { states.append(stateText(model->state())); };
        }

        // The test:: is needed, as the bare name would find this member again.
        bool finishDownload() { return test::finishDownload(*model, clock); }
    };

    // Only names the folder, "LLM-1" for the first; it doesn't create it.
    QString freshFolder() { return m_dir.filePath(QStringLiteral("LLM-%1").arg(++m_folders)); }

    // The folder's model server run by a child program, then killed with
    // SIGKILL; the pids of its guard and server.
    std::pair<qint32, qint32> runAndKillAProgram(const QString& folder)
    {
        ChildProgram child({QStringLiteral("own-model"), folder});
        if (!child.waitForPrefix("running ", 60000))
            return {0, 0};
        // "running 120 121" splits into three parts, the pids being parts 1 and 2. A missing part
        // reads as 0.
        const QList<QByteArray> pids = child.last("running ")->split(' ');
        const qint32 guard = pids.value(1).toInt();
        const qint32 server = pids.value(2).toInt();
        // Both must be seen alive before the kill, or finding them gone later would prove nothing.
        // A pair of zeros tells the caller that the setup failed.
        if (!test::processAlive(guard) || !test::processAlive(server))
            return {0, 0};
        ::kill(qint32(child.pid()), SIGKILL);
        // SIGKILL has only been sent at this point; the caller waits for the processes to end.
        return {guard, server};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString missing = LlamaAssets::missing();
        // A skip in initTestCase skips every test of the class.
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        oneThreadPerServer();
        LocalModel::serverOverride = LlamaAssets::server();
        QVERIFY(!LlamaAssets::answer().isEmpty());
    }

    // The override is static and would outlive this object.
    void cleanupTestCase() { LocalModel::serverOverride.reset(); }

    void startsUnderTheGuardPolishesAndStopsWhenIdle()
    {
        const QString folder = freshFolder();
        QVERIFY(placeModel(folder));
        // Chosen up front so that the probe can ask before the server listens.
        const quint16 port = LocalModel::freePort();
        Rig rig(tinyEntry(), folder, [port] { return port; });
        LocalModel& model = *rig.model;
        model.setIdleMinutes(1);

        // Built in place because a probe, with its lock and atomic flag, can't be copied or moved.
        // The optional lets the test end it early.
        std::optional<HealthProbe> probe(std::in_place, port);
        const QUrl url = runTask(model.endpoint());
        QCOMPARE(url, QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(port)));
        QCOMPARE(rig.states, (QStringList{"starting", "running"}));
        // Loading, then ready.
        QTRY_VERIFY_WITH_TIMEOUT(probe->statuses().contains(200), 10000);
        // Both are required, in this order: the port must have answered 503 while the model
        // loaded, not merely 200 in the end.
        QCOMPARE(probe->statuses(), (QList<int>{503, 200}));
        probe.reset();

        // The server itself runs under the guard, with nothing of ours but the null device.
        const qint32 guard = *model.processID();
        // processID() names the guard, serverProcessID() the llama-server below it.
        const std::optional<qint32> server = model.serverProcessID();
        QVERIFY(server && *server != guard);
        QCOMPARE(ChildProcesses::system().name(*server), std::optional<QString>(QStringLiteral("llama-server")));
        for (const int fd : {0, 1, 2})
            QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(*server).arg(fd)), QStringLiteral("/dev/null"));

        // A polish in a polishing mode goes to it and comes back.
        test::SyncEngineRig sync(test::SyncEngineRig::EditionKind::personal);
        sync.make();
        MemoryKeychain keychain;
        QNetworkAccessManager session;
        // A loopback address for which this test starts no server, so the polish has to be
        // answered by the local model.
        GroqClient groq(QUrl(QStringLiteral("http://127.0.0.1:9/")), &session, sync.clock, sync.clock);
        AIController ai(*sync.engine, sync.defaults, sync.directory,
                        GroqKeyStore(QStringLiteral("pemzo-test"), GroqKeyStore::defaultAccount, keychain), groq,
                        QStringLiteral("pemzo-test"), AIController::Services{&sync.clock, &sync.clock, &keychain, &session});
        AIPolisher polisher(ai, model, sync.defaults, AIPolisher::Services{nullptr, nullptr, &session, &rig.problems});
        DictationMode mode = DictationMode::message();
        mode.engine = PolishEngine::local;
        const QString answer = LlamaAssets::answer();
        // The same text goes in and is expected back, so the text alone wouldn't show that a model
        // was asked. The name in outcome.by does, and the unchanged guard pid shows that the
        // running server was used.
        const Polisher::Outcome outcome = runTask(
            polisher.run(answer, mode, TextTarget::Context{}, {}, Polisher::Waits::rewrite(), false));
        QCOMPARE(outcome.note, std::optional<QString>());
        QCOMPARE(outcome.text, std::optional<QString>(answer));
        QCOMPARE(outcome.by, std::optional<QString>(QStringLiteral("This computer · Gemma 4 E4B")));
        QCOMPARE(model.processID(), std::optional<qint32>(guard));

        // A minute without a call ends both.
        QVERIFY(QFileInfo::exists(QDir(folder).filePath("server.pid")));
        // 61 seconds on the fake clock pass the one idle minute set above without a real wait.
        rig.clock.advance(61);
        QVERIFY(!model.isRunning());
        QCOMPARE(rig.states, (QStringList{"starting", "running", "ready"}));
        // The model counts as stopped at once, but the real processes need time to end.
        QVERIFY(waitUntil([&] { return !test::processAlive(guard) && !test::processAlive(*server); }, 12000));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath("server.pid")));
        QVERIFY(rig.problems.recent().isEmpty());
    }

    // Any local user reaches the port; only the key of this start gets an
    // answer, and the key is in no process's arguments.
    void onlyTheKeyGetsAnAnswer()
    {
        const QString folder = freshFolder();
        QVERIFY(placeModel(folder));
        Rig rig(tinyEntry(), folder);
        LocalModel& model = *rig.model;
        const QUrl url = runTask(model.endpoint());
        const QString key = model.apiKey();
        // A stop clears the key, so it is read while the server runs.
        QCOMPARE(key.size(), 64);

        QNetworkAccessManager session;
        // Gives the HTTP status, or 0 if no answer came within the 20 seconds, which matches none
        // of the expected values. One token is enough, as only the status counts.
        const auto statusOf = [&](const std::optional<QByteArray>& authorization) {
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            if (authorization)
                request.setRawHeader("Authorization", *authorization);
            const QByteArray body = R"({"messages":[{"role":"user","content":"Hi"}],"max_tokens":1})";
            QNetworkReply* reply = session.post(request, body);
            waitUntil([reply] { return reply->isFinished(); }, 20000);
            reply->deleteLater();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QCOMPARE(statusOf(std::nullopt), 401);
        // A well-formed header with the wrong key, to show that the key is compared and not just
        // the header's presence.
        QCOMPARE(statusOf(QByteArray("Bearer local")), 401);
        QCOMPARE(statusOf("Bearer " + key.toLatin1()), 200);

        // The server read it from an owner-only file; no argument list holds it.
        const QString keyFile = QDir(folder).filePath(LocalModel::keyFileName);
        // Qt also reports the current user's own rights, which are masked out. Mode 0600 reads as
        // 0x6600 and becomes 0x6000, the owner's read and write; any group or other right would
        // remain and fail the comparison.
        QCOMPARE(QFile::permissions(keyFile) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(readFile(keyFile).trimmed(), key.toLatin1());
        const qint32 guard = *model.processID();
        QList<qint32> processes{guard};
        processes += ChildProcesses::system().children(guard);
        QCOMPARE(processes.size(), 3); // the guard, the server and the watcher
        for (const qint32 pid : processes) {
            const QByteArray cmdline = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // A process that has gone would give an empty list, which can't contain the key and
            // would pass unnoticed.
            QVERIFY(!cmdline.isEmpty());
            QVERIFY2(!cmdline.contains(key.toLatin1()), qPrintable(QString::number(pid)));
        }

        // The next start has a key of its own, and the old one is gone with its server.
        model.stop();
        QVERIFY(!QFileInfo::exists(keyFile));
        QVERIFY(model.apiKey().isEmpty());
        runTask(model.endpoint());
        // Both halves are needed, since an empty key would also differ from the old one.
        QVERIFY(!model.apiKey().isEmpty() && model.apiKey() != key);
        model.stop();
    }

    // A program killed outright takes its guard and server with it; the next
    // start finds a record that isn't its own and starts a server of its own.
    void aKilledProgramLeavesNothingToAdopt_data()
    {
        QTest::addColumn<bool>("foreignRecord");
        QTest::newRow("the killed program's record") << false;
        QTest::newRow("a record naming a server it didn't start") << true;
    }

    void aKilledProgramLeavesNothingToAdopt()
    {
        QFETCH(bool, foreignRecord);
        const QString folder = freshFolder();
        QVERIFY(placeModel(folder));
        const auto [guard, server] = runAndKillAProgram(folder);
        // Zeros mean that the child never got its server running.
        QVERIFY(guard > 0 && server > 0);
        QVERIFY2(waitUntil([&] { return !test::processAlive(guard) && !test::processAlive(server); }, 12000),
                 "the guard or the server outlived the program");
        const QString record = QDir(folder).filePath("server.pid");
        // A killed program can't clean up, so its record must still be there; the rest of the test
        // relies on it.
        QVERIFY(QFileInfo::exists(record));

        // Another server on this computer, in this folder's record.
        QProcess foreign;
        if (foreignRecord) {
            foreign.setStandardOutputFile(QProcess::nullDevice());
            foreign.setStandardErrorFile(QProcess::nullDevice());
            foreign.start(LlamaAssets::server(), {"-m", LlamaAssets::model(), "--host", "127.0.0.1", "--port",
                                                  QString::number(LocalModel::freePort()), "--no-webui"});
            QVERIFY(foreign.waitForStarted());
            const qint32 pid = qint32(foreign.processId());
            // The record holds a pid and its start time, which together name one process even if
            // the pid is used again. Waiting for the start time makes this record true of a living
            // server.
            QVERIFY(waitUntil([pid] { return ChildProcesses::system().startTime(pid).has_value(); }, 5000));
            QVERIFY(writeFile(record, QByteArray::number(pid) + ' '
                                          + QByteArray::number(*ChildProcesses::system().startTime(pid))));
        }

        Rig rig(tinyEntry(), folder);
        // Building the model is enough to drop the record, before any start.
        QVERIFY(!QFileInfo::exists(record));
        // "ready", not "running": the model didn't take over the server named in the record.
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("ready"));
        runTask(rig.model->endpoint());
        const qint32 nextGuard = *rig.model->processID();
        const std::optional<qint32> nextServer = rig.model->serverProcessID();
        QVERIFY(nextServer);
        QVERIFY(nextGuard != guard && *nextServer != server);
        QVERIFY(ChildProcesses::system().children(nextGuard).contains(*nextServer));
        if (foreignRecord) {
            QVERIFY(*nextServer != qint32(foreign.processId()));
            // Dropping the record must not end a server that the model didn't start, so the test
            // has to end it itself.
            QVERIFY(test::processAlive(qint32(foreign.processId())));
            foreign.kill();
            foreign.waitForFinished();
        }
        rig.model->stop();
        QVERIFY(waitUntil([&] { return !test::processAlive(*nextServer); }, 12000));
    }

    void aDownloadIsVerifiedBeforeItStarts_data()
    {
        QTest::addColumn<bool>("flipped");
        QTest::newRow("the published bytes") << false;
        QTest::newRow("one wrong byte") << true;
    }

    void aDownloadIsVerifiedBeforeItStarts()
    {
        QFETCH(bool, flipped);
        const QString served = freshFolder();
        QByteArray bytes = readFile(LlamaAssets::model());
        // Flipping one bit in the middle leaves the size as it was, so only the digest can tell
        // the files apart.
        if (flipped)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        QVERIFY(writeFile(QDir(served).filePath("tiny.gguf"), bytes));
        ModelFileServer files(served);
        QVERIFY(files.start());

        const QString folder = freshFolder();
        // The entry's digest is that of the original model, not of the bytes served, which is why
        // the flipped row must fail.
        Rig rig(tinyEntry(files.url(QStringLiteral("tiny.gguf"))), folder);
        LocalModel& model = *rig.model;
        model.download();
        QVERIFY(rig.finishDownload());
        // The partial file has to be gone either way, whether it became the model or was rejected.
        QVERIFY(!QFileInfo::exists(model.partPath()));
        if (flipped) {
            QCOMPARE(stateText(model.state()),
                     QStringLiteral("failed: Couldn't download it: The file couldn't be read (the download didn't "
                                    "check out; try again)."));
            QVERIFY(!QFileInfo::exists(model.modelPath()));
            QVERIFY(!model.isAvailable());
            // endpoint() reports the refusal by throwing, and runTask passes it on to here.
            try {
                runTask(model.endpoint());
                QFAIL("a server started over a file that didn't check out");
            } catch (const Problem& problem) {
                QCOMPARE(problem.description(),
                         QStringLiteral("The file couldn't be read (this computer's model isn't downloaded)."));
            }
            QVERIFY(!model.processID());
            // Not even a short-lived start is allowed, so the whole list of states is searched,
            // not just the last one.
            QVERIFY(!rig.states.contains(QStringLiteral("starting")));
            return;
        }
        QCOMPARE(stateText(model.state()), QStringLiteral("ready"));
        QCOMPARE(readFile(model.modelPath()), bytes);
        QVERIFY(model.isAvailable());
        const QUrl url = runTask(model.endpoint());
        QCOMPARE(url.port(), int(model.port()));
        QCOMPARE(stateText(model.state()), QStringLiteral("running"));
        // Read before stop(), while the model still has a server to name.
        const std::optional<qint32> server = model.serverProcessID();
        QVERIFY(server);
        model.stop();
        QVERIFY(waitUntil([&] { return !test::processAlive(*server); }, 12000));
    }
};

int main(int argc, char** argv)
{
    // The program also serves as its own child. This is settled before the application object is
    // made, because runChild makes its own and a process may have only one.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        oneThreadPerServer();
        return runChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestLocalModelLlamaServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestLocalModelLlamaServer.moc"

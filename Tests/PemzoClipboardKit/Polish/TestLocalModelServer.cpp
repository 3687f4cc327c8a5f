// The local model's server with real processes: the guard under /bin/sh and
// the server's stand-in, tests/Support/tools/llm-server-main.cpp.
#include "PemzoClipboardKit/Polish/LocalModel.h"

#include "PemzoPlatform/Process/ChildProcesses.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "Support/ChatTestServer.h"
#include "Support/ChildProgram.h"
#include "LocalModelStates.h"
#include "Support/FakeClock.h"
#include "Support/LocalServerStandIn.h"
#include "Support/LogCapture.h"
#include "Support/ProcessAlive.h"
#include "Support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroNetworkReply>

#include <csignal>

#include <unistd.h>

using namespace pemzo;
using pemzo::test::ChatTestServer;
using pemzo::test::ChildProgram;
using pemzo::test::FakeClock;
using pemzo::test::stateText;
using pemzo::test::LocalServerStandIn;
using pemzo::test::LogCapture;
using pemzo::test::runTask;
using pemzo::test::waitUntil;
using State = LocalModel::State;
using Problem = AudioFileReader::Problem;
using Script = LocalServerStandIn::Script;

Q_DECLARE_METATYPE(Script)

namespace {

// Lists the descriptors a process holds, read from /proc. Devices such as /dev/null count as
// system files to QDir, so the System filter is what makes them appear. The sort is by text, which
// puts "10" before "2", and a process that is gone gives an empty list.
QStringList descriptors(qint32 pid)
{
    QStringList found = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end());
    return found;
}

// Gives an empty string when the process or the descriptor is gone, so comparing the result with a
// path fails instead of passing by accident.
QString descriptorTarget(qint32 pid, int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
}

// What an endpoint() call ended with: the URL, or what it threw.
struct Outcome {
    // Stays empty unless the call returned, so an outcome with neither URL nor error is one still
    // under way.
    std::optional<QUrl> url;
    QString error;
    // The flag that tests poll. It is set last, after the URL or the error is in place.
    bool done = false;
};

// Turns a call that may throw into an Outcome that can be polled. A QCoro task runs at once up to
// its first suspension, so the model may already be starting when this returns. Both references
// are used after a suspension, so the model and the outcome must outlive the task.
QCoro::Task<> call(LocalModel& model, Outcome& into)
{
    try {
        QCoro::Task<QUrl> asking = model.endpoint();
        into.url = co_await asking;
    } catch (const Problem& problem) {
        into.error = problem.description();
    } catch (const OfflineTranscriber::Cancelled&) {
        into.error = QStringLiteral("cancelled");
    } catch (const std::exception& other) {
        into.error = QString::fromUtf8(other.what());
    }
    // Placed after the try block so that success and each caught failure both reach it; otherwise
    // a failed start would keep its test waiting for the whole timeout.
    into.done = true;
}

// The text of the thrown problem, which wraps the reason in a sentence about a file. The model's
// state words it differently: "This computer's model didn't start."
const QString didNotStart = QStringLiteral("The file couldn't be read (this computer's model didn't start).");

// In the child program: owns a model in the folder, starts its server and
// says the server's pid, then lives until it is killed.
int runChild(int argc, char** argv)
{
    // The arguments are the program, "--child", the child's name and the folder, so the folder is
    // at index 3. The override is set again here because a static set in the parent process
    // doesn't exist in this one.
    QCoreApplication app(argc, argv);
    LocalModel::serverOverride = LocalServerStandIn::program();
    LocalModel model(LocalLLM::recommended(), app.arguments().value(3));
    Outcome outcome;
    QCoro::Task<> running = call(model, outcome);
    // Connected after the call has begun, so the starting state may already have passed. That does
    // no harm, as the handler reacts only to running and failed.
    QObject::connect(&model, &LocalModel::stateChanged, [&] {
        // The parent reads the pid from the text after "running ", as in "running 4321", so this
        // wording and the parent's parsing must change together.
        if (model.state().type == State::Case::running)
            test::say("running " + QByteArray::number(model.serverProcessID().value_or(0)));
        else if (model.state().type == State::Case::failed)
            test::say("failed");
    });
    // Nothing here quits the loop. The parent kills the process, so the model's destructor gets no
    // chance to stop the server.
    return app.exec();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls cleanup() after each
// test function and each data row. A Rig is local to its test, so its model is already destroyed
// when cleanup() looks for surviving processes.
class TestLocalModelServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Parent of the model folders. Its name holds a space, both kinds of quote and two command
    // substitutions, so each path handed to the guard tests the quoting.
    QString m_hostile;
    // An empty directory the processes inherit as their working directory. A substitution that did
    // run would leave its file here.
    QString m_cwd;
    QString m_oldCwd;
    int m_runs = 0;
    QList<qint32> m_started; // stand-in pids of the test, to see gone

    // What one test needs around a model. The clock and the problem log are declared before the
    // model and so are destroyed after it, which matters because the services hand it their
    // addresses. The change callback keeps the Rig's own address too, so a Rig must stay where it
    // was made; rig() holds it by pointer.
    struct Rig {
        FakeClock clock;
        ProblemLog problems{20};
        QString folder;
        std::unique_ptr<LocalServerStandIn> standIn;
        std::unique_ptr<LocalModel> model;
        QStringList states;

        LocalModel::Services services(double startLimit, std::function<quint16()> port)
        {
            LocalModel::Services chosen;
            chosen.scheduler = &clock;
            chosen.problems = &problems;
            chosen.startLimit = startLimit;
            chosen.freePort = std::move(port);
            return chosen;
        }

        // The callback is attached after construction, so the recorded states leave out anything
        // the constructor did and begin with the first "starting".
        void open(LocalModel::Services chosen)
        {
            model = std::make_unique<LocalModel>(LocalLLM::recommended(), folder, std::move(chosen));
            model->onChange = [this] { states.append(stateText(model->state())); };
        }

        QList<qint32> standInPids() const
        {
            QList<qint32> pids;
            for (const QJsonObject& start : standIn->events(QStringLiteral("start")))
                pids.append(start.value(QLatin1String("pid")).toInt());
            return pids;
        }
    };

    // A model folder inside the hostile one, with a verified model file, and
    // the stand-in scripted.
    std::unique_ptr<Rig> rig(const Script& script = {}, double startLimit = 60, std::function<quint16()> port = {})
    {
        // The model file and its stamp are put in place before the LocalModel is made, so the
        // model finds them on opening. The first rig gets the folder LLM-1 and the log
        // server-1.log.
        auto made = std::make_unique<Rig>();
        const int run = ++m_runs;
        made->folder = QDir(m_hostile).filePath(QStringLiteral("LLM-%1").arg(run));
        made->standIn = std::make_unique<LocalServerStandIn>(m_dir.filePath(QStringLiteral("server-%1.log").arg(run)), script);
        placeModel(made->folder);
        made->open(made->services(startLimit, std::move(port)));
        return made;
    }

    // Makes a folder look like a finished download: the file under the name the model expects,
    // then the stamp, written through a short-lived LocalModel. A QVERIFY that fails here leaves
    // only this helper; the calling test goes on with the failure recorded.
    static void placeModel(const QString& folder)
    {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(LocalModel::modelFile(LocalLLM::recommended())));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a model for the stand-in");
        // Closing flushes the buffered bytes, so the file is complete before the stamp is written.
        file.close();
        LocalModel(LocalLLM::recommended(), folder).writeStamp();
    }

    // Called as soon as a start is logged and ahead of most checks. A failing check returns from
    // the test at once, and cleanup() waits only for pids noted by then.
    void remember(const Rig& made) { m_started += made.standInPids(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo(LocalServerStandIn::program()).isExecutable(), qPrintable(LocalServerStandIn::program()));
        // A folder name that would run a command if the guard expanded it unquoted.
        m_hostile = m_dir.filePath(QStringLiteral("a b'$(touch x)\"`touch y`"));
        m_cwd = m_dir.filePath(QStringLiteral("cwd"));
        QVERIFY(QDir().mkpath(m_hostile));
        QVERIFY(QDir().mkpath(m_cwd));
        m_oldCwd = QDir::currentPath();
        // Set before any guard is started, because a process takes its working directory from its
        // parent.
        QDir::setCurrent(m_cwd);
        LocalModel::serverOverride = LocalServerStandIn::program();
    }

    void cleanupTestCase()
    {
        LocalModel::serverOverride.reset();
        // Leaves the temporary directory before m_dir removes it.
        QDir::setCurrent(m_oldCwd);
    }

    // No test leaves a server behind for the next.
    void cleanup()
    {
        // The list is emptied before the waiting begins. A failed check returns from here early,
        // and pids left in the list would then fail the tests after it as well.
        for (const qint32 pid : std::exchange(m_started, {}))
            QVERIFY2(waitUntil([pid] { return !test::processAlive(pid); }, 12000), "a server outlived its test");
    }

    // Follows one ordinary run from start to stop: the command line, the descriptors, the process
    // tree, the requests and the pid record.
    void startsTheTablesCommandWithOnlyTheStandardDescriptors()
    {
        auto made = rig();
        LocalModel& model = *made->model;
        const QUrl url = runTask(model.endpoint());
        remember(*made);
        QCOMPARE(url, QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(model.port())));
        QCOMPARE(made->states, (QStringList{"starting", "running"}));
        QVERIFY(model.isRunning());

        const QList<QJsonObject> starts = made->standIn->events(QStringLiteral("start"));
        QCOMPARE(starts.size(), 1);
        const QStringList expected =
            LocalModel::command(LocalServerStandIn::program(), model.modelPath(), model.port(), model.keyFilePath());
        // The expected command leaves out /bin/sh itself. Its first four entries don't appear
        // among the server's arguments, which are the remaining 15 of the 19.
        QCOMPARE(expected.size(), 19);
        QCOMPARE(starts[0].value("args").toVariant().toStringList(), expected.mid(4));
        const qint32 guard = *model.processID();
        QList<QByteArray> guardArguments = *ChildProcesses::system().arguments(guard);
        QStringList decoded;
        for (const QByteArray& argument : guardArguments)
            decoded.append(QString::fromLocal8Bit(argument));
        // Read back from the running process, so this compares what the guard really received: 20
        // entries with /bin/sh in front, the folder name unchanged among them.
        QCOMPARE(decoded, QStringList{"/bin/sh"} + expected);
        // The hostile folder name was passed along and ran nothing.
        QVERIFY(QFileInfo::exists(model.modelPath()));
        QVERIFY(QDir(m_cwd).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(m_hostile).filePath("x")));

        // Only 0-2, all from the null device, reach the server; the guard
        // keeps no more, and no descriptor on our pipe.
        const QJsonObject fds = starts[0].value("fds").toObject();
        QCOMPARE(fds.keys(), (QStringList{"0", "1", "2"}));
        for (const QString& fd : fds.keys())
            QCOMPARE(fds.value(fd).toString(), QStringLiteral("/dev/null"));
        QCOMPARE(descriptors(guard), (QStringList{"0", "1", "2"}));
        QCOMPARE(descriptorTarget(guard, 0), QStringLiteral("/dev/null"));

        // The server's pid is the stand-in's, not the guard's nor its helpers'.
        QCOMPARE(model.serverProcessID(), std::optional<qint32>(starts[0].value("pid").toInt()));
        QCOMPARE(ChildProcesses::system().children(guard).size(), 2); // the server and the watcher

        // Health until 200, then the warm request.
        QTRY_COMPARE(made->standIn->events("request").size(), 3);
        // Read once the log holds three requests, since the warm request may arrive after
        // endpoint() has returned. Two health entries mean that the first answer didn't end the
        // wait.
        const QList<QJsonObject> requests = made->standIn->events("request");
        QCOMPARE(requests[0].value("path").toString(), QStringLiteral("/health"));
        QCOMPARE(requests[1].value("path").toString(), QStringLiteral("/health"));
        QCOMPARE(requests[2].value("path").toString(), QStringLiteral("/v1/chat/completions"));
        const QJsonObject warm = QJsonDocument::fromJson(requests[2].value("body").toString().toUtf8()).object();
        QCOMPARE(warm.value("max_tokens").toInt(), 1);
        QCOMPARE(warm.value("messages").toArray().first().toObject().value("content").toString(), QStringLiteral("Hi"));
        // Compared as a JSON value on purpose. A missing key gives an undefined value, which
        // differs from false, while toBool() would make both look alike.
        QCOMPARE(warm.value("chat_template_kwargs").toObject().value("enable_thinking"), QJsonValue(false));
        QCOMPARE(requests[2].value("headers").toObject().value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(requests[2].value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer ") + model.apiKey());

        // The record names the guard and when it started.
        QFile record(QDir(made->folder).filePath("server.pid"));
        // A pid can be given to another process once the guard is gone; together with the start
        // time it names one process. The whole file is compared, so even a trailing newline would
        // fail.
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(),
                 QByteArray::number(guard) + ' ' + QByteArray::number(*ChildProcesses::system().startTime(guard)));

        // Choosing the model in use again leaves it running.
        model.use(LocalLLM::recommended());
        QVERIFY(model.isRunning());
        // The same pid shows that the guard was kept, not replaced by a quick restart.
        QCOMPARE(model.processID(), std::optional<qint32>(guard));
        model.stop();
        QCOMPARE(made->states.last(), QStringLiteral("ready"));
        // exists() looks up the name, so the handle still open here doesn't hide that stop()
        // removed the record.
        QVERIFY(!record.exists());
    }

    void theStandInAnswersChat()
    {
        Script script;
        script.answer = QStringLiteral("All good here.");
        auto made = rig(script);
        const QUrl url = runTask(made->model->endpoint());
        remember(*made);
        QNetworkAccessManager session;
        const QJsonObject asked{{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Say it"}}}}};
        // One request with no key and one with the wrong key, since a server could refuse one and
        // let the other through.
        for (const QByteArray& wrong : {QByteArray(), QByteArray("Bearer local")}) {
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            if (!wrong.isEmpty())
                request.setRawHeader("Authorization", wrong);
            QNetworkReply* reply = session.post(request, QJsonDocument(asked).toJson());
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            // The deletion waits for the event loop, so the reply can still be read on the next
            // line, and it is released even if that comparison returns early.
            reply->deleteLater();
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        }
        for (const bool stream : {false, true}) {
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            request.setRawHeader("Authorization", "Bearer " + made->model->apiKey().toLatin1());
            const QJsonObject body{{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Say it"}}}},
                                   {"stream", stream}};
            QNetworkReply* reply = session.post(request, QJsonDocument(body).toJson());
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            const QByteArray answer = reply->readAll();
            reply->deleteLater();
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            if (stream) {
                QString joined;
                for (const QByteArray& line : answer.split('\n')) {
                    // Passes over the blank lines between events and the closing "data: [DONE]",
                    // which isn't JSON.
                    if (!line.startsWith("data: {"))
                        continue;
                    // The prefix "data: " is six characters, so mid(6) leaves the line from its
                    // opening brace. A delta without content adds an empty string below.
                    const QJsonObject delta = QJsonDocument::fromJson(line.mid(6)).object().value("choices").toArray()
                                                  .first().toObject().value("delta").toObject();
                    joined += delta.value("content").toString();
                }
                QCOMPARE(joined, QStringLiteral("All good here."));
                QVERIFY(answer.trimmed().endsWith("data: [DONE]"));
            } else {
                const QJsonObject completion = QJsonDocument::fromJson(answer).object();
                QCOMPARE(completion.value("choices").toArray().first().toObject().value("message").toObject().value("content").toString(),
                         QStringLiteral("All good here."));
            }
        }
        // Flags the real server doesn't take are refused.
        QProcess refused;
        refused.start(LocalServerStandIn::program(), {"-m", made->model->modelPath(), "--host", "127.0.0.1", "--port",
                                                      "9", "--verbose"});
        QVERIFY(refused.waitForFinished(20000));
        QCOMPARE(refused.exitCode(), 2);
    }

    // Both calls are made before the event loop turns, so the second finds the first still
    // starting and has to join it.
    void concurrentCallersShareOneStart()
    {
        auto made = rig();
        Outcome first;
        Outcome second;
        QCoro::Task<> one = call(*made->model, first);
        QCoro::Task<> two = call(*made->model, second);
        QTRY_VERIFY_WITH_TIMEOUT(first.done && second.done, 60000);
        remember(*made);
        QCOMPARE(first.error, QString());
        QCOMPARE(second.error, QString());
        QCOMPARE(first.url, second.url);
        QCOMPARE(made->standIn->events("start").size(), 1);
        // One that comes while it runs gets the same at once.
        Outcome third;
        QCoro::Task<> three = call(*made->model, third);
        // Nothing runs the event loop between the call and this check, so it holds only if
        // endpoint() answers a running model without suspending.
        QVERIFY(third.done);
        QCOMPARE(third.url, first.url);
        QCOMPARE(made->states, (QStringList{"starting", "running"}));
    }

    void stopDuringAStartCancelsIt()
    {
        Script script;
        script.startDelay = 3;
        auto made = rig(script);
        Outcome outcome;
        QCoro::Task<> starting = call(*made->model, outcome);
        // Waits for a real process. Stopping earlier would only test a start that had launched
        // nothing yet.
        QTRY_COMPARE_WITH_TIMEOUT(made->standIn->events("start").size(), 1, 20000);
        remember(*made);
        QVERIFY(!outcome.done);
        made->model->stop();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);
        QCOMPARE(outcome.error, QStringLiteral("cancelled"));
        // A cancelled start goes back to "ready" and not to "failed", because nothing went wrong
        // with the model.
        QCOMPARE(made->states, (QStringList{"starting", "ready"}));
        QVERIFY(!made->model->isRunning());
        QCOMPARE(made->model->port(), 0);
        QVERIFY(made->standIn->events("listening").isEmpty());
    }

    void aServerThatDoesNotComeUpFails_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<double>("limit");
        Script never;
        never.neverHealthy = true;
        // Only the time limit can end this start, so it is kept to two seconds.
        QTest::newRow("never healthy") << never << 2.0;
        Script exits;
        exits.exitAtOnce = 3;
        // The limit of 60 seconds is above the 30 seconds the test allows, so this row passes only
        // if the exit itself is noticed.
        QTest::newRow("exits at once") << exits << 60.0;
    }

    void aServerThatDoesNotComeUpFails()
    {
        QFETCH(Script, script);
        QFETCH(double, limit);
        auto made = rig(script, limit);
        Outcome outcome;
        QElapsedTimer clock;
        // Started before the call, which begins its work at once.
        clock.start();
        QCoro::Task<> starting = call(*made->model, outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 60000);
        remember(*made);
        QCOMPARE(outcome.error, didNotStart);
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(made->states, (QStringList{"starting", "failed: This computer's model didn't start."}));
        QCOMPARE(made->problems.recent().value(0).area, QStringLiteral("this computer's model"));
        QVERIFY(!made->model->processID());
        QVERIFY(!QFileInfo::exists(QDir(made->folder).filePath("server.pid")));
        const QList<qint32> pids = made->standInPids();
        // One start means that a failed server isn't tried again on its own.
        QCOMPARE(pids.size(), 1);
        QVERIFY(waitUntil([&] { return !test::processAlive(pids[0]); }, 12000));
    }

    // Another program that took the port first answers 200: that is not our server.
    void aPortTakenByAnotherIsNeverUsed()
    {
        ChatTestServer holder;
        QVERIFY(holder.start());
        // Answers 200 to whatever is asked, so the status alone would pass for a healthy server.
        holder.setResponder([](const ChatTestServer::Request&) -> std::optional<ChatTestServer::Reply> {
            ChatTestServer::Reply ok;
            ok.body = R"({"status":"ok"})";
            return ok;
        });
        Script script;
        script.startDelay = 1;
        const quint16 taken = holder.port();
        auto made = rig(script, 60, [taken] { return taken; });
        Outcome outcome;
        QCoro::Task<> starting = call(*made->model, outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 60000);
        remember(*made);
        QCOMPARE(outcome.error, didNotStart);
        QVERIFY(!holder.requests().isEmpty()); // it was asked, and its 200 didn't count
        // Only the health question may go to a stranger; a chat request would show up here under
        // its own path.
        for (const ChatTestServer::Request& request : holder.requests())
            QCOMPARE(request.path, QStringLiteral("/health"));
        QCOMPARE(made->standIn->events("listenFailed").size(), 1);
    }

    void stopsAfterIdleMinutes()
    {
        auto made = rig();
        made->model->setIdleMinutes(2);
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        const QUrl url = runTask(made->model->endpoint());
        remember(*made);
        // Two idle minutes are 120 seconds. The call at 100 moves the stop to 220, so the model
        // still runs at 200 and stops when the last 20 are added.
        made->clock.advance(100);
        QCOMPARE(runTask(made->model->endpoint()), url); // pushes the stop back
        made->clock.advance(100);
        QVERIFY(made->model->isRunning());
        made->clock.advance(20);
        QVERIFY(!made->model->isRunning());
        QCOMPARE(made->states, (QStringList{"starting", "running", "ready"}));
        QCOMPARE(log.matching("local polish model stopped after idle minutes").size(), 1);
        // No timer is left behind that could fire on a stopped model.
        QCOMPARE(made->clock.pendingCount(), 0);
    }

    // The memory shown is the server's, not its guard shell's; none once it stops.
    void theFootprintIsTheServers()
    {
        auto made = rig();
        LocalModel& model = *made->model;
        QCOMPARE(model.footprint(), qint64(0));
        runTask(model.endpoint());
        remember(*made);
        const qint32 guard = *model.processID();
        const qint32 server = *model.serverProcessID();
        QVERIFY(server != guard);
        // The shell and the server differ by far more than the server moves meanwhile.
        const qint64 shell = ProcessMemory::footprint(guard);
        // The two sides are measured at slightly different moments while the server's memory still
        // moves, so the comparison is repeated until they agree.
        QTRY_COMPARE_WITH_TIMEOUT(model.footprint(), ProcessMemory::footprint(server), 10000);
        QVERIFY(model.footprint() > 0);
        QVERIFY(model.footprint() != shell);
        model.stop();
        QCOMPARE(model.footprint(), qint64(0));
    }

    void aServerThatEndsLeavesTheModelReady()
    {
        auto made = rig();
        runTask(made->model->endpoint());
        remember(*made);
        // Kills the server and not the guard, so the model has to learn of it through the guard's
        // own end.
        QVERIFY(::kill(*made->model->serverProcessID(), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!made->model->processID(), 20000);
        QCOMPARE(made->states, (QStringList{"starting", "running", "ready"}));
        QVERIFY(!QFileInfo::exists(QDir(made->folder).filePath("server.pid")));
    }

    // A model made over a folder whose record names a live guard stops it.
    void aLeftoverGuardIsStopped()
    {
        auto made = rig();
        runTask(made->model->endpoint());
        remember(*made);
        const qint32 server = *made->model->serverProcessID();
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        // Made while the first model still has its server running. The constructor reads the
        // record and stops the guard before it returns, which is why the log can be checked on the
        // next line.
        LocalModel next(LocalLLM::recommended(), made->folder);
        QCOMPARE(log.matching("stopped a polish model server left running").size(), 1);
        // The first model didn't ask for this stop and notices it only as the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(!made->model->processID(), 20000);
        QVERIFY(waitUntil([server] { return !test::processAlive(server); }, 12000));
    }

    // However we end, the guard's watcher ends the server, TERM or not.
    void killingTheOwnerEndsTheServer()
    {
        Script script;
        // With TERM ignored, only a kill that can't be caught ends the server.
        script.ignoreTerm = true;
        const QString folder = QDir(m_hostile).filePath(QStringLiteral("LLM-child"));
        placeModel(folder);
        LocalServerStandIn standIn(m_dir.filePath("server-child.log"), script);
        ChildProgram child({QStringLiteral("own-model"), folder});
        QVERIFY(child.waitForPrefix("running ", 60000));
        // "running " is eight characters, so mid(8) leaves the pid.
        const qint32 server = child.last("running ")->mid(8).toInt();
        QVERIFY(test::processAlive(server));
        // SIGKILL can't be handled, so the owner cleans up nothing and ending the server is left
        // to the guard's side.
        QVERIFY(::kill(qint32(child.pid()), SIGKILL) == 0);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitUntil([server] { return !test::processAlive(server); }, 12000));
        // Tighter than the wait above, so a server that ends late fails with its time shown, apart
        // from one that doesn't end at all.
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    }
};

int main(int argc, char** argv)
{
    // Checked before Qt Test sees the arguments, which it would otherwise try to read as its own
    // options.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLocalModelServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestLocalModelServer.moc"

/*
 * Takes a real local model server through its life and checks by process ID that it is gone after
 * a stop, a stop while loading, its idle time, and a kill of the program that started it. run()
 * links the installed model into a scratch folder and drives one LocalModel through the first
 * steps in order, each of which needs the server of the step before to be gone. It then starts a
 * second copy of the program on the same folder; orphan() is that copy's side and prints the line
 * announcedServer() reads. A server that outlives its limit is killed, so that it doesn't disturb
 * what follows.
 */
#include "PemzoClipboardKit/SelfChecks/LocalModelCheck.h"

#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace pemzo {

namespace {

const QString localModelKey = QStringLiteral("polish.localModel");
// Written by orphan() and read by announcedServer(), in two processes. The trailing space belongs
// to it, so that what follows is the bare number.
const QString serverPrefix = QStringLiteral("server ");

double secondsSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The callers use 0 for "no server", and kill() with 0 would signal this program's whole process
// group, hence the check.
void killNow(qint32 pid)
{
    if (pid >= 1)
        ::kill(pid, SIGKILL);
}

// The endpoint itself isn't used; asking for it is what starts the server, and a failure reaches
// the caller as an exception. The process ID is read right after the await, without returning to
// the event loop, since with no idle time the server may soon be gone. `model` is held by
// reference and must outlive the task.
QCoro::Task<qint32> startedServer(LocalModel& model)
{
    auto asking = model.endpoint();
    co_await asking;
    co_return model.serverProcessID().value_or(0);
}

// The second copy's server, from the first "server " line it printed; 0 for none yet.
qint32 announcedServer(const QByteArray& printed)
{
    const QString text = QString::fromUtf8(printed);
    for (const QString& line : text.split(u'\n')) {
        if (!line.startsWith(serverPrefix))
            continue;
        bool ok = false;
        const qint32 pid = line.mid(serverPrefix.size()).toInt(&ok);
        // "server 4711" gives 4711. A line with the prefix but no number ends the search with 0.
        return ok ? pid : 0;
    }
    return 0;
}

} // namespace

void LocalModelCheck::LockedText::append(const QByteArray& bytes)
{
    const QMutexLocker locked(&m_lock);
    m_data += bytes;
}

// Returns a copy taken under the lock, so a later append() doesn't change what the caller is
// reading.
QByteArray LocalModelCheck::LockedText::data() const
{
    const QMutexLocker locked(&m_lock);
    return m_data;
}

void LocalModelCheck::useServerFromEnvironment()
{
    const QString path = qEnvironmentVariable(serverVariable.toUtf8().constData());
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // Stored as an absolute path, so it doesn't depend on the working directory. A path that isn't
    // an executable file leaves the override as it was.
    if (info.isFile() && info.isExecutable())
        LocalModel::serverOverride = info.absoluteFilePath();
}

// Gives the check its own folder, so its stamp and pid file stay apart from the owner's, and links
// the model instead of copying it. The caller owns the folder and must keep it as long as a
// LocalModel works in it.
std::unique_ptr<WorkFolder> LocalModelCheck::scratch(const LocalLLM& entry)
{
    const QString installed =
        QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("LLM/") + LocalModel::modelFile(entry));
    if (!QFileInfo::exists(installed))
        throw AudioFileReader::Problem::unreadable(entry.name + QStringLiteral(" isn't downloaded on this computer"));
    auto folder = std::make_unique<WorkFolder>(scratchPrefix);
    const QString link = folder->filePath(LocalModel::modelFile(entry));
    const QByteArray from = QFile::encodeName(installed);
    const QByteArray to = QFile::encodeName(link);
    if (::link(from.constData(), to.constData()) != 0) {
        // A temporary folder on another file system takes no hard link.
        const int failure = errno;
        if (failure != EXDEV)
            throw FileError::fromErrno(link, failure);
        // The target is made absolute because a relative one would be looked up from the link's
        // own folder.
        if (::symlink(QFile::encodeName(QFileInfo(installed).absoluteFilePath()).constData(), to.constData()) != 0)
            throw FileError::fromErrno(link, errno);
    }
    const LocalModel model(entry, folder->path());
    // The stamp must be there before run() makes its LocalModel on this folder; verified()
    // confirms that writing it worked.
    model.writeStamp();
    if (!model.verified())
        throw FileError(model.stampPath(), QStringLiteral("the stamp can't be written"));
    return folder;
}

// Returns the seconds until the process was gone, or none if it is still there after `within`. A
// process ID below 1 also gives none, so callers check it first to tell the two apart.
std::optional<double> LocalModelCheck::gone(qint32 pid, double within)
{
    if (pid < 1)
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    while (secondsSince(timer) < within) {
        // Signal 0 sends nothing and only asks whether the process exists.
        if (::kill(pid, 0) != 0)
            return secondsSince(timer);
        // Spins the event loop instead of sleeping, so work that depends on it, such as the idle
        // stop, can go on. The time is therefore only exact to about 0.05 s.
        RunLoop::spin(0.05);
    }
    return std::nullopt;
}

bool LocalModelCheck::run(const std::optional<QString>& modelID)
{
    useServerFromEnvironment();
    CheckOutput out;
    return run(modelID, Seams{}, out);
}

bool LocalModelCheck::run(const std::optional<QString>& modelID, const Seams& seams, CheckOutput& out)
{
    // 1. The model named, else the owner's choice.
    std::optional<QString> id = modelID;
    if (!id)
        id = UserDefaults::inMemoryCopy(UserDefaults::standardPath())->string(localModelKey);
    const LocalLLM entry = LocalLLM::named(id);

    // 2.
    std::unique_ptr<WorkFolder> folder;
    try {
        folder = scratch(entry);
    } catch (...) {
        // Without the model there is nothing to check, so this is reported as not run rather than
        // as a failed expectation.
        out.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }

    // 3.
    const std::optional<QString> program = LocalModel::server();
    out.line(QStringLiteral("model: ") + entry.name + QStringLiteral("; server: ") + program.value_or(QStringLiteral("missing")));

    // 4.
    LocalModel model(entry, folder->path());
    // Has to come before the first endpoint(), which starts the server.
    out.expect(model.isAvailable() && !model.isRunning(), QStringLiteral("ready, and nothing runs until a dictation needs it"));

    // 5.
    QElapsedTimer started;
    started.start();
    try {
        wait(model.endpoint());
    } catch (...) {
        out.expect(false, QStringLiteral("the server started"));
        return false;
    }

    // 6.
    const qint32 guard = model.processID().value_or(0);
    // The later steps follow this process and not the guard, because the guard's end alone
    // wouldn't show that the server ended.
    const qint32 server = model.serverProcessID().value_or(0);
    out.expect(server >= 1, QString::asprintf("started and warmed up in %.1f s; the server is %d, under its guard %d",
                                              secondsSince(started), int(server), int(guard)));
    // 7.
    out.detail(QString::asprintf("the server's memory: %.0f MB", double(model.footprint()) / 1048576.0));

    // 8.
    const QString limitText = QString::number(seams.stopLimit);
    model.stop();
    if (server < 1) {
        out.expect(false, QStringLiteral("stopped: the server is still there after ") + limitText + QStringLiteral(" s"));
    } else if (const std::optional<double> after = gone(server, seams.stopLimit)) {
        out.expect(true, QString::asprintf("stopped: the server was gone %.2f s later", *after));
    } else {
        out.expect(false, QStringLiteral("stopped: the server is still there after ") + limitText + QStringLiteral(" s"));
        killNow(server);
    }

    // 9. A stop while the server loads.
    model.startSoon();
    // startSoon() doesn't wait for the server, so its process ID is polled for until it shows up
    // or the time is over.
    qint32 loading = 0;
    {
        QElapsedTimer looking;
        looking.start();
        while (secondsSince(looking) < seams.loadingLook) {
            RunLoop::spin(0.05);
            if ((loading = model.serverProcessID().value_or(0)) >= 1)
                break;
        }
        // Lets the loading get under way, so that the stop falls into the middle of it.
        RunLoop::spin(0.3);
        model.stop();
    }
    if (loading < 1) {
        out.expect(false, QStringLiteral("stopped while loading: the server never showed up"));
    } else if (const std::optional<double> after = gone(loading, seams.stopLimit)) {
        out.expect(true, QString::asprintf("stopped while loading: gone %.2f s later", *after));
    } else {
        out.expect(false, QStringLiteral("stopped while loading: still there after ") + limitText + QStringLiteral(" s"));
        killNow(loading);
    }

    // 10. The idle stop.
    model.setIdleMinutes(0);
    qint32 idle = 0;
    try {
        idle = wait(startedServer(model));
    } catch (...) {
    }
    // A start that failed left `idle` at 0, for which gone() returns none, so the step fails
    // below.
    const std::optional<double> idleGone = gone(idle, seams.stopLimit);
    if (idleGone)
        out.expect(!model.isRunning(), QString::asprintf("stopped after its idle time: gone %.2f s after it", *idleGone));
    else
        out.expect(false, QStringLiteral("still running after its idle time"));
    if (idle >= 1 && !idleGone)
        killNow(idle);

    // 11. A second copy of this program, killed outright.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The override lives in this process's memory only; the variable hands it to the copy, which
    // reads it in useServerFromEnvironment().
    if (LocalModel::serverOverride)
        environment.insert(serverVariable, *LocalModel::serverOverride);
    second.setProcessEnvironment(environment);
    second.setStandardErrorFile(QProcess::nullDevice());
    LockedText printed;
    const QMetaObject::Connection reading = QObject::connect(
        &second, &QProcess::readyReadStandardOutput, [&second, &printed] { printed.append(second.readAllStandardOutput()); });
    second.start(seams.program.isEmpty() ? QCoreApplication::applicationFilePath() : seams.program,
                 {orphanOption, folder->path(), entry.id});
    if (!second.waitForStarted()) {
        QObject::disconnect(reading);
        out.expect(false, QStringLiteral("a second Pemzo started (") + second.errorString() + u')');
        return false;
    }
    qint32 orphaned = 0;
    {
        QElapsedTimer launched;
        launched.start();
        // Ends early when the copy exits, as it does with an error line when its server can't
        // start.
        while (secondsSince(launched) < seams.secondStart && second.state() != QProcess::NotRunning) {
            RunLoop::spin(0.1);
            if ((orphaned = announcedServer(printed.data())) != 0)
                break;
        }
    }
    // `printed` is destroyed before `second`, so the reader must be cut off before either goes out
    // of scope.
    QObject::disconnect(reading);
    bool stoppedCleanly = false;
    // SIGKILL can't be caught, so the copy gets no chance to stop its server; the end has to come
    // from outside that process.
    if (orphaned >= 1) {
        ::kill(qint32(second.processId()), SIGKILL);
        // Collects the killed copy before gone() starts its clock, so the time counts from the
        // copy's end.
        second.waitForFinished(5000);
        if (const std::optional<double> after = gone(orphaned, seams.killedLimit)) {
            out.expect(true, QString::asprintf("Pemzo killed with kill -9: its server was gone %.2f s later, without "
                                               "Pemzo starting again",
                                               *after));
        } else {
            out.expect(false, QStringLiteral("Pemzo killed: its server is still running ")
                                  + QString::number(seams.killedLimit) + QStringLiteral(" s later"));
            killNow(orphaned);
        }
    } else {
        out.expect(false, QStringLiteral("the second Pemzo's server started (")
                              + QString::fromUtf8(printed.data()).trimmed() + u')');
        second.terminate();
        // The limit is in seconds and Qt takes milliseconds.
        second.waitForFinished(seams.stopLimit * 1000);
        stoppedCleanly = true;
    }

    // 12.
    const bool pidFileLeft = QFileInfo::exists(folder->filePath(LocalModel::pidFileName));
    // A copy killed outright can't tidy up, so after the kill a leftover pid file isn't counted as
    // a failure.
    out.expect(!(stoppedCleanly && pidFileLeft), QStringLiteral("no pid file left behind by a clean stop"));

    // 13.
    out.line(out.passed() ? QStringLiteral("PASS") : QStringLiteral("FAILED (%1)").arg(out.failures()));
    return out.passed();
}

// Doesn't return: it exits with 1 when the server can't start, else it holds the server until the
// process is killed.
void LocalModelCheck::orphan(const QString& dir, const QString& model)
{
    useServerFromEnvironment();
    CheckOutput out;
    LocalModel local(LocalLLM::named(model), dir);
    try {
        wait(local.endpoint());
    } catch (...) {
        // Doesn't begin with the server prefix, so announcedServer() passes over it and run()
        // shows it in its failure message.
        out.line(QStringLiteral("error ") + CheckOutput::describe(std::current_exception()));
        std::exit(1);
    }
    // Printed only once the endpoint is ready, so the parent kills a copy whose server is up.
    out.line(serverPrefix + QString::number(local.serverProcessID().value_or(0)));
    // Keeps `local` alive and its event loop turning, so the server isn't stopped from this side.
    for (;;)
        RunLoop::spin(60);
}

} // namespace pemzo

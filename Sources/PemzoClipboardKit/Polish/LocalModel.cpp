/*
 * Keeps one polish model on disk and runs a server for it on the loopback interface. A file
 * arrives by download or by adoption, must match the model's SHA-256, and then gets a stamp that
 * later checks compare instead of hashing again. endpoint() is the way in for requests: it reuses
 * a running server, joins a start in progress, or launches one through a shell guard that ends the
 * server when this program goes away. Coroutines may outlive the object or be overtaken by stop(),
 * so they look at a QPointer and at the current process after waiting.
 */
#include "PemzoClipboardKit/Polish/LocalModel.h"

#include "PemzoPlatform/Process/ChildProcesses.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

using Problem = AudioFileReader::Problem;

// Twelve lines, all constant; the server's command comes in as "$@". The
// trap is set before the server starts: a TERM in between would otherwise end
// the guard before its watcher exists and leave the server running for good.
// (A TERM before the server exists reaches no one; the closed lifeline then
// ends the server as soon as the watcher reads it.)
const QString LocalModel::guardScript = QStringLiteral(
    "exec 3<&0\n"
    "trap 'kill -TERM \"$server\" 2>/dev/null' TERM HUP INT\n"
    "\"$@\" </dev/null 3<&- &\n"
    "server=$!\n"
    "( read -r _ <&3; kill -TERM \"$server\" 2>/dev/null; sleep 8; kill -KILL \"$server\" 2>/dev/null ) </dev/null &\n"
    "watcher=$!\n"
    "exec 3<&- </dev/null\n"
    "wait \"$server\"\n"
    "status=$?\n"
    "while kill -0 \"$server\" 2>/dev/null; do wait \"$server\"; status=$?; done\n"
    "kill \"$watcher\" 2>/dev/null\n"
    "exit \"$status\"");

// When set, it wins over the bundled program, and server() doesn't check that the path exists.
std::optional<QString> LocalModel::serverOverride;

// One start of the server, shared by every caller that comes while it runs.
struct LocalModel::StartRun {
    // The url or the error must be stored before finish() sets this, because a caller that finds
    // it true reads them at once without suspending.
    bool done = false;
    QUrl url;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiting;

    void finish()
    {
        // The list is emptied as it is read, so no handle can be resumed twice.
        done = true;
        // Through the event loop, so no waiter runs inside the start's own frame.
        for (const std::coroutine_handle<> handle : std::exchange(waiting, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    // Holds its own reference to the run, so the result stays readable after forgetServer() or
    // endpoint() has dropped m_startTask.
    struct Awaiter {
        std::shared_ptr<StartRun> run;
        bool await_ready() const noexcept { return run->done; }
        void await_suspend(std::coroutine_handle<> handle) { run->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

namespace {

const QString host = QStringLiteral("127.0.0.1");

QUrl loopbackUrl(quint16 port, const QString& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

QUrl chatUrl(quint16 port)
{
    return loopbackUrl(port, QStringLiteral("/v1/chat/completions"));
}

// Turns an exception into the text shown after a failed download. The specific types are caught
// before std::exception, so one that derives from it still gives its own description. Anything
// that isn't a std::exception ends in the fixed text.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Problem& problem) {
        return problem.description();
    } catch (const FileError& failure) {
        return failure.description();
    } catch (const Downloader::BadServerResponse& bad) {
        return bad.description();
    } catch (const SyncAPI::TransportError& transport) {
        return transport.message;
    } catch (const ChildProcesses::LaunchError& launch) {
        return launch.description();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("an unknown error");
}

// The file's digest on the thread pool; what the hashing throws comes back here.
QCoro::Task<QString> digestOf(QString path)
{
    // Shared with the worker, which also has its own copy of the path, so the hashing touches
    // nothing in this coroutine's frame. On failure the worker returns an empty digest, and the
    // pointer is looked at before that digest is used.
    auto failure = std::make_shared<std::exception_ptr>();
    QFuture<QString> hashing = QtConcurrent::run([path, failure]() -> QString {
        try {
            return VoiceModelStore::sha256(path);
        } catch (...) {
            *failure = std::current_exception();
        }
        return {};
    });
    const QString digest = co_await hashing;
    if (*failure)
        std::rethrow_exception(*failure);
    co_return digest;
}

QCoro::Task<> pause(double seconds)
{
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(qint64(seconds * 1000)));
    co_await sleeping;
}

// The floor of 0.1 s matters near the end of a start: with -0.05 s left the request still gets 100
// ms, while a timeout of 0 would mean none at all to Qt. Redirects aren't followed, so only the
// addressed port can answer.
QNetworkRequest loopbackRequest(const QUrl& url, double timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::max(timeout, 0.1) * 1000));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// One GET of the health endpoint: true for a 200.
QCoro::Task<bool> healthAnswered(QNetworkAccessManager& session, quint16 port, double timeout)
{
    QNetworkReply* reply = session.get(loopbackRequest(loopbackUrl(port, QStringLiteral("/health")), timeout));
    const auto release = qScopeGuard([reply] { reply->deleteLater(); });
    QCoro::Task<bool> finished = qCoro(reply).waitForFinished();
    co_await finished;
    // Both tests count: Qt reports statuses such as 503 as errors, while a redirect arrives
    // without one and is turned down by its status.
    co_return reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// Loads the model before the first real answer; its answer doesn't matter.
QCoro::Task<> warm(QNetworkAccessManager& session, quint16 port, QString key)
{
    // One token is enough to make the server run the model once. An error or timeout isn't
    // reported; start() afterwards checks only whether its process is still there.
    QNetworkRequest request = loopbackRequest(chatUrl(port), LocalModel::warmTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + key.toLatin1());
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("Hi")}};
    const QJsonObject body{{QStringLiteral("messages"), QJsonArray{message}},
                           {QStringLiteral("max_tokens"), 1},
                           {QStringLiteral("chat_template_kwargs"), QJsonObject{{QStringLiteral("enable_thinking"), false}}}};
    QNetworkReply* reply = session.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const auto release = qScopeGuard([reply] { reply->deleteLater(); });
    QCoro::Task<bool> finished = qCoro(reply).waitForFinished();
    co_await finished;
}

// Only [+-]digits: a decimal 32-bit id.
// The model file's stamp into the stamp file, atomically; a failure leaves
// the model unverified.
void writeStampFile(const QString& model, const QString& stamp)
{
    // QSaveFile writes beside the target and renames on commit, so a half-written stamp never
    // takes the name. The stamp is computed from the model as it lies there now, which is why
    // callers first move the file to its final place.
    QSaveFile file(stamp);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = VoiceModelStore::fileStamp(model).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

// Compares device and inode, so a symbolic or hard link to the same file counts as the same. A
// path that can't be examined gives false.
bool sameFile(const QString& one, const QString& other)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(one).constData(), &first) == 0
        && ::stat(QFile::encodeName(other).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The pattern admits a sign, so "-5" is read as a number and left for the caller to refuse.
// "2147483648" has the right form but doesn't fit 32 bits and gives nothing.
std::optional<qint32> readPid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int pid = text.toInt(&ok);
    return ok ? std::optional<qint32>(pid) : std::nullopt;
}

// Digits only, without a sign; a number too large for 64 bits gives nothing.
std::optional<quint64> readStartTime(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 time = text.toULongLong(&ok);
    return ok ? std::optional<quint64>(time) : std::nullopt;
}

} // namespace

LocalModel::LocalModel(LocalLLM model, QString directory, QObject* parent)
    : LocalModel(std::move(model), std::move(directory), Services(), parent)
{
}

LocalModel::LocalModel(LocalLLM model, QString directory, Services services, QObject* parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_directory(std::move(directory))
    , m_processes(services.processes ? *services.processes : ChildProcesses::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_problems(services.problems ? *services.problems : ProblemLog::shared())
    , m_freePort(services.freePort ? std::move(services.freePort) : std::function<quint16()>(&LocalModel::freePort))
    , m_catalog(services.catalog.isEmpty() ? LocalLLM::catalog() : std::move(services.catalog))
    , m_startLimit(services.startLimit)
{
    // Set directly, without a signal, as nobody can be connected yet. The leftover is dealt with
    // before any start can write a new pid file over the old one.
    m_state = restingState();
    stopLeftover(pidFilePath(), m_processes);
}

LocalModel::~LocalModel()
{
    // Cleared first, so nothing that happens during the teardown can call back into an owner that
    // may be going away itself.
    onChange = nullptr;
    m_idleWork.reset();
    if (m_process && m_process->isRunning())
        m_process->terminate();
    forgetServer();
}

// ---- Files

QString LocalModel::modelPath() const
{
    return QDir(m_directory).filePath(modelFile(m_model));
}

QString LocalModel::partPath() const
{
    return QDir(m_directory).filePath(partFile(m_model));
}

QString LocalModel::stampPath() const
{
    return QDir(m_directory).filePath(stampFile(m_model));
}

QString LocalModel::pidFilePath() const
{
    return QDir(m_directory).filePath(pidFileName);
}

QString LocalModel::keyFilePath() const
{
    return QDir(m_directory).filePath(keyFileName);
}

// Compares the stored stamp with one freshly taken from the model file, which spares hashing
// gigabytes at each check. A missing stamp, an unreadable model or a changed stamp makes the model
// count as not downloaded.
bool LocalModel::verified() const
{
    QFile stamp(stampPath());
    if (!stamp.open(QIODevice::ReadOnly) || !QFileInfo(modelPath()).isReadable())
        return false;
    return QString::fromUtf8(stamp.readAll()) == VoiceModelStore::fileStamp(modelPath());
}

bool LocalModel::isDownloaded() const
{
    return QFileInfo::exists(modelPath()) && verified();
}

bool LocalModel::isAvailable() const
{
    return isDownloaded() && server().has_value();
}

// Looks at the whole catalog, not just the model in use, and goes by the file's existence alone:
// an unverified file is listed too.
QList<LocalLLM> LocalModel::downloaded() const
{
    QList<LocalLLM> found;
    const QDir folder(m_directory);
    for (const LocalLLM& entry : m_catalog) {
        if (QFileInfo::exists(folder.filePath(modelFile(entry))))
            found.append(entry);
    }
    return found;
}

// Counts everything in the folder, hidden and partial files included. lstat measures a symbolic
// link itself and not its target, and a subfolder adds only its own entry, not its contents.
qint64 LocalModel::diskBytes() const
{
    const QDir folder(m_directory);
    if (!folder.exists())
        return 0;
    qint64 total = 0;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        struct stat info {};
        if (::lstat(QFile::encodeName(folder.filePath(name)).constData(), &info) == 0)
            total += qint64(info.st_size);
    }
    return total;
}

void LocalModel::writeStamp() const
{
    writeStampFile(modelPath(), stampPath());
}

// ---- State

void LocalModel::setState(State state)
{
    // The new state is in place before anyone hears of it. The callback is copied before the call,
    // so it may replace or clear onChange without destroying the function that is running.
    m_state = std::move(state);
    Q_EMIT stateChanged();
    if (m_state.type == State::Case::failed)
        m_problems.add(problemArea, m_state.message);
    if (const auto changed = onChange)
        changed();
}

// Ready means that a verified file is on disk; the server starts only when endpoint() is called.
LocalModel::State LocalModel::restingState() const
{
    return isDownloaded() ? State::ready() : State::notDownloaded();
}

void LocalModel::use(const LocalLLM& entry)
{
    // No switch during a download: its end sets the state from m_model, which would then describe
    // another model than the one fetched.
    if (entry.id == m_model.id || m_downloading)
        return;
    // The running server has the old model loaded, so it goes before m_model changes. The next
    // endpoint() starts one with the new file.
    stop();
    m_model = entry;
    setState(restingState());
}

void LocalModel::remove()
{
    // The server ends before its file is deleted. A partial download under the part name stays.
    stop();
    QFile::remove(modelPath());
    QFile::remove(stampPath());
    setState(State::notDownloaded());
}

// ---- Download

void LocalModel::download()
{
    // The flag is tested besides the state because remove() can change the state while a transfer
    // runs on; a second transfer would write to the same part file.
    if (m_downloading || m_state.type == State::Case::downloading)
        return;
    m_downloading = true;
    // Must come before the coroutine starts: the progress callback reports only while the state is
    // downloading.
    setState(State::downloading(0));
    QCoro::Task<> running = runDownload();
    Q_UNUSED(running); // runs on by itself; it ends through the state
}

QCoro::Task<> LocalModel::runDownload()
{
    QPointer<LocalModel> self(this);
    // Everything needed after the first wait is copied here. If the object goes away meanwhile,
    // the file can still be checked, moved and stamped, and the next LocalModel finds it ready.
    const LocalLLM entry = m_model;
    const QString folder = m_directory;
    const QString part = partPath();
    const QString target = modelPath();
    const QString stamp = stampPath();
    try {
        if (!DataPaths::ensurePrivateFolder(folder))
            throw FileError(folder, QStringLiteral("the folder can't be made"));
        // Without a digest nothing could check the file: no transfer at all.
        if (!VoiceModelStore::isDigest(entry.sha256))
            throw Problem::unreadable(checksumReason);
        auto downloader = std::make_unique<Downloader>(m_scheduler);
        // At least 1, so an entry without a size can't cause a division by zero.
        const qint64 total = std::max<qint64>(entry.bytes, 1);
        QCoro::Task<> fetching = downloader->fetch(entry.url, part, entry.bytes, [self, total](qint64 written) {
            if (!self || self->m_state.type != State::Case::downloading)
                return;
            // Pieces come many times a second; what shows moves in steps of 0.1 %.
            const double progress = double(written) / double(total);
            // After 0.4200 the next state comes at about 0.4210, which for a file of 5,154,941,280
            // bytes is some 5.2 MB later. The second condition lets the last, shorter step through
            // so the display reaches the end, and does so once.
            if (progress - self->m_state.progress >= progressStep || (written >= total && progress > self->m_state.progress))
                self->setState(State::downloading(progress));
        });
        co_await fetching;
        QCoro::Task<QString> hashing = digestOf(part);
        const QString digest = co_await hashing;
        if (digest != entry.sha256) {
            // Bytes that failed the check must not stay under the part name, where the next fetch
            // would find them.
            QFile::remove(part);
            throw Problem::unreadable(checksumReason);
        }
        // QFile::rename doesn't overwrite, so an older file has to go first. The stamp follows
        // last: if the program ends in between, the model merely counts as not downloaded.
        QFile::remove(target);
        if (!QFile::rename(part, target))
            throw FileError(target, QStringLiteral("the download can't be put in place"));
        writeStampFile(target, stamp);
        if (!self)
            co_return;
        // Cleared before the state changes, so a listener that reacts by calling use() or
        // download() isn't turned away.
        self->m_downloading = false;
        self->setState(self->restingState());
        qCInfo(voiceLog) << "downloaded the local polish model";
    } catch (...) {
        const QString description = describe(std::current_exception());
        if (!self)
            co_return;
        self->m_downloading = false;
        self->setState(State::failed(downloadFailedPrefix + description));
    }
}

// ---- Adopting a file

QCoro::Task<> LocalModel::adopt(QString path)
{
    // Takes a file the user already has as the current model. The entry is copied because use()
    // may switch models during the hashing; file and stamp then still belong to the model that was
    // checked. Failures are thrown to the caller and leave the state alone.
    QPointer<LocalModel> self(this);
    const LocalLLM entry = m_model;
    const QString folder = m_directory;
    const QString target = modelPath();
    QCoro::Task<QString> hashing = digestOf(path);
    const QString digest = co_await hashing;
    // Without a well-formed digest in the entry no file is accepted, whatever its content.
    if (!VoiceModelStore::isDigest(entry.sha256) || digest != entry.sha256)
        throw Problem::unreadable(wrongFilePrefix + entry.name);
    if (!DataPaths::ensurePrivateFolder(folder))
        throw FileError(folder, QStringLiteral("the folder can't be made"));
    // The file in place is replaced only once the new one is whole beside it.
    if (!sameFile(path, target)) {
        // In the same folder as the target, so the final rename stays within one file system. A
        // remnant of an earlier attempt is removed first, since neither link nor copy would
        // replace it.
        const QString aside = target + QStringLiteral(".adopting");
        QFile::remove(aside);
        // A hard link takes no time and no extra space, and the user's file keeps its name. The
        // sameFile() test above is needed for it: renaming one link over another link to the same
        // file does nothing and would leave the aside name behind.
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
            // Another file system: a copy.
            QFile source(path);
            if (!source.copy(aside)) {
                const QString reason = source.errorString();
                QFile::remove(aside);
                throw FileError(target, reason);
            }
        }
        if (::rename(QFile::encodeName(aside).constData(), QFile::encodeName(target).constData()) != 0) {
            // The reason is read before the cleanup, which may change errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(aside);
            throw FileError(target, reason);
        }
    }
    // Also written when the file was already in place, so adopting the target itself verifies it
    // again. The path comes from the copied entry, as stampPath() would follow a model switched
    // meanwhile.
    writeStampFile(target, QDir(folder).filePath(stampFile(entry)));
    if (!self)
        co_return;
    self->setState(self->restingState());
}

// ---- Server

std::optional<QString> LocalModel::server()
{
    if (serverOverride)
        return serverOverride;
    return bundledServer(BundleInfo::executableFolder());
}

// Gives a path only for an executable file; otherwise isAvailable() is false and start() refuses
// before it touches the state.
std::optional<QString> LocalModel::bundledServer(const QString& programFolder)
{
    const QString path = QDir(programFolder).filePath(QStringLiteral("Helpers/llama/llama-server"));
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return path;
    return std::nullopt;
}

// The first "-c" is the shell's and the second the server's. After the script, the shell takes
// guardName as "$0" and everything from the server's path on as "$@", which the script runs.
// stopLeftover() relies on this order to recognise a guard. The key goes in as a file, because a
// command line shows up in process listings.
QStringList LocalModel::command(const QString& server, const QString& model, quint16 port, const QString& keyFile)
{
    return {QStringLiteral("-c"), guardScript, guardName, server,
            QStringLiteral("-m"), model,
            QStringLiteral("--host"), host,
            QStringLiteral("--port"), QString::number(port),
            QStringLiteral("-ngl"), QStringLiteral("99"),
            QStringLiteral("-c"), QStringLiteral("4096"),
            QStringLiteral("--parallel"), QStringLiteral("1"),
            QStringLiteral("--no-webui"),
            QStringLiteral("--api-key-file"), keyFile};
}

QCoro::Task<QUrl> LocalModel::endpoint()
{
    QPointer<LocalModel> self(this);
    // The timer is off while a caller waits, so an idle stop can't cut into a start. It begins
    // anew with a full period once an address is handed out.
    m_idleWork.reset();
    // A port is known from the launch on, but the server answers only once
    // the start is through: callers during a start wait for it.
    if (!m_startTask && m_process && m_process->isRunning() && m_port > 0) {
        scheduleIdle();
        co_return chatUrl(m_port);
    }
    // (Not declared in the condition: GCC 12 loses such a variable across a suspension.)
    const std::shared_ptr<StartRun> shared = m_startTask;
    if (shared) {
        StartRun::Awaiter waiting{shared};
        co_await waiting;
        if (shared->error)
            std::rethrow_exception(shared->error);
        // A copy: the task's result takes what it is given, and others share the run.
        co_return QUrl(shared->url);
    }
    const auto run = std::make_shared<StartRun>();
    // Stored before start() is called, as start() changes the state and so can lead a listener
    // straight back here; that call then joins this run instead of launching a second server.
    m_startTask = run;
    try {
        QCoro::Task<QUrl> starting = start();
        run->url = co_await starting;
    } catch (...) {
        run->error = std::current_exception();
    }
    run->finish();
    // stop() may have dropped this run and a later call put its own in place; that one must stay.
    if (self && self->m_startTask == run)
        self->m_startTask.reset();
    if (run->error)
        std::rethrow_exception(run->error);
    if (self)
        self->scheduleIdle();
    co_return QUrl(run->url);
}

QCoro::Task<QUrl> LocalModel::start()
{
    QPointer<LocalModel> self(this);
    const std::optional<QString> program = server();
    // These refusals come before the state changes, so a missing program or model leaves it as it
    // was.
    if (!program)
        throw Problem::unreadable(notBundledReason);
    if (!QFileInfo::exists(modelPath()) || !verified())
        throw Problem::unreadable(notDownloadedReason);
    setState(State::starting());
    // Zero is freePort()'s sign of failure, not a port.
    const quint16 port = m_freePort();
    if (port == 0) {
        qCWarning(voiceLog) << "no free port for the local polish model";
        setState(State::failed(didNotStartMessage));
        throw Problem::unreadable(didNotStartReason);
    }

    // Any local user can reach the port: only those who hold the key get an answer.
    const QString key = QString::fromLatin1(ClipCrypto::randomKey().toHex());
    // Written before the launch, because the command line names this file and the server reads it
    // on its own.
    if (!writeKeyFile(key)) {
        qCWarning(voiceLog) << "the local polish model's key can't be written";
        setState(State::failed(didNotStartMessage));
        throw Problem::unreadable(didNotStartReason);
    }
    m_apiKey = key;

    ChildProcesses::Launched launched;
    try {
        launched = m_processes.launch(shell, command(*program, modelPath(), port, keyFilePath()));
    } catch (const ChildProcesses::LaunchError& error) {
        qCWarning(voiceLog).noquote() << "the local polish model can't be started:" << error.description();
        // Nothing was launched, so only the key needs undoing; the process, port and pid file
        // aren't set yet.
        QFile::remove(keyFilePath());
        m_apiKey.clear();
        setState(State::failed(didNotStartMessage));
        throw;
    }
    const std::shared_ptr<ChildProcess> guard = launched.process;
    // The exit handler gets a bare pointer, used only for comparison. A shared one would let the
    // process own itself through its handler and never be freed.
    ChildProcess* const raw = guard.get();
    guard->onExit = [self, raw](int) {
        if (self)
            self->guardEnded(raw);
    };
    // The open end of the guard's standard input. When it closes, also because this program died,
    // the guard's watcher ends the server.
    m_lifeline = std::move(launched.input);
    m_process = guard;
    // While this is set, guardEnded() leaves an exit to the loop below, so a server that dies
    // early shows as failed and not as ready.
    m_awaitedGuard = raw;
    writePidFile(guard->pid());
    m_port = port;

    QElapsedTimer waited;
    waited.start();
    bool healthy = false;
    // A session of its own without a proxy, so a system-wide proxy setting can't divert loopback
    // requests.
    QNetworkAccessManager session;
    session.setProxy(QNetworkProxy::NoProxy);
    // False once the object is gone, stop() has dropped the process or a newer start has replaced
    // it. It is asked again after each wait, before self is used.
    const auto mine = [&] { return self && self->m_process == guard; };
    while (waited.elapsed() < m_startLimit * 1000 && guard->isRunning() && mine()) {
        // The limit is in seconds and elapsed() in milliseconds: with a limit of 30 and 12,500
        // elapsed, the request may take 17.5 s.
        const double left = m_startLimit - waited.elapsed() / 1000.0;
        // Whose answer it is counts: the port may have been taken by another
        // process before the server could listen on it.
        QCoro::Task<bool> asking = healthAnswered(session, port, left);
        const bool answered = co_await asking;
        if (!mine())
            break;
        if (answered && self->serverListens(*guard, port)) {
            healthy = true;
            break;
        }
        QCoro::Task<> waiting = pause(healthRetry);
        co_await waiting;
    }
    // From here on guardEnded() deals with an exit. The comparison keeps a newer start's mark
    // intact.
    if (self && self->m_awaitedGuard == raw)
        self->m_awaitedGuard = nullptr;

    if (!healthy) {
        // Still our process means a real failure: the time ran out or the guard ended. Otherwise
        // someone stopped or replaced it and has already set the state, so this start only reports
        // that it was cancelled.
        if (mine()) {
            // Straight to the failure, without passing through ready.
            self->stopServer();
            self->setState(State::failed(didNotStartMessage));
            throw Problem::unreadable(didNotStartReason);
        }
        throw OfflineTranscriber::Cancelled();
    }
    QCoro::Task<> warming = warm(session, port, key);
    co_await warming;
    if (!mine())
        throw OfflineTranscriber::Cancelled();
    // An exit that guardEnded() has handled makes mine() false above; one that hasn't been
    // reported yet is caught here.
    if (!guard->isRunning()) {
        self->stopServer();
        self->setState(State::failed(didNotStartMessage));
        throw Problem::unreadable(didNotStartReason);
    }
    // Only after the warm-up, so the running state means that the first request needn't wait for
    // the model to load.
    self->setState(State::running());
    qCInfo(voiceLog).noquote() << "local polish model ready in" << QString::number(waited.elapsed() / 1000.0, 'f', 1)
                               << "s";
    co_return chatUrl(port);
}

// True when every listener on the port belongs to the server under this guard. With listeners 41
// and 42 and a server that owns only 41, the answer is false. The empty list is handled apart
// because all_of is true for it.
bool LocalModel::serverListens(const ChildProcess& guard, quint16 port) const
{
    const std::optional<qint32> pid = server(guard.pid(), m_processes);
    if (!pid)
        return false;
    const QList<quint64> listening = m_processes.loopbackListeners(port);
    if (listening.isEmpty())
        return false;
    const QSet<quint64> own = m_processes.socketInodes(*pid);
    return std::all_of(listening.begin(), listening.end(), [&](quint64 inode) { return own.contains(inode); });
}

void LocalModel::writePidFile(qint32 pid) const
{
    // Written as "pid start", for example "4321 987654". The start time tells the guard from a
    // later process with the same number; without one there is no file, as stopLeftover() couldn't
    // check it.
    const std::optional<quint64> started = m_processes.startTime(pid);
    if (!started)
        return;
    QSaveFile file(pidFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QString::number(pid).toUtf8() + ' ' + QByteArray::number(*started));
    file.commit();
}

bool LocalModel::writeKeyFile(const QString& key) const
{
    if (!DataPaths::ensurePrivateFolder(m_directory))
        return false;
    QSaveFile file(keyFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Access is narrowed before the key is written, so it is never in a file that others can read.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray line = key.toLatin1() + '\n';
    if (file.write(line) != line.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void LocalModel::scheduleIdle()
{
    // Dropping the earlier timer makes each use restart the count: with 5 idle minutes, the stop
    // comes 300 s after the latest call.
    m_idleWork.reset();
    QPointer<LocalModel> self(this);
    m_idleWork = m_scheduler.after(m_idleMinutes * 60.0, [self] {
        if (!self)
            return;
        self->stop();
        qCInfo(voiceLog) << "local polish model stopped after idle minutes";
    });
}

void LocalModel::guardEnded(ChildProcess* guard)
{
    // A late exit of a replaced process must not wipe the files and key of its successor, and an
    // exit during a start belongs to start().
    if (m_process.get() != guard || m_awaitedGuard == guard)
        return;
    forgetServer();
    // The model is still on disk, so an unexpected end goes back to ready and the next endpoint()
    // launches again.
    if (m_state.type == State::Case::running || m_state.type == State::Case::starting)
        setState(State::ready());
}

// Ends the server without touching the state, so start() can go straight to failed and stop() can
// choose the resting state.
void LocalModel::stopServer()
{
    m_idleWork.reset();
    if (m_process && m_process->isRunning())
        m_process->terminate();
    forgetServer();
}

// Clears everything tied to one launch, so that no key, port or pid file outlives it. Dropping the
// lifeline also makes the watcher send TERM and, 8 s later, KILL to a server that hangs. Callers
// waiting on the dropped run hold it themselves and still get its result.
void LocalModel::forgetServer()
{
    m_lifeline.reset();
    m_process.reset();
    m_startTask.reset();
    m_awaitedGuard = nullptr;
    QFile::remove(pidFilePath());
    QFile::remove(keyFilePath());
    m_apiKey.clear();
    m_port = 0;
}

void LocalModel::stop()
{
    stopServer();
    // Other states stay: a failure keeps its message and a download its progress.
    if (m_state.type == State::Case::running || m_state.type == State::Case::starting)
        setState(restingState());
}

bool LocalModel::isRunning() const
{
    return m_process && m_process->isRunning();
}

// The guard's id, not the server's; serverProcessID() looks for the server among its children.
std::optional<qint32> LocalModel::processID() const
{
    if (!m_process)
        return std::nullopt;
    return m_process->pid();
}

std::optional<qint32> LocalModel::serverProcessID() const
{
    if (!m_process)
        return std::nullopt;
    return server(m_process->pid(), m_processes);
}

qint64 LocalModel::footprint() const
{
    if (!m_process)
        return 0;
    // Falls back to the guard while no server can be told apart, as in the first moments after a
    // launch.
    const qint32 measured = serverProcessID().value_or(m_process->pid());
    return ProcessMemory::footprint(measured);
}

// The guard's children are the server and the watcher, a subshell that bears the shell's name, so
// the first child not named like a helper is the server. Between fork and exec the server has the
// shell's name too; the result is then empty, and start() simply asks again.
std::optional<qint32> LocalModel::server(qint32 under, const ChildProcesses& processes)
{
    static const QStringList helpers{QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"),
                                     QStringLiteral("zsh"), QStringLiteral("sleep")};
    const QList<qint32> children = processes.children(under).mid(0, childrenLooked);
    for (const qint32 child : children) {
        const std::optional<QString> name = processes.name(child);
        if (name && !helpers.contains(*name))
            return child;
    }
    return std::nullopt;
}

// Ends a guard that an earlier run left behind, but only if the recorded process is provably the
// same one. The pid file is removed before the checks, so a stale or damaged one is considered
// just once.
void LocalModel::stopLeftover(const QString& pidFile, ChildProcesses& processes)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    QFile::remove(pidFile);

    QStringList pieces;
    for (const QString& piece : text.split(u' ', Qt::SkipEmptyParts))
        pieces.append(piece.trimmed());
    if (pieces.size() != 2 || pieces[0].isEmpty())
        return;
    const std::optional<qint32> pid = readPid(pieces[0]);
    const std::optional<quint64> recorded = readStartTime(pieces[1]);
    // Ids below 2 are refused because kill gives 0 and negative numbers a meaning for whole
    // groups, and 1 is the system's first process.
    if (!pid || !recorded || *pid < 2)
        return;
    // Start times come in steps of 10 ms, so another process could share
    // one: it must also be ours and be the guard.
    if (processes.startTime(*pid) != recorded || processes.owner(*pid) != processes.userID())
        return;
    // Counted from the program name: shell, "-c", script, then guardName at index 3, as command()
    // lays them out. value() gives an empty entry for a shorter list instead of reading past its
    // end.
    const std::optional<QList<QByteArray>> arguments = processes.arguments(*pid);
    if (!arguments || arguments->value(3) != guardName.toUtf8())
        return;
    // The signal goes to the guard, whose trap passes it on to the server.
    if (processes.signal(*pid, SIGTERM))
        qCInfo(voiceLog) << "stopped a polish model server left running";
}

// Binding to port 0 lets the kernel choose a free one, and getsockname reads which it was. The
// socket closes on return so the server can bind the port; another process could get there first,
// which is why start() checks with serverListens(). Any failure gives 0.
quint16 LocalModel::freePort()
{
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid())
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoPlatform/Process/UniqueFd.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class ChildProcess;
class ChildProcesses;
class ProblemLog;
class ScheduledWork;
class Scheduler;

// The local polish model: the chosen catalog entry and its file in the model
// folder with the verified stamp, its download and adoption, and the server
// that runs it on 127.0.0.1 as the child of a small shell guard, which ends
// it when this process goes, however it goes. Main thread only.
class LocalModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(LocalModel)
public:
    struct State {
        enum class Case { downloading, failed, notDownloaded, ready, starting, running };
        Case type = Case::notDownloaded;
        double progress = 0; // downloading: 0 to 1
        QString message;     // failed: a sentence for the user

        static State downloading(double progress) { return {Case::downloading, progress, {}}; }
        static State failed(QString message) { return {Case::failed, 0, std::move(message)}; }
        static State notDownloaded() { return {Case::notDownloaded, 0, {}}; }
        static State ready() { return {Case::ready, 0, {}}; }
        static State starting() { return {Case::starting, 0, {}}; }
        static State running() { return {Case::running, 0, {}}; }
        // The case and its value.
        bool operator==(const State& other) const = default;
    };

    // What the model is built over; empty members take the system's own.
    struct Services {
        ChildProcesses* processes = nullptr;
        // The idle stop and the download's waits between passes.
        Scheduler* scheduler = nullptr;
        ProblemLog* problems = nullptr;
        // LocalModel::freePort when unset; 0 means no port.
        std::function<quint16()> freePort;
        // What `downloaded()` looks through; LocalLLM::catalog() when empty.
        QList<LocalLLM> catalog;
        // How long a start waits for the server's health.
        double startLimit = 60;
    };

    static constexpr double healthRetry = 0.15;
    static constexpr double warmTimeout = 20;
    static constexpr int childrenLooked = 32;
    // The download's progress is shown in steps of this much.
    static constexpr double progressStep = 0.001;

    static inline const QString problemArea = QStringLiteral("this computer's model");
    static inline const QString downloadFailedPrefix = QStringLiteral("Couldn't download it: ");
    static inline const QString checksumReason = QStringLiteral("the download didn't check out; try again");
    static inline const QString notBundledReason = QStringLiteral("the local model's engine isn't bundled");
    static inline const QString notDownloadedReason = QStringLiteral("this computer's model isn't downloaded");
    static inline const QString didNotStartReason = QStringLiteral("this computer's model didn't start");
    static inline const QString didNotStartMessage = QStringLiteral("This computer's model didn't start.");
    static inline const QString wrongFilePrefix = QStringLiteral("that file isn't ");

    static inline const QString pidFileName = QStringLiteral("server.pid");
    // The key the running server takes, owner-only, for its life only: it
    // reaches the server through this file, never through its arguments,
    // which every local user can read in /proc.
    static inline const QString keyFileName = QStringLiteral("server.key");
    static inline const QString guardName = QStringLiteral("pemzo-llama-guard");
    static inline const QString shell = QStringLiteral("/bin/sh");
    // Runs the server command given as its arguments and makes sure the
    // server never outlives us: it ends when we send TERM, when its input
    // (our lifeline) closes, and is killed 8 seconds after that at the
    // latest. Every expansion is quoted, so no path can run anything.
    static const QString guardScript;

    // The model folder's files of an entry.
    static QString modelFile(const LocalLLM& entry) { return entry.id + QStringLiteral(".gguf"); }
    static QString partFile(const LocalLLM& entry) { return modelFile(entry) + QStringLiteral(".part"); }
    static QString stampFile(const LocalLLM& entry) { return modelFile(entry) + QStringLiteral(".verified"); }

    // Stops a server an earlier run left behind (see stopLeftover).
    LocalModel(LocalLLM model, QString directory, QObject* parent = nullptr);
    LocalModel(LocalLLM model, QString directory, Services services, QObject* parent = nullptr);
    // Stops the server, without telling onChange.
    ~LocalModel() override;

    const State& state() const { return m_state; }
    // Called after every change of the state.
    std::function<void()> onChange;
    const LocalLLM& model() const { return m_model; }
    const QString& directory() const { return m_directory; }
    quint16 port() const { return m_port; }
    int idleMinutes() const { return m_idleMinutes; }
    void setIdleMinutes(int minutes) { m_idleMinutes = minutes; }

    QString modelPath() const;
    QString partPath() const;
    QString stampPath() const;
    QString pidFilePath() const;
    QString keyFilePath() const;

    // The stamp file holds exactly the stamp of the model file as it is now.
    bool verified() const;
    bool isDownloaded() const;
    // Downloaded, verified, and the server program is there.
    bool isAvailable() const;
    // The catalog entries whose model file is in the folder, stamps unchecked.
    QList<LocalLLM> downloaded() const;
    // Everything directly in the folder; 0 when it can't be listed.
    qint64 diskBytes() const;

    // Switches to another entry: ignored for the entry in use and during a download.
    void use(const LocalLLM& entry);
    // Downloads and verifies the model in the background; ignored during a download.
    void download();
    // Stops the server and deletes the model file and its stamp.
    void remove();
    // Takes in a GGUF file the user has: linked when it can be, else copied.
    // Throws AudioFileReader::Problem for a file that isn't this model (the
    // model in place stays), FileError when the folder or the copy fails.
    [[nodiscard]] QCoro::Task<> adopt(QString path);
    // Writes the model file's stamp; a failure leaves the model unverified.
    void writeStamp() const;

    // The server program: the override when set, else
    // Helpers/llama/llama-server beside this program when it is an
    // executable file. Never looked up in PATH.
    static std::optional<QString> serverOverride;
    static std::optional<QString> server();
    // Helpers/llama/llama-server in the folder, when it is an executable file.
    static std::optional<QString> bundledServer(const QString& programFolder);
    // The arguments of /bin/sh that start the guard with the server, which
    // answers only requests that carry the key in the file as their bearer token.
    static QStringList command(const QString& server, const QString& model, quint16 port, const QString& keyFile);

    // The chat-completions URL of a running server, starting one when none
    // runs; concurrent callers share one start. Every success pushes the idle
    // stop back. Throws AudioFileReader::Problem, ChildProcesses::LaunchError,
    // and OfflineTranscriber::Cancelled when the server was stopped or replaced while it started.
    [[nodiscard]] QCoro::Task<QUrl> endpoint();
    // The bearer token of the server the last endpoint() gave: made anew,
    // at random, for every start; empty when none runs.
    const QString& apiKey() const { return m_apiKey; }
    // Stops the server and forgets it; safe when nothing runs.
    void stop();
    bool isRunning() const;
    std::optional<qint32> processID() const;
    std::optional<qint32> serverProcessID() const;
    // The memory the server uses in bytes, by ProcessMemory's rule: the
    // server under the guard, else the guard; 0 with no guard or nothing readable.
    qint64 footprint() const;

    // The first child of the process, of the first 32 the system lists,
    // that is no shell and no sleep.
    static std::optional<qint32> server(qint32 under, const ChildProcesses& processes);
    // Signals the guard recorded in the file when it is still that process:
    // the same start time, our user, and the guard's name as its argv[3].
    // The file is deleted.
    static void stopLeftover(const QString& pidFile, ChildProcesses& processes);
    // A free TCP port on 127.0.0.1; 0 when none can be had.
    static quint16 freePort();

Q_SIGNALS:
    void stateChanged();

private:
    struct StartRun;

    void setState(State state);
    State restingState() const;
    QCoro::Task<> runDownload();
    QCoro::Task<QUrl> start();
    void scheduleIdle();
    void guardEnded(ChildProcess* guard);
    // The port's listening sockets are all the server's own.
    bool serverListens(const ChildProcess& guard, quint16 port) const;
    void writePidFile(qint32 pid) const;
    // A new random key into the key file, owner-only; false when it can't be written.
    [[nodiscard]] bool writeKeyFile(const QString& key) const;
    // stop() without the change of state.
    void stopServer();
    void forgetServer();

    LocalLLM m_model;
    QString m_directory;
    ChildProcesses& m_processes;
    Scheduler& m_scheduler;
    ProblemLog& m_problems;
    std::function<quint16()> m_freePort;
    QList<LocalLLM> m_catalog;
    double m_startLimit;

    State m_state;
    std::shared_ptr<ChildProcess> m_process;
    UniqueFd m_lifeline;
    quint16 m_port = 0;
    QString m_apiKey;
    std::unique_ptr<ScheduledWork> m_idleWork;
    std::shared_ptr<StartRun> m_startTask;
    // The guard a start still waits for: its end is the start's to report.
    ChildProcess* m_awaitedGuard = nullptr;
    int m_idleMinutes = 5;
    // A transfer is running; the state alone doesn't say so after a remove().
    bool m_downloading = false;
};

} // namespace pemzo

#pragma once

#include "PemzoPlatform/System/SystemEvents.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Clips/ClipIndex.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"
#include "PemzoSyncCore/Clips/HistoryVersions.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/Models.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoSyncCore/Clips/RichText.h"
#include "PemzoSyncCore/Sync/SocketClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace pemzo {

class BackupArchiveReader;
class BackupArchiveWriter;
class Clock;
struct Edition;
class Keychain;
class LinkStoring;
class Pasteboard;
class ScheduledWork;
class Scheduler;
class SyncAPI;
class UserDefaults;

// The clipboard side's one long-lived object: it owns the sealed clip history,
// records every copy made on this machine, offers the history operations the
// windows call and, while a link exists, keeps the phone in step. Confined to
// the main thread; only the preparation of captured clips runs elsewhere.
class SyncEngine final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SyncEngine)
public:
    struct Status {
        enum class Case { offline, notLinked, connecting, connected, paused };

        static Status offline(const QString& reason) { return {Case::offline, reason}; }
        static Status notLinked() { return {Case::notLinked, {}}; }
        static Status connecting() { return {Case::connecting, {}}; }
        static Status connected() { return {Case::connected, {}}; }
        static Status paused() { return {Case::paused, {}}; }

        Case type = Case::notLinked;
        QString reason; // offline only; shown to the user

        bool operator==(const Status&) const = default;
    };

    // The last clip received or sent.
    struct Activity {
        QString device;
        QString preview;
        QDateTime at;
        bool operator==(const Activity&) const = default;
    };

    // One capture, prepared off the main thread.
    struct Prepared {
        ClipContent content;
        QString fingerprint;
        std::optional<QString> file;
        std::optional<QString> rich;
        std::optional<QString> format;
        std::optional<qint64> bytes;
    };

    // How an incoming clip came in.
    enum class Mode { live, catchUp, backfill };

    // One entry of the inbox.
    struct Incoming {
        RemoteClip clip;
        Mode mode = Mode::live;
        qint64 receivedAt = 0; // epoch ms
    };

    struct ExportCounts {
        int clips = 0;
        int images = 0;
        bool operator==(const ExportCounts&) const = default;
    };

    // A restore of the history that leaves the main thread free: begun and
    // finished there, with read() in between on any thread.
    class HistoryRestore {
    public:
        // Reads the archive's clips and seals the side files of those the
        // history lacks into its store. `beforeEach` runs before each clip;
        // what it throws ends the read. Throws the reader's failure.
        void read(const BackupArchiveReader& reader, const std::function<void()>& beforeEach = {});

    private:
        friend class SyncEngine;
        std::shared_ptr<HistoryStore> m_store;
        QSet<QString> m_ids;
        QSet<QString> m_fingerprints;
        QList<HistoryItem> m_read;
    };

    // What the engine is built from. The referenced objects must outlive it.
    struct Setup {
        QString deviceName = QStringLiteral("Mac");
        std::shared_ptr<LinkStoring> store;
        UserDefaults* defaults = nullptr;
        Pasteboard* pasteboard = nullptr;
        QString historyDirectory;
        QNetworkAccessManager* session = nullptr;
        // The application in front, asked when a copy declares no source.
        std::function<std::optional<QString>()> frontmostApp;
        std::optional<QByteArray> localHistoryKey;
        Clock* clock = nullptr;         // the system clock when none
        Scheduler* scheduler = nullptr; // the main thread's timers when none
        // Sleep, screens, session and network; nothing is observed when none.
        std::shared_ptr<SystemEvents> systemEvents;

        // What the application controller hands the engine in the edition:
        // the public edition keeps no link of its own and seals the history
        // with the local key; the personal one keeps its link in the keychain
        // and seals the history with the link key.
        static Setup forEdition(const Edition& edition, UserDefaults& defaults, Pasteboard& pasteboard,
                                const std::function<std::optional<QByteArray>()>& localHistoryKey,
                                Keychain& keychain);
    };

    // Shown while offline.
    static const QString reconnectingText;       // "Reconnecting…"
    static const QString noInternetText;         // "No internet connection"
    static const QString serverUnreachableText;  // "Can't reach the sync server"
    static const QString tokenRejectedText;      // "Token rejected. Enter a new link code."
    static const QString signedOutText;          // "Signed out. Sign in again."
    static const QString cantDecryptText;        // "Can't decrypt. Check the link code."
    static const QString cantReadClipsText;      // "Can't read your clips. This device may ..."
    // Shown while the history is not on disk as it should be.
    static const QString historyUnsavedText;     // "Can't save clips to disk"
    static const QString historyRepairedText;    // "History damaged · %1 kept" (clips)

    // The engine's user-defaults keys (not registered; see the readers for unset values).
    static const QString pausedKey;            // "paused"
    static const QString linkFingerprintKey;   // "linkFingerprint"
    static const QString lastSeqKey;           // "lastSeq"
    static const QString historyBackfilledKey; // "historyBackfilled"
    static const QString historyRefillKey;     // "historyRefill": a rebuilt history waits for its lost clips
    static const QString historyLimitKey;      // "historyLimit"

    static constexpr double pollInterval = 0.4;
    static constexpr double pollTolerance = 0.1;
    static constexpr double pingInterval = 20;
    static constexpr double pongTimeout = 8;
    static constexpr double repeatWindow = 10;
    static constexpr double codeFreshness = 600;
    static constexpr double defaultUndoWindow = 6;
    static constexpr int freshLinkClips = 100;
    static constexpr qint64 maxUploadTextJSON = 1'300'000;
    static constexpr int maxPendingUploads = 100;
    static constexpr int defaultHistoryLimit = 500;
    static constexpr int minimumHistoryLimit = 20;
    // How long stop() waits for copies still being prepared.
    static constexpr double stopCaptureWait = 2.0;
    // A clip that fails this many passing attempts is given up.
    static constexpr int maxUploadAttempts = 20;
    static constexpr int catchUpPageSize = 200;
    static constexpr double probeTimeout = 4;

    explicit SyncEngine(Setup setup, QObject* parent = nullptr);
    ~SyncEngine() override;

    // ---- Lifecycle
    void start();
    void stop();
    // Returns once pending capture work is done.
    QCoro::Task<> settle();
    // No capture is queued or being prepared.
    bool captureIdle() const { return !m_captureInFlight && m_captureQueue.empty(); }
    // No incoming clip is waiting or being stored.
    bool inboxIdle() const { return !m_draining && m_inbox.isEmpty(); }
    bool uploading() const { return m_uploading; }
    bool catchingUp() const { return m_catchingUp; }

    // ---- State callers read
    const QString& deviceName() const { return m_deviceName; }
    Status status() const { return m_status; }
    const QList<HistoryItem>& history() const { return m_history; }
    // How history() came from `earlier` when it was the history one change
    // ago: the steps of that change, so a copy of the list need not be compared.
    const QList<HistoryVersions::Step>* historyStepsAfter(const QList<HistoryItem>& earlier) const
    {
        return m_versions.stepsAfter(earlier, m_history);
    }
    // The history is still being read: history() holds its first screen
    // (the clips shown first) and the clips recorded meanwhile, and nothing
    // is written until the whole list is in.
    bool historyLoading() const { return m_loading.has_value(); }
    // Pinned and image clips in history(), kept as it changes.
    qsizetype pinnedCount() const { return m_pinnedCount; }
    qsizetype imageCount() const { return m_imageCount; }
    const QList<Device>& devices() const { return m_devices; }
    bool presenceSupported() const { return m_presenceSupported; }
    std::optional<QDateTime> lastSync() const { return m_lastSync; }
    std::optional<Activity> lastReceived() const { return m_lastReceived; }
    std::optional<Activity> lastSent() const { return m_lastSent; }
    bool networkAvailable() const { return m_networkAvailable; }
    // What the windows' status says of the history on disk: that writes fail,
    // or, until dismissed, that a damaged history was repaired.
    std::optional<QString> historyProblem() const;
    // The repaired-history note has been seen; a failing write still shows.
    void dismissHistoryNotice();
    const std::optional<QByteArray>& localHistoryKey() const { return m_localHistoryKey; }
    std::optional<QString> ownDeviceId() const { return m_ownDeviceId; }
    void setOwnDeviceId(const std::optional<QString>& id) { m_ownDeviceId = id; }
    double undoWindow() const { return m_undoWindow; }
    void setUndoWindow(double seconds) { m_undoWindow = seconds; }
    // Uploads waiting, oldest first.
    const QList<HistoryStore::PendingUpload>& pendingUploads() const { return m_pending; }
    int pendingCount() const { return int(m_pending.size()); }
    QSet<QString> pendingIDs() const;
    // The device that stands for the phone.
    std::optional<Device> phone() const;

    // ---- The server side
    // Connects, or catches up, refreshes the devices and sends what waits.
    void syncNow();
    void refreshDevices();
    // The text that is sent for a text clip: cut so that its JSON stays small enough.
    static QString fitForUpload(const QString& text);

    // ---- Around the application's own text delivery into other apps
    void holdIncoming();
    void releaseIncoming();

    std::function<void()> onChange;
    std::function<void(const HistoryItem& item)> onApplied;
    std::function<void(const QString& code, const std::optional<QString>& app)> onCode;
    std::function<void(const LinkCode& link)> onLinkCodeCopied;

    // ---- The link and the pause switch
    // Whether the link store kept the link; nothing changes when it did not.
    [[nodiscard]] bool setLink(const LinkCode& link);
    bool isCurrentLink(const LinkCode& link) const;
    // Whether the link is gone from the link store. When the store could not
    // forget it, nothing changes: the engine stays linked, as the next start
    // would find it again.
    [[nodiscard]] bool unlink();
    void setPaused(bool paused);
    bool paused() const;
    bool isLinked() const { return m_link.has_value(); }
    const std::optional<LinkCode>& linkCode() const { return m_link; }
    // Lowercase hex SHA-256 of the URL, the token (or the api version from 2
    // on) and the key: which link the stored sequence state belongs to.
    static QString fingerprint(const LinkCode& link);

    // ---- History operations
    std::optional<HistoryItem> lastDeleted() const;
    HistoryStore* imageStore() const { return m_historyStore.get(); }
    // The same store, held by the caller: for readers off the main thread,
    // which must not lose it when the engine opens another.
    std::shared_ptr<HistoryStore> sharedImageStore() const { return m_historyStore; }
    qint64 historyDiskUsage() const;
    std::optional<ClipContent> content(const HistoryItem& item) const;
    std::optional<RichText> richText(const HistoryItem& item) const;
    // Puts the clip on the pasteboard without recording it again.
    bool copy(const HistoryItem& item, bool plain);
    // Records the clip anew and, while syncing, uploads it.
    void send(const HistoryItem& item);
    // Removes the clip now; its files go when the undo window has passed.
    void deleteItem(const HistoryItem& item);
    std::optional<HistoryItem> undoDelete();
    void setPinned(const HistoryItem& item, bool pinned);
    int clearImages(const QDateTime& before);
    void clearHistory();
    // A text neither this engine nor other clipboard tools keep (the link code).
    void copyWithoutSync(const QString& text);
    // Throws the writer's failure.
    ExportCounts backUpHistory(BackupArchiveWriter& writer);
    // Clips added; throws the reader's failure and then leaves the history as it was.
    int restoreHistory(const BackupArchiveReader& reader);
    // restoreHistory in its steps, for a caller that reads off the main thread.
    HistoryRestore beginRestore();
    // Adds what was read and gives how many clips; a clip the history took
    // meanwhile is dropped with its files. Throws HistoryClosed when the
    // store it was read into was closed meanwhile (another link).
    int finishRestore(HistoryRestore restore);
    struct HistoryClosed : std::exception {
        const char* what() const noexcept override
        {
            return "The clip history was closed while the backup was put back. Restore it again.";
        }
    };
    int historyLimit() const;
    void setHistoryLimit(int limit);

    // ---- Around the application's own pasteboard writes
    void suspendCapture();
    void wroteWhileSuspended();
    void resumeCapture();

private:
    // Tests reach the internal steps (insert, trim, the gates) through it.
    friend struct SyncEngineProbe;

    struct HeldIncoming {
        ClipContent content;
        QString fingerprint;
        bool concealed = false;
    };
    struct TrashEntry {
        HistoryItem item;
        std::shared_ptr<ScheduledWork> work;
    };
    // One step of the capture chain: prepared on the worker, finished on the main thread.
    struct CaptureJob {
        quint64 generation = 0;
        std::shared_ptr<HistoryStore> store;
        std::function<std::optional<Prepared>(HistoryStore& store)> prepare;
        std::function<void(const Prepared& prepared)> finish;
        std::optional<Prepared> result; // written by the worker before it reports back
        bool completed = false;         // main thread
    };

    // Lifecycle and observers
    void setStatus(const Status& status);
    void changed();
    void observeSystem();
    void stopPolling();
    // Shows the first screen when the store knows it and reads the rest off
    // the main thread; otherwise reads the whole list, waiting for it.
    void loadHistory();
    // Takes the whole list, waiting for it if need be, then what was held.
    void completeLoad();
    void adoptLoaded(QList<HistoryItem> items);
    // Runs the work now, or once the whole history is in.
    void whenLoaded(std::function<void()> work);
    // Makes the store of the history folder sealed with the key; its write
    // reports reach historyWritten() on the main thread.
    void openStore(const ClipCrypto& crypto);
    void historyWritten(bool committed);
    void updateLastLocalCopyAt();

    // Link
    void configure(const LinkCode& link);
    bool recording() const;
    bool syncing() const;
    void closeSocket();
    // Drops what is being prepared for the current store, then lets the
    // store go: its writes are done and it is closed before another opens.
    void releaseStore();

    // Polling and capture
    void startPolling();
    void pollPasteboard();
    // The pasteboard's own change notification: one poll at once while polling runs.
    void pasteboardChanged();
    void captureStartupPasteboard();
    void enqueueCapture(const PasteboardBridge::Capture& capture, qint64 created, const std::optional<QString>& app,
                        bool upload, bool onlyIfNew);
    void record(const Prepared& prepared, const QString& id, qint64 created, const std::optional<QString>& app,
                bool upload, bool onlyIfNew, bool force);
    std::optional<QString> sourceApp(const std::optional<QString>& bundleId) const;
    void queueUpload(const QString& id, qint64 created);
    static QString newClipId();
    // Off the main thread: seals the clip's side files and fingerprints it.
    static std::optional<Prepared> prepare(const ClipContent& content, const std::optional<RichText>& rich,
                                           const QString& id, HistoryStore& store);
    static HistoryItem makeItem(const Prepared& prepared, const QString& id, const QString& device, qint64 created,
                                const std::optional<QString>& app);

    // The capture chain: one job prepared at a time, recorded in order.
    void chain(std::shared_ptr<CaptureJob> job);
    void startNextCapture();
    void completeCapture(std::shared_ptr<CaptureJob> job);
    // Waits at most the seconds for the chain; true when it ran dry.
    bool drainCaptures(double seconds);
    void dropCaptures();

    // History
    void insert(HistoryItem item);
    void removeReplacedFiles(const HistoryItem& item, const QList<HistoryItem>& removed) const;
    // The history changed by the steps, with no copy of a list someone else holds.
    void changeHistory(const QList<HistoryVersions::Step>& steps);
    // insert() when the index tells which clips it replaces without a pass over the history.
    void insertIndexed(HistoryItem item, const ClipIndex::Uses& uses);
    // The running counts and the index: counted anew over the history, or moved by one clip.
    void recount();
    void count(const HistoryItem& item, int by);
    // The index of a long history is made off the main thread; insert() reads every clip meanwhile.
    void buildIndex();
    // What insert() shows while the history loads: no trim, no file, no write.
    void showInserted(HistoryItem item);
    // As insert() of each item in turn, in one pass over the history.
    void insertAll(QList<HistoryItem> items);
    QList<HistoryItem> trimmed();
    void removeFiles(const QList<HistoryItem>& items) const;
    void removePending(const QSet<QString>& ids);
    void saveHistory();
    void savePending();
    void finishDelete(const QString& id);
    void finishDeletes();
    void applyHeld();
    void writeIncoming(const HeldIncoming& clip);
    qint64 now() const;

    // The server side: uploads, the live socket, catch-up and receive.
    void connect();
    QCoro::Task<> connectWithFreshToken();
    void flushUploads(bool reset);
    QCoro::Task<> runUploads();
    QCoro::Task<> upload(HistoryItem item, qint64 created, SyncAPI* api, ClipCrypto crypto,
                         std::shared_ptr<HistoryStore> store);
    void scheduleUploadRetry();
    void dropUpload(const QString& id, const QString& why);
    void handle(std::exception_ptr error);
    void startPing();
    void stopPing();
    void ping(double timeout);
    void socketOpened();
    void socketClosed(const QString& reason);
    void socketText(const QString& text);
    void scheduleReconnect();
    void diagnose();
    QCoro::Task<> runDiagnosis(qint64 since);
    void networkChanged(bool available);
    void woke();
    void probe();
    bool idleLink() const;

    void catchUp();
    QCoro::Task<> runCatchUp();
    void scheduleCatchUpRetry();
    void receive(QList<RemoteClip> clips, Mode mode);
    void removeRemotely(const QString& id);
    QCoro::Task<> runDeviceRefresh();
    void drain();
    QCoro::Task<> runDrain();
    QCoro::Task<bool> ingest(QList<Incoming> batch);
    bool isFreshCode(qint64 created) const;
    qint64 lastSeq() const;
    // Notes that clips up to seq are handled; commitAdvance() stores it once
    // the clips it covers are on disk, so a crash never skips a clip. False
    // when the history write did not commit: "lastSeq" stays.
    void advance(qint64 seq);
    QCoro::Task<bool> commitAdvance();

    // From the setup
    QString m_deviceName;
    std::shared_ptr<LinkStoring> m_store;
    UserDefaults& m_defaults;
    Pasteboard& m_pasteboard;
    QString m_historyDirectory;
    QNetworkAccessManager* m_session;
    std::function<std::optional<QString>()> m_frontmostApp;
    std::optional<QByteArray> m_localHistoryKey;
    Clock& m_clock;
    Scheduler& m_scheduler;
    std::shared_ptr<SystemEvents> m_systemEvents;

    // Visible state
    Status m_status;
    QList<HistoryItem> m_history;
    QList<Device> m_devices;
    bool m_presenceSupported = false;
    std::optional<QDateTime> m_lastSync;
    std::optional<Activity> m_lastReceived;
    std::optional<Activity> m_lastSent;
    bool m_networkAvailable = true;
    std::optional<QString> m_ownDeviceId;
    double m_undoWindow = defaultUndoWindow;

    // The history and the link
    std::shared_ptr<HistoryStore> m_historyStore;
    std::optional<LinkCode> m_link;
    std::unique_ptr<SyncAPI> m_api;
    std::optional<ClipCrypto> m_crypto;

    // The connection
    SocketClient m_socket;
    bool m_socketOpen = false;
    std::unique_ptr<ScheduledWork> m_pingTimer;
    std::unique_ptr<ScheduledWork> m_pongDeadline;
    std::unique_ptr<ScheduledWork> m_reconnectWork;
    std::unique_ptr<ScheduledWork> m_retryWork;
    std::unique_ptr<ScheduledWork> m_catchUpRetryWork;
    bool m_tokenRejected = false;
    qint64 m_queuedSeq = 0;
    int m_decryptFailures = 0;
    // Moves whenever the link's server client is replaced or dropped; a task
    // of an older client stops at its next step.
    quint64 m_linkGeneration = 0;
    qint64 m_connectStartedAt = 0; // monotonic ms
    double m_backoff = 1;
    bool m_awaitingPong = false;
    bool m_uploading = false;

    // Receiving
    QList<Incoming> m_inbox;
    bool m_draining = false;
    bool m_catchingUp = false;
    bool m_catchUpAgain = false;
    double m_catchUpBackoff = 2;
    struct RemoteMark {
        QString fingerprint;
        qint64 at = 0; // epoch ms
    };
    std::optional<RemoteMark> m_lastRemote;

    // The pasteboard
    std::unique_ptr<ScheduledWork> m_pollTimer;
    bool m_polling = false;
    bool m_changedWhilePolling = false;
    qint64 m_lastChangeCount = 0;
    qint64 m_ownChangeCount = -1;
    std::optional<QString> m_lastFingerprint;
    qint64 m_lastLocalCopyAt = 0;
    int m_captureSuspended = 0;
    qint64 m_countAtSuspend = -1;
    std::optional<qint64> m_ownWriteCount;
    int m_incomingHeld = 0;
    std::optional<HeldIncoming> m_heldIncoming;

    // Uploads and deletes
    QList<HistoryStore::PendingUpload> m_pending;
    QList<TrashEntry> m_trash;

    // The capture chain
    QThreadPool m_preparation;
    std::deque<std::shared_ptr<CaptureJob>> m_captureQueue;
    std::shared_ptr<CaptureJob> m_captureInFlight;
    // Moves whenever the store or its history is replaced; older jobs are dropped.
    quint64 m_storeGeneration = 0;

    std::unique_ptr<SystemEvents::Observation> m_observation;
    // The sequence number reached by the batch being ingested, not yet stored.
    qint64 m_seqToCommit = 0;
    // A load still running: the whole list arrives in `loaded` from the
    // store's queue; clips inserted meanwhile and work that needs the whole
    // list wait for it.
    struct LoadedHistory {
        QMutex lock;
        std::optional<QList<HistoryItem>> items;
    };
    struct LoadingHistory {
        std::shared_ptr<LoadedHistory> loaded;
        QList<HistoryItem> held;
        std::vector<std::function<void()>> afterwards;
        bool pendingHeld = false;
    };
    std::optional<LoadingHistory> m_loading;
    qsizetype m_pinnedCount = 0;
    qsizetype m_imageCount = 0;
    std::optional<ClipIndex> m_index;
    // While the index is made: its number, and the clips counted in or out since it began.
    quint64 m_indexTicket = 0;
    std::optional<QList<std::pair<HistoryItem, int>>> m_indexMoves;
    HistoryVersions m_versions;
    // The last history write left clips off the disk.
    bool m_historyUnsaved = false;
    std::optional<QString> m_historyNotice;
};

} // namespace pemzo

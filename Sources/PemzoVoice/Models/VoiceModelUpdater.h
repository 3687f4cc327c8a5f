#pragma once

#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Voice/TrainerStatus.h"
#include "PemzoSyncCore/Voice/VoiceModelNames.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class Clock;
class Scheduler;
class SyncAPI;
class UserDefaults;
class VoiceModelStore;

// Keeps the speech models current and chooses the folder dictation loads:
// asks the trainer for its status through the sync server, opens it and the
// user's version names with the voice key, makes sure the stock model is on
// disk, installs the trainer's current version and prunes the others. All
// of it is published as one Snapshot through onChange. One instance lives
// for the whole process; a check or stock fill that runs keeps what it needs
// alive, and its callbacks hold the updater's state weakly.
class VoiceModelUpdater final {
    Q_DISABLE_COPY(VoiceModelUpdater)
public:
    struct Phase {
        enum class Kind { idle, checking, downloadingOriginal, installing, failed };
        Kind kind = Kind::idle;
        QString version; // installing
        qint64 done = 0; // downloadingOriginal, installing: bytes
        qint64 total = 0;
        QString message; // failed

        static Phase idle() { return {}; }
        static Phase checking() { return {Kind::checking, {}, 0, 0, {}}; }
        static Phase downloadingOriginal(qint64 done, qint64 total)
        {
            return {Kind::downloadingOriginal, {}, done, total, {}};
        }
        static Phase installing(QString version, qint64 done, qint64 total)
        {
            return {Kind::installing, std::move(version), done, total, {}};
        }
        static Phase failed(QString message) { return {Kind::failed, {}, 0, 0, std::move(message)}; }
        bool operator==(const Phase&) const = default;
    };

    struct Snapshot {
        std::optional<TrainerStatus> status; // the last opened, or the one saved
        VoiceModelNames names;
        Phase phase;
        std::optional<qint64> lastChecked; // epoch milliseconds
        std::optional<QString> activeKey; // absent: the stock model
        std::optional<QString> activeDir; // the folder to load; absent when none is usable
        bool useOriginal = false;
        bool originalReady = false;
        // Why the last stock fill failed; absent once one succeeds or the stock is ready.
        std::optional<QString> stockFailure;

        bool operator==(const Snapshot&) const = default;

        // The report of the active key's version.
        std::optional<TrainerStatus::ModelReport> activeVersion() const;
        QString activeLabel(const Edition& edition = Edition::current()) const;
        // The failed phase is the stock model's, not the folder in use.
        bool stockFailed() const;
        // "44% fewer mistakes than the original", when the active version saves any.
        std::optional<QString> gainText() const;
    };

    using OnChange = std::function<void(const Snapshot&)>;

    static constexpr double interval = 1800;
    static constexpr double busyInterval = 120;
    // A little under the interval, so a 120-second timer doesn't skip one.
    static constexpr double dueAfter = 1740;

    inline static const QString etagKey = QStringLiteral("voice.trainerEtag");
    inline static const QString useOriginalKey = QStringLiteral("voice.useOriginal");
    inline static const QString statusFile = QStringLiteral("status.json");
    inline static const QString namesFile = QStringLiteral("names.json");

    inline static const QString noConnectionText = QStringLiteral("No connection. Tries again later.");
    inline static const QString notSentText = QStringLiteral("The trainer hasn't finished sending this version");
    inline static const QString notSealedText = QStringLiteral("This version wasn't sealed with your link key");

    // A status or manifest that opened but isn't the record it should be.
    struct UnreadableRecord : std::exception {
        explicit UnreadableRecord(QString record) : record(std::move(record)) {}
        QString record; // "status" or "manifest"
        QString description() const;
        const char* what() const noexcept override { return "unreadable record"; }
    };

    // Reads the saved status and names and chooses the active folder; the
    // store, defaults, clock and scheduler outlive the updater. The stock
    // downloads it starts run on the calling thread, which needs an event loop.
    VoiceModelUpdater(VoiceModelStore& store, UserDefaults& defaults, Clock& clock, Scheduler& scheduler);
    ~VoiceModelUpdater();

    Snapshot snapshot() const;
    // Called outside the lock with a copy after each change, on the thread
    // that made it: the caller's, a check's, the pool's or the downloader's.
    void setOnChange(OnChange onChange);

    [[nodiscard]] static bool due(const Snapshot& snapshot, qint64 nowMillis);
    // The largest sealed piece of a file of this size: a piece is part of
    // one zlib stream of the file or of its delta, never more than deflate
    // makes of the whole file.
    [[nodiscard]] static qint64 maxPieceBytes(qint64 fileSize);
    // The sentence a failed phase shows.
    [[nodiscard]] static QString describe(std::exception_ptr error);

    void setUseOriginal(bool useOriginal);

    // Brings the stock model in when allowed; the public edition's check.
    // Returns at once while a check or stock fill runs.
    [[nodiscard]] QCoro::Task<> ensureStock(bool allowDownload);
    // One check against the trainer, whose objects open with the link's
    // key; the stock model may come from the seed folder. Returns at once
    // while a check or stock fill runs.
    [[nodiscard]] QCoro::Task<> check(std::shared_ptr<SyncAPI> api, LinkCode link, std::optional<QString> seed,
                                      bool force, bool allowDownload);

private:
    struct State;
    static QCoro::Task<> runCheck(std::shared_ptr<State> state, std::shared_ptr<SyncAPI> api, LinkCode link,
                                  std::optional<QString> seed, bool force, bool allowDownload);
    static QCoro::Task<> installVersion(std::shared_ptr<State> state, std::shared_ptr<SyncAPI> api, LinkCode link,
                                        TrainerStatus::ModelReport report, QString key, std::optional<QString> seed,
                                        bool allowDownload);
    static QCoro::Task<QByteArray> fetchPiece(std::weak_ptr<State> weak, std::shared_ptr<SyncAPI> api, LinkCode link,
                                              QString key, QString version, qint64 total,
                                              std::shared_ptr<qint64> fetched, QString name, qint64 maxBytes);
    static QCoro::Task<> runEnsureStock(std::shared_ptr<State> state, bool allowDownload);

    std::shared_ptr<State> m_state;
};

} // namespace pemzo

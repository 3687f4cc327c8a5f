#pragma once

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"
#include "PemzoSyncCore/Clips/RichText.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace pemzo {

class BackupArchiveReader;
class BackupArchiveWriter;
class SerialQueue;

// The clip history on disk, sealed with one key: a database row per clip, side
// files for images and rich text, and the saved upload queue. It has no policy
// of its own; the engine hands it the whole list after each change and it
// writes only the difference, on its own serial queue. A failed write is kept
// for the next one and reported through the write observer and written().
class HistoryStore {
    Q_DISABLE_COPY(HistoryStore)
public:
    struct PendingUpload {
        QString id;
        qint64 created = 0;
        int attempts = 0;

        bool operator==(const PendingUpload&) const = default;
        QJsonObject toJson() const;
        // Absent unless all three keys are there with integral numbers where due.
        static std::optional<PendingUpload> fromJson(const QJsonObject& json);
    };

    // Associated-data labels of the stored objects. Files on users' disks
    // were sealed under them: they must never change.
    static constexpr QLatin1String rowLabel{"pemzo.history.row:"};
    static constexpr QLatin1String imageLabel{"pemzo.history.image:"};
    static constexpr QLatin1String richLabel{"pemzo.history.rich:"};
    static constexpr QLatin1String pendingLabel{"pemzo.history.pending"};
    static constexpr QLatin1String listFileLabel{"pemzo.history.list"};
    static constexpr QLatin1String firstScreenLabel{"pemzo.history.first-screen"};

    // The meta entry naming the clips a load shows first, sealed: the ids of
    // the written list's first rows and of every pinned clip. It is written
    // in the transaction of the rows it describes.
    static constexpr QLatin1String firstScreenKey{"firstScreen"};
    static constexpr int firstScreenRows = 400;

    static constexpr int maxItems = 500;

    // The database in the history folder; a damaged one is kept aside under
    // its name, this mark and the time it was found.
    static constexpr QLatin1String databaseFileName{"history.sqlite"};
    static constexpr QLatin1String damagedFileMark{ClipDatabase::damagedMark};

    // A damaged database that a load set aside, keeping what still read.
    struct Salvage {
        QString keptAs;     // the damaged file's new path
        qint64 rows = 0;    // rows that still read, now in the new database
        bool saved = false; // false when the new database could not take them yet
    };

    // The application's data folder of this edition.
    static QString defaultDirectory();

    // Ids become file names, so only these are stored: letters, digits, "_"
    // and "-", 1 to 64 of them (every id the program makes is one).
    static bool isSafeId(const QString& id);
    // A side-file name the store accepts: a safe id, optionally with ".bin".
    static bool isSafeFileName(const QString& name);
    // The id a side file is sealed under: its name without a trailing ".bin".
    static QString sealedIdOfFile(const QString& name);

    HistoryStore(const QString& directory, const ClipCrypto& crypto);
    // Finishes every write already scheduled.
    ~HistoryStore();

    const QString& directory() const { return m_directory; }
    const ClipCrypto& crypto() const { return m_crypto; }

    // Newest first. Migrates an older history file first and sweeps side
    // files that no loaded clip names. A damaged database is set aside (as
    // "history.sqlite.damaged-<ms>", with its companions) and the rows that
    // still read go into a new one.
    QList<HistoryItem> load();
    // A load in two stages. The clips the first-screen entry names are read
    // by id and returned at once, newest first; the whole list, as load()
    // gives it, is handed to `whole` on the store's queue once every row is
    // decoded (flush() returns after that). Absent when the store has no
    // usable entry: the whole list is then handed over before this returns.
    // The side files written after the load began are never swept by it.
    std::optional<QList<HistoryItem>> loadInStages(const std::function<void(QList<HistoryItem>)>& whole);
    // What the last load set aside, once; none when nothing was damaged.
    std::optional<Salvage> takeSalvage();
    // Coalesced: at most one write waits, and it takes the newest list.
    void saveSoon(const QList<HistoryItem>& items);
    // Writes now and sweeps side files, waiting for it.
    void save(const QList<HistoryItem>& items);
    // Returns once everything scheduled before it has run.
    void flush();
    // Ready once every write scheduled before it has run: true when the last
    // of them committed everything it was given, false when it left clips
    // for the next write (no database, a failed transaction, a row that
    // could not be sealed).
    QFuture<bool> written();
    // Called on the store's queue after each history write with whether it
    // committed everything; set before the first write.
    void setWriteObserver(std::function<void(bool committed)> observer);
    void wipe();

    void savePending(const QList<PendingUpload>& uploads);
    QList<PendingUpload> loadPending();

    std::optional<QByteArray> imageData(const QString& name) const;
    std::optional<QString> writeImage(const QByteArray& data, const QString& id) const;
    void removeImage(const QString& name) const;
    std::optional<RichText> rich(const QString& name) const;
    std::optional<QString> writeRich(const RichText& rich, const QString& id) const;
    void removeRich(const QString& name) const;
    void removeFiles(const HistoryItem& item) const;
    // The image scaled so that its longest side is at most maxPixel.
    std::optional<QImage> thumbnail(const QString& name, int maxPixel) const;
    qint64 diskUsage() const;

    struct ExportCounts {
        int clips = 0;
        int images = 0;
    };
    // Adds every clip to a backup archive, each with its image and rich text
    // in the plain; a side file that can't be read is left out. Throws the
    // writer's failure. Runs on the caller's thread.
    ExportCounts exportClips(const QList<HistoryItem>& clips, BackupArchiveWriter& writer) const;
    // The clips of a backup archive, newest first, with their side files
    // sealed into this store. A clip that accept turns down is skipped before
    // any file of its own is written. Throws the reader's failure.
    QList<HistoryItem> importClips(const BackupArchiveReader& reader,
                                   const std::function<bool(const HistoryItem&)>& accept = {}) const;

    // Database transactions begun by this store.
    qint64 transactionCount() const { return m_transactions.load(); }
    // Clips the writes compared field by field. A clip that still shares its
    // fields with the one written before is known unchanged without that.
    qint64 fieldComparisonCount() const { return m_fieldComparisons.load(); }
    // Called on the queue before each row is sealed; a throw counts as a
    // failed sealing of that row. Tests inject faults with it.
    void setSealHookForTesting(std::function<void(const QString& id)> hook);

private:
    struct Stored {
        HistoryItem item;
        qint64 seq = 0;
        quint64 mark = 0; // the write that last found it by id
    };
    struct Diff;
    struct LoadPart;

    ClipDatabase* openDatabase();
    void openRows(LoadPart& part) const;
    void loadWhole(QList<HistoryItem>& result, const std::optional<QDateTime>& spareFrom);
    std::optional<QList<HistoryItem>> readFirstScreen();
    std::optional<QString> storedFirstScreen(const ClipDatabase& db) const;
    QString firstScreenOf(const QList<HistoryItem>& written, const std::set<QString>& pinned) const;
    void write(const QList<HistoryItem>& items);
    const HistoryItem* writtenClips() const;
    void remember(const QList<HistoryItem>& written, bool holdUnstored);
    void forgetWritten();
    bool diffAgainstWritten(const QList<HistoryItem>& items, Diff& diff);
    void diffAgainstStored(const QList<HistoryItem>& items, Diff& diff);
    bool sameClip(const HistoryItem& a, const HistoryItem& b);
    void stage(const HistoryItem& clip, qint64 seq, Diff& diff) const;
    // Files modified at or after spareFrom stay.
    void sweep(const QList<HistoryItem>& keeping, const std::optional<QDateTime>& spareFrom = {}) const;
    void noteTransactions();
    // Hands every row to the callback; false when they could not all be read.
    using RowScan = std::function<bool(const std::function<void(ClipDatabase::Row&&)>&)>;
    bool loadRows(const RowScan& scan, QList<HistoryItem>& result, const std::optional<QDateTime>& spareFrom);
    bool replaceDamagedDatabase(const QList<ClipDatabase::Row>& rows, const QList<std::pair<QString, QString>>& meta);
    void reportWrite(bool committed);
    QString imagesFolder() const;
    QString richFolder() const;

    const QString m_directory;
    const ClipCrypto m_crypto;

    QMutex m_lock; // guards m_queued only
    std::optional<QList<HistoryItem>> m_queued;

    // Touched only on the queue.
    std::unique_ptr<ClipDatabase> m_db;
    std::unordered_map<QString, Stored> m_stored;
    qint64 m_nextSeq = 1;
    // The list of the last write that committed (no id twice; every stored id
    // is in it), as its clips' bare pointers: the caller's list is not held,
    // so the caller's next change of it copies nothing. Each clip is kept
    // alive by its entry in m_stored or else in m_held.
    std::vector<quintptr> m_written;
    QHash<quintptr, HistoryItem> m_held;
    // The ids of the last written list whose row does not hold what it lists.
    QSet<QString> m_retry;
    // The stored clips that are pinned, and the first-screen entry's text as
    // stored (absent when there is none or it does not open).
    std::set<QString> m_pinnedIds;
    std::optional<QString> m_firstScreen;
    // The list's length and first rows that m_firstScreen was last found to
    // describe: a write whose list starts with the same clips has the same entry.
    qsizetype m_firstScreenCount = -1;
    QList<HistoryItem> m_firstScreenHead;
    quint64 m_writeMark = 0;
    qint64 m_dbTransactionsSeen = 0;
    std::function<void(const QString&)> m_sealHook;
    std::function<void(bool)> m_writeObserver;
    bool m_lastWriteCommitted = true;
    bool m_openDamaged = false; // the last open failed on a damaged file
    std::optional<Salvage> m_salvage;

    std::atomic<qint64> m_transactions{0};
    std::atomic<qint64> m_fieldComparisons{0};
    std::unique_ptr<SerialQueue> m_queue; // last, so it stops before the rest goes
};

} // namespace pemzo

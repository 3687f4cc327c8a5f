#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/DictationHistory/DeviceKey.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"
#include "PemzoVoice/DictationHistory/DictationRetention.h"

#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class ClipCrypto;
class ClipDatabase;

// The encrypted store of past dictations: one sealed row per record in a
// small database, every record in memory newest first, the retention
// choice, and the ids the user deleted ("deleted.ids"), so nothing brings
// them back. Loads lazily on the first operation that needs the records; a
// keyring that refuses the key or a database that can't be read leave it
// unloaded, and every later operation tries again. One lock guards it all and
// is held through sealing and the database transaction; it is not re-entrant.
class DictationHistory {
    Q_DISABLE_COPY(DictationHistory)
public:
    // The keyring account of the key the program's own history uses.
    static constexpr QLatin1String keychainAccount{"dictation-key"};

    // Works out the paths; touches no file and no keyring item.
    DictationHistory(const QString& directory, const QString& keychainService, const QString& account,
                     Keychain& keychain = Keychain::system(), Clock& clock = Clock::system());
    ~DictationHistory();

    const QString& directory() const { return m_directory; }
    const QString& audioDirectory() const { return m_audioDirectory; }
    const QString& spoolDirectory() const { return m_spoolDirectory; }
    const QString& databasePath() const { return m_databasePath; }

    // Newest first; the records in memory while the history can't load.
    [[nodiscard]] QList<DictationRecord> records();
    // The newest record with some text.
    [[nodiscard]] std::optional<DictationRecord> last();
    [[nodiscard]] std::optional<DictationRecord> record(const QString& id);

    // A record whose id is not a safe file name is refused.
    void add(const DictationRecord& record);
    // The change runs under the lock and must not call back into the history.
    // The id stays what it was; a new `created` doesn't move the record.
    void update(const QString& id, const std::function<void(DictationRecord&)>& change);
    // Deletes the record, its recording and its spool; its id stays
    // tombstoned until its row is known to be gone.
    void remove(const QString& id);
    // Deletes every record, the database, the old list and the recordings;
    // the key and the tombstones stay.
    void clear();
    // clear(), then deletes the key item; the next write makes a new key.
    void destroy();
    void prune();
    // Takes a backup's records: new ids, and those whose local twin is a
    // recovered placeholder. Gives how many it took.
    int restore(const QList<DictationRecord>& backup);

    // Bytes taken by the recordings; takes no lock.
    [[nodiscard]] qint64 audioBytes() const;

    DictationRetention retention() const { return m_retention.load(); }
    void setRetention(DictationRetention retention) { m_retention.store(retention); }

    // Database transactions begun on the open database.
    [[nodiscard]] qint64 transactionCount();

    // An `audio` name is used as a path only when it is one plain name.
    [[nodiscard]] static bool isPlainName(const QString& name);

private:
    // The old list's element: one bad element doesn't spoil the list.
    struct Lossy {
        std::optional<DictationRecord> record;
        static Lossy fromJson(const QJsonValue& element);
    };

    // These expect m_lock held. The recording, spool, recovery and
    // re-encoding members build on them.
    [[nodiscard]] bool loadIfNeeded(); // false while the history can't load
    void insertLocked(const DictationRecord& record);
    [[nodiscard]] QStringList pruneLocked(); // the ids dropped
    void write(const QStringList& changed, const QStringList& deletes);
    [[nodiscard]] std::optional<QByteArray> key(bool create) { return m_key.key(create); }
    [[nodiscard]] StoredKey readKey() { return m_key.read(); }
    [[nodiscard]] ClipDatabase* database();
    void removeAudio(const QString& name) const;
    // The ids of "deleted.ids"; absent when it can't be read (none yet).
    [[nodiscard]] std::optional<QSet<QString>> readTombstones() const;
    void saveTombstones() const;
    void moveLegacyRecordings();
    [[nodiscard]] QList<DictationRecord> importLegacy(ClipDatabase& db, const ClipCrypto& crypto,
                                                      const QSet<QString>& have);

    // Refuses and logs the records whose ids can't be file names; gives the count refused.
    static int dropUnsafeIds(QList<DictationRecord>& records);
    // The record's row payload; absent when it can't be encoded or sealed.
    [[nodiscard]] static std::optional<QByteArray> sealRow(const ClipCrypto& crypto, const DictationRecord& record);
    // Creates the folder and its parents, owner-only (0700), ignoring errors.
    static void makePrivateFolder(const QString& path);

    const QString m_directory;
    const QString m_legacyFile;
    const QString m_databasePath;
    const QString m_audioDirectory;
    const QString m_legacyAudioDirectory;
    const QString m_spoolDirectory;
    const QString m_tombstoneFile;
    Clock& m_clock;

    QMutex m_lock;
    qint64 m_clears = 0;             // raised by every clear()
    QSet<QString> m_knownIDs;        // ids of the database's rows, readable or not
    QSet<QString> m_tombstones;
    DeviceKey m_key;
    std::unique_ptr<ClipDatabase> m_db;
    QList<DictationRecord> m_records; // newest first
    // The ids of m_records, for insertLocked; made again whenever its size
    // isn't the list's, so a change elsewhere only has to keep ids unique.
    QSet<QString> m_recordIds;
    QSet<QString> m_unsaved;          // ids whose rows are not yet written
    bool m_loaded = false;
    std::atomic<DictationRetention> m_retention{DictationRetention::forever_};
};

} // namespace pemzo

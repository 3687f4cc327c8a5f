#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoVoice/DictationHistory/DeviceKey.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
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
class RecordingSpool;

// What the dictation history encodes and decodes recordings with; tests put
// stand-ins here.
struct RecordingCodec {
    std::function<std::optional<QByteArray>(const QList<float>&, DictationAudio::Codec)> encode =
        &DictationAudio::encode;
    std::function<std::optional<QList<float>>(const QByteArray&)> decode = &DictationAudio::decode;
    std::function<std::optional<DictationAudio::Probe>(const QByteArray&)> probe = &DictationAudio::probe;
};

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
    // The record made for a recording a crash cut off: its error and input.
    static inline const QString recoveredError = QStringLiteral(
        "Pemzo stopped before this dictation was finished. The recording is kept: process it again for the text.");
    static constexpr QLatin1String recoveredInput{"recovered"};
    // Spools shorter than this (half a second) aren't worth keeping.
    static constexpr qsizetype recoverableSamples = 8000;

    // A stored recording, for the caller to write into its record.
    struct SavedAudio {
        QString file;     // in the recordings folder: the id and ".bin"
        QByteArray peaks; // 160 for any recording of 160 samples or more
        double seconds = 0;

        bool operator==(const SavedAudio&) const = default;
    };

    // Works out the paths; touches no file and no keyring item.
    DictationHistory(const QString& directory, const QString& keychainService, const QString& account,
                     Keychain& keychain = Keychain::system(), Clock& clock = Clock::system(),
                     RecordingCodec codec = {});
    ~DictationHistory();
    // A history that only reads, for tools that look at the dictations beside
    // the running program: the database opened read-only, no folder made or
    // changed, no key made, nothing moved, imported or written. Whatever
    // would change the history does nothing (and gives nothing).
    [[nodiscard]] static std::unique_ptr<DictationHistory> openReadOnly(const QString& directory,
                                                                        const QString& keychainService,
                                                                        const QString& account,
                                                                        Keychain& keychain = Keychain::system(),
                                                                        RecordingCodec codec = {});
    bool isReadOnly() const { return m_readOnly; }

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
    // recovered placeholder. Gives how many it took. A record here that
    // lacks its recording, or names the one stored for it, takes the
    // backup's `audio` and peaks, which the caller stored first; that is no
    // record taken.
    int restore(const QList<DictationRecord>& backup);
    // Names no recording, or one that isn't in the recordings folder.
    [[nodiscard]] bool lacksRecording(const DictationRecord& record) const;
    // The record made for a recording a crash cut off, not yet processed.
    [[nodiscard]] static bool isRecoveredPlaceholder(const DictationRecord& record);

    // Recordings, one sealed file per record in the recordings folder.
    // Storing never changes a record: the caller writes what it gives into
    // it. Encoding, checking and sealing run outside the lock; the final
    // checks and the write, made durable, under it.
    //
    // The 16 kHz samples as AAC, once they are known to decode again to
    // their length; for a background thread.
    [[nodiscard]] std::optional<SavedAudio> saveAudio(const QList<float>& samples, const QString& id,
                                                      bool requireEntry);
    // A backup's encoded recording as it is; never over an existing file.
    // It is decoded whole to check it and draw its waveform, unless the
    // backup's record brings `peaks` (1 to 160 of them): then a probe of its
    // container and first packets checks it, the length is the one the file
    // declares and the waveform is the record's. The bytes of a backup are
    // authenticated, so they are the very ones the other computer checked
    // when it stored them.
    //
    // The recording's bytes are on the device when it returns; its name is
    // too, unless `folder` is byCaller: then the caller calls
    // syncAudioFolder() before anything names the file (a batch of imports
    // shares one sync). Throws FileError when the disk refuses it (full, or
    // the folder can't be made): then nothing of it is stored.
    enum class FolderSync { now, byCaller };
    [[nodiscard]] std::optional<SavedAudio> importAudio(const QByteArray& encoded, const QString& id,
                                                        const std::optional<QByteArray>& peaks = std::nullopt,
                                                        FolderSync folder = FolderSync::now);
    // Makes the names of the recordings stored so far durable.
    void syncAudioFolder() const;
    // The opened, still encoded recording of a record's `audio`.
    [[nodiscard]] std::optional<QByteArray> audioData(const QString& file);
    [[nodiscard]] std::optional<QList<float>> audioSamples(const QString& file);

    // The open spool of a new take; none without a key (one is made when
    // there is none yet) or when the file can't be opened.
    [[nodiscard]] std::unique_ptr<RecordingSpool> startSpool(const QString& id);
    // Turns the spools left by a crash before the cut-off into kept
    // recordings, and takes in recordings no record names; for a background
    // thread. Gives how many recordings it adopted. Never deletes a spool it
    // couldn't read or store, or one whose record row can't be read.
    int recoverInterrupted(qint64 beforeMillis);
    // When the file was made: its birth time, else its modification time;
    // none when neither can be read.
    [[nodiscard]] static std::optional<qint64> createdMillis(const QString& path);

    // What a re-encoding run did: recordings re-encoded and bytes saved on disk.
    struct Recompressed {
        int files = 0;
        qint64 saved = 0;
    };
    // Re-encodes every recording still in the lossless form as AAC in place,
    // one at a time, asking shouldContinue before each; for a background
    // thread. A run without a failure marks the database so that none runs
    // again; records are never changed.
    Recompressed recompressLossless(const std::function<bool()>& shouldContinue);

    // Bytes taken by the recordings; takes no lock.
    [[nodiscard]] qint64 audioBytes() const;

    DictationRetention retention() const { return m_retention.load(); }
    void setRetention(DictationRetention retention) { m_retention.store(retention); }

    // Database transactions begun on the open database.
    [[nodiscard]] qint64 transactionCount();

    // An `audio` name is used as a path only when it is one plain name.
    [[nodiscard]] static bool isPlainName(const QString& name);

private:
    friend class TestDictationHistoryRecordings;
    friend class TestDictationHistoryRecovery;

    static constexpr QLatin1String recordingSuffix{".bin"};
    static constexpr QLatin1String spoolSuffix{".spool"};

    // Seals and writes encoded audio unless, meanwhile, the history was
    // cleared (`clearsBefore` is the counter read before encoding), the id
    // was deleted, or, with requireEntry, its record is gone or no longer
    // names `file`.
    [[nodiscard]] std::optional<SavedAudio> store(const QByteArray& encoded, const QString& id,
                                                  const QByteArray& peaks, double seconds, bool requireEntry,
                                                  qint64 clearsBefore, const std::optional<QString>& file);

    // Attaches a recovered recording to its record, or makes a failed record
    // for it; whether anything changed. With the lock held.
    [[nodiscard]] bool adopt(const QString& id, const SavedAudio& saved, qint64 createdMillis);
    // One recovered spool; true when it adopted a recording.
    bool recoverSpool(const QString& name, qint64 beforeMillis, const ClipCrypto& crypto);
    // One recording no record names; true when it adopted it.
    bool recoverOrphan(const QString& name, qint64 beforeMillis);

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
    // Sets the damaged database aside with a new one holding the rows in its
    // place, and opens what is then there; true when the new one is open.
    bool replaceDamaged(const QList<ClipDatabase::Row>& rows, const QList<ClipDatabase::MetaEntry>& meta);
    // The user is told once, in the problem log, how many dictations were kept.
    void tellDamaged(bool replaced, qsizetype kept) const;
    void removeAudio(const QString& name) const;
    // The ids of "deleted.ids"; absent when it can't be read (none yet).
    [[nodiscard]] std::optional<QSet<QString>> readTombstones() const;
    void saveTombstones() const;
    void moveLegacyRecordings();
    // Loads, or else takes in the tombstones on disk: nothing is stored for
    // an id deleted in an earlier run whose row is still there.
    void loadOrReadTombstones();
    // Writes the sealed recording atomically, owner-only; logs and gives
    // false (and why, in `reason`) when the folder or the file can't be made.
    [[nodiscard]] bool writeRecording(const QString& name, const QByteArray& sealed, QString* reason = nullptr);
    // Syncs a written recording and its folder to the device. Without the
    // lock: writes of other recordings go on meanwhile.
    void syncRecording(const QString& name) const;
    [[nodiscard]] QList<DictationRecord> importLegacy(ClipDatabase& db, const ClipCrypto& crypto,
                                                      const QSet<QString>& have);

    // Refuses and logs the records whose ids can't be file names; gives the count refused.
    static int dropUnsafeIds(QList<DictationRecord>& records);
    // The record's row payload; absent when it can't be encoded or sealed.
    [[nodiscard]] static std::optional<QByteArray> sealRow(const ClipCrypto& crypto, const DictationRecord& record);
    // Creates the folder and its parents, owner-only (0700); false when it can't.
    static bool makePrivateFolder(const QString& path);
    // Takes the key (made on first use) under the lock and seals the
    // recording for its id; nothing without a key or when sealing fails.
    [[nodiscard]] std::optional<QByteArray> sealRecording(const QByteArray& encoded, const QString& id);

    const QString m_directory;
    const QString m_legacyFile;
    const QString m_databasePath;
    const QString m_audioDirectory;
    const QString m_legacyAudioDirectory;
    const QString m_spoolDirectory;
    const QString m_tombstoneFile;
    Clock& m_clock;
    const RecordingCodec m_codec;
    bool m_readOnly = false;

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
    QString m_damagedAside; // the name a damaged database was last kept under
    std::atomic<DictationRetention> m_retention{DictationRetention::forever_};
};

} // namespace pemzo

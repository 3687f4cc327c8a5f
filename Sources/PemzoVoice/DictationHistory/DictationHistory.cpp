/*
 * Keeps dictation records in memory, newest first, and stores each as a sealed row in an SQLite
 * database, with its recording as a file beside it. The first call that needs the records loads
 * them under the lock: rows are opened on the pool, merged with an older file's and with those
 * added meanwhile, then sorted. A change is made in memory first and then handed to write, which
 * seals the records of all pending ids and applies them together with the deletions. What can't be
 * written stays pending for the next write. A removal is also noted in a tombstone file, so a row
 * that outlasts it stays hidden.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <tuple>

namespace pemzo {

namespace {

const QString problemArea = QStringLiteral("dictation history");
const QString damagedText = QStringLiteral(
    "The dictation history was damaged: %1 dictations still read and are kept in a new file; the damaged file is "
    "kept as %2.");
const QString damagedNotReplacedText = QStringLiteral(
    "The dictation history is damaged: %1 dictations still read, but no new file could be made; the next start "
    "tries again.");

// From this many changed ids on, a write finds its records through a table.
constexpr qsizetype tableFrom = 9;
// Rows are opened in batches of this size on the pool.
constexpr qsizetype openBatch = 256;

// sealRow and openRows both take their label from here, so a row is opened with the label it was
// sealed with for as long as its id stays the same.
QString rowLabel(const QString& id)
{
    return DictationLabels::rowPrefix + id;
}

// One list, newest first, of records gathered in several lists. Stable:
// records made in the same millisecond keep the order they were gathered in.
// Only the keys are sorted, and each record is moved once; a long list is
// moved on the pool, as the records were made there.
QList<DictationRecord> newestFirst(std::vector<QList<DictationRecord>>& lists)
{
    // Points into the gathered lists, so none of them may grow or be copied over until its records
    // have been moved out.
    struct Key {
        qint64 created;
        DictationRecord* record;
    };
    std::vector<Key> keys;
    size_t total = 0;
    for (const QList<DictationRecord>& list : lists)
        total += size_t(list.size());
    keys.reserve(total);
    for (QList<DictationRecord>& list : lists) {
        // The non-const data() detaches a list that shares its storage, so moving the records out
        // below can't empty another holder's copy.
        DictationRecord* records = list.data();
        for (qsizetype i = 0; i < list.size(); ++i)
            keys.push_back({records[i].created, records + i});
    }
    // The comparison is strict, so equal times count as neither before the other and stay in
    // gathered order: a at 5, b at 7 and c at 5 come out as b, a, c.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.created > b.created; });

    const qsizetype count = qsizetype(keys.size());
    QList<DictationRecord> sorted;
    constexpr qsizetype moveBatch = 1024;
    // Up to 2047 records are moved on the calling thread; from 2048 on there are at least two full
    // batches to share out.
    if (count < 2 * moveBatch) {
        sorted.reserve(count);
        for (const Key& key : keys)
            sorted.append(std::move(*key.record));
        return sorted;
    }
    // All the slots exist before the pool starts, so each batch assigns to its own range and the
    // list doesn't grow under the others.
    sorted.resize(count);
    // Taken once, before the pool runs: the non-const access may detach the list, which must not
    // happen from several threads.
    DictationRecord* out = sorted.data();
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < count; start += moveBatch)
        starts.push_back(start);
    // Returns when all batches are done, so the locals captured by reference outlive them. With
    // 2500 records the starts are 0, 1024 and 2048, and the last batch ends at 2500.
    QtConcurrent::blockingMap(starts, [&](const qsizetype& start) {
        for (qsizetype k = start; k < std::min(start + moveBatch, count); ++k)
            out[k] = std::move(*keys[size_t(k)].record);
    });
    return sorted;
}

// Passes the one list through newestFirst, so records with equal times keep the order they have
// now.
void sortNewestFirst(QList<DictationRecord>& records)
{
    std::vector<QList<DictationRecord>> lists;
    lists.push_back(std::move(records));
    records = newestFirst(lists);
}

// Rows as the scan read them: their ids and payloads one after another in
// one buffer, so a row costs the scan a copy and no allocation.
struct RowBytes {
    // Offsets rather than pointers, since the buffer may move as it grows. In an empty buffer, an
    // id of 2 bytes with a payload of 5 gives 0, 2, 2, 5, and the next row starts at 7.
    struct Span {
        qsizetype id;
        qsizetype idSize;
        qsizetype payload;
        qsizetype payloadSize;
    };
    QByteArray bytes;
    std::vector<Span> spans;

    void add(QByteArrayView id, QByteArrayView payload)
    {
        const qsizetype at = bytes.size();
        bytes.append(id.data(), id.size());
        bytes.append(payload.data(), payload.size());
        spans.push_back({at, id.size(), at + id.size(), payload.size()});
    }
};

// Opens the rows that aren't tombstoned; every row's id goes to `ids`.
qsizetype openRows(const ClipCrypto& crypto, const RowBytes& rows, const QSet<QString>& tombstones,
                   QList<DictationRecord>& out, QStringList& ids)
{
    qsizetype unreadable = 0;
    // One reader serves the whole batch. Each batch makes its own, so no reader is shared between
    // threads.
    DictationRecordReader reader;
    out.reserve(qsizetype(rows.spans.size()));
    ids.reserve(qsizetype(rows.spans.size()));
    const char* bytes = rows.bytes.constData();
    for (const RowBytes::Span& span : rows.spans) {
        // Recorded before the tombstone check, so hidden and unreadable rows count as known too.
        // The reference holds through the pass, as ids grows only here.
        const QString& id = ids.emplace_back(QString::fromUtf8(bytes + span.id, span.idSize));
        if (tombstones.contains(id))
            continue;
        // The payload is read where it lies; the buffer outlives the call.
        const QByteArray payload = span.payloadSize > 0
            ? QByteArray::fromRawData(bytes + span.payload, span.payloadSize)
            : QByteArray();
        // The record is filled in place at the end of the list and taken off again if it doesn't
        // read, so what remains is whole records in row order.
        DictationRecord& record = out.emplace_back();
        bool read = false;
        try {
            read = reader.read(crypto.openBlob(payload, rowLabel(id)), record);
        } catch (const ClipCrypto::CryptoError&) {
        }
        // A payload fails either by an exception from the crypto or by the reader returning false;
        // both count once, and the row itself isn't touched.
        if (!read) {
            out.removeLast();
            ++unreadable;
        }
    }
    return unreadable;
}

// Opening and decoding is most of a load and rows are independent: batches
// are opened on the pool while the scan reads the next ones, the last one on
// the calling thread. The records come back in the order of the rows.
class RowOpener {
    // Running tasks hold this object's address and that of their batch, so the opener has to stay
    // where it was made.
    Q_DISABLE_COPY(RowOpener)
public:
    struct Opened {
        std::vector<QList<DictationRecord>> records; // each batch's, in order
        std::vector<QStringList> ids;                // every row's, readable or not, by batch
        qsizetype unreadable = 0;
    };

    RowOpener(const ClipCrypto& crypto, const QSet<QString>& tombstones)
        : m_crypto(crypto)
        , m_tombstones(tombstones)
    {
    }
    // Tasks still running use the members and the two references, so they have to end before any
    // of these go, also when a scan is left early.
    ~RowOpener() { waitForAll(); }

    // The bytes are copied before it returns.
    void add(QByteArrayView id, QByteArrayView payload)
    {
        if (m_pending.spans.empty()) {
            // Zero for the first batch, which grows as it fills; the later ones reserve the size
            // of the largest batch before them.
            m_pending.bytes.reserve(m_batchBytes);
            m_pending.spans.reserve(openBatch);
        }
        m_pending.add(id, payload);
        if (qsizetype(m_pending.spans.size()) == openBatch)
            dispatch();
    }

    // To be called once, after the last add. Batches are gathered in the order they were made,
    // whichever finished first: 600 rows make two batches of 256 on the pool and one of 88 here.
    // After an exact multiple of 256 the last batch is empty, which does no harm.
    Opened finish()
    {
        Batch& last = m_batches.emplace_back();
        last.rows = std::exchange(m_pending, {});
        last.unreadable = openRows(m_crypto, last.rows, m_tombstones, last.records, last.ids);
        waitForAll();
        Opened opened;
        for (Batch& batch : m_batches) {
            opened.records.push_back(std::move(batch.records));
            opened.ids.push_back(std::move(batch.ids));
            opened.unreadable += batch.unreadable;
        }
        m_batches.clear();
        return opened;
    }

private:
    // Between dispatch and waitForAll a batch belongs to its task; the scanning thread must not
    // read or change it.
    struct Batch {
        RowBytes rows;
        QList<DictationRecord> records;
        QStringList ids;
        qsizetype unreadable = 0;
    };

    void dispatch()
    {
        m_batchBytes = std::max(m_batchBytes, m_pending.bytes.size());
        Batch& batch = m_batches.emplace_back();
        // Leaves a fresh, empty buffer behind, so the scan can go on adding rows while the task
        // works on the full one.
        batch.rows = std::exchange(m_pending, {});
        m_running.append(QtConcurrent::run([this, &batch] {
            batch.unreadable = openRows(m_crypto, batch.rows, m_tombstones, batch.records, batch.ids);
            batch.rows = {}; // freed here, not on the scanning thread
        }));
    }
    void waitForAll()
    {
        for (QFuture<void>& future : m_running)
            future.waitForFinished();
        m_running.clear();
    }

    // Both are read from several threads at once, so the caller must keep them alive and unchanged
    // until finish returns.
    const ClipCrypto& m_crypto;
    const QSet<QString>& m_tombstones;
    std::deque<Batch> m_batches; // addresses stay put while batches run
    RowBytes m_pending;
    qsizetype m_batchBytes = 0; // the largest batch so far, reserved for the next
    QList<QFuture<void>> m_running;
};

} // namespace

// Works out the paths from the one directory. The database and the tombstone file aren't opened
// here but on first need.
DictationHistory::DictationHistory(const QString& directory, const QString& keychainService, const QString& account,
                                   Keychain& keychain, Clock& clock, RecordingCodec codec)
    : m_directory(directory)
    , m_legacyFile(directory + QStringLiteral("/dictations.bin"))
    , m_databasePath(directory + QStringLiteral("/dictations.sqlite"))
    , m_audioDirectory(directory + QStringLiteral("/Recordings"))
    , m_legacyAudioDirectory(directory + QStringLiteral("/Dictations"))
    , m_spoolDirectory(directory + QStringLiteral("/Recording"))
    , m_tombstoneFile(directory + QStringLiteral("/deleted.ids"))
    , m_clock(clock)
    , m_codec(std::move(codec))
    , m_key(keychain, keychainService, account)
{
}

// Writes nothing: changes still pending at this point exist in memory only and go with the object.
DictationHistory::~DictationHistory() = default;

// The flag is set before the history is handed out, so no caller can reach it without. With it,
// the changing operations return at once, and a load skips moving, importing, mending and writing.
std::unique_ptr<DictationHistory> DictationHistory::openReadOnly(const QString& directory,
                                                                 const QString& keychainService,
                                                                 const QString& account, Keychain& keychain,
                                                                 RecordingCodec codec)
{
    auto history = std::make_unique<DictationHistory>(directory, keychainService, account, keychain, Clock::system(),
                                                      std::move(codec));
    history->m_readOnly = true;
    return history;
}

// For names about to be joined to a folder's path: one that passes stays a direct entry of that
// folder. "a.caf" passes; "../a.caf" fails for its slash and ".." by comparison.
bool DictationHistory::isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Gives nothing when the record has no JSON form or the sealing throws, so one such record doesn't
// stop the others in a write.
std::optional<QByteArray> DictationHistory::sealRow(const ClipCrypto& crypto, const DictationRecord& record)
{
    const std::optional<QJsonObject> json = record.toJson();
    if (!json)
        return std::nullopt;
    try {
        return crypto.sealBlob(QJsonDocument(*json).toJson(QJsonDocument::Compact), rowLabel(record.id));
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

bool DictationHistory::makePrivateFolder(const QString& path)
{
    const bool made = DataPaths::ensurePrivateFolder(path);
    // The permissions come first in the condition so that they are set even when the call above
    // reports failure; a folder that was there before is narrowed to its owner as well.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && made;
}

// Ids become part of file names, as in remove, so a record with an unsafe one is taken out before
// it gets into the list. Returns how many were taken out.
int DictationHistory::dropUnsafeIds(QList<DictationRecord>& records)
{
    const qsizetype refused = records.removeIf([](const DictationRecord& r) { return !HistoryStore::isSafeId(r.id); });
    if (refused > 0)
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: %1 records refused: the id isn't a plain file name").arg(refused);
    return int(refused);
}

// Public operations

QList<DictationRecord> DictationHistory::records()
{
    // Even a read takes the lock, since it may be the call that runs the load and fills the
    // members.
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    // Returned by value: the copy shares its storage until one side changes, so the caller keeps a
    // steady snapshot after the lock is released. When the load failed, it holds just the records
    // added in this process.
    return m_records;
}

std::optional<DictationRecord> DictationHistory::last()
{
    QList<DictationRecord> copy = records();
    // The list is newest first, so the first match is the latest one with text; dictations that
    // failed or were recovered without text are passed over.
    const auto found = std::find_if(copy.cbegin(), copy.cend(), [](const DictationRecord& r) { return !r.text.isEmpty(); });
    return found == copy.cend() ? std::nullopt : std::optional<DictationRecord>(*found);
}

std::optional<DictationRecord> DictationHistory::record(const QString& id)
{
    QList<DictationRecord> copy = records();
    const auto found = std::find_if(copy.cbegin(), copy.cend(), [&](const DictationRecord& r) { return r.id == id; });
    return found == copy.cend() ? std::nullopt : std::optional<DictationRecord>(*found);
}

void DictationHistory::add(const DictationRecord& record)
{
    if (m_readOnly)
        return;
    // A list of one, so that the same id check serves here and in restore.
    QList<DictationRecord> one{record};
    if (dropUnsafeIds(one) > 0)
        return;
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded(); // when it can't, the record waits in memory
    // Inserted before pruning, so the retention judges the new record along with the rest.
    insertLocked(record);
    const QStringList dropped = pruneLocked();
    // If the pruning dropped the new record at once, its id is in both lists: write finds no
    // record for it, skips the sealing and just deletes.
    write({record.id}, dropped);
}

void DictationHistory::update(const QString& id, const std::function<void(DictationRecord&)>& change)
{
    if (m_readOnly)
        return;
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    const auto found = std::find_if(m_records.begin(), m_records.end(), [&](const DictationRecord& r) { return r.id == id; });
    if (found == m_records.end())
        return;
    // Runs with the lock held and on the stored record itself, so the reference must not be kept.
    // The list isn't sorted again afterwards, so the change has to leave the creation time alone.
    change(*found);
    found->id = id; // the identity, and the row's name
    write({id}, {});
}

// The id is marked on disk before any file or row goes. If the process ends or the database fails
// midway, the next load still hides the row, and a later write deletes it.
void DictationHistory::remove(const QString& id)
{
    if (m_readOnly)
        return;
    // No record or row can have another id, and it would reach paths.
    if (!HistoryStore::isSafeId(id))
        return;
    QMutexLocker locker(&m_lock);
    // Before a load the file may hold ids this process hasn't read: they stay.
    if (!loadIfNeeded())
        m_tombstones.unite(readTombstones().value_or(QSet<QString>()));
    m_tombstones.insert(id);
    saveTombstones();
    const auto found = std::find_if(m_records.cbegin(), m_records.cend(), [&](const DictationRecord& r) { return r.id == id; });
    // The record may name a recording that isn't called after its id, so that file goes first and
    // the one named by the id after it. The second is tried even when no record is in memory.
    if (found != m_records.cend() && found->audio)
        removeAudio(*found->audio);
    removeAudio(id + recordingSuffix);
    QFile::remove(m_spoolDirectory + QLatin1Char('/') + id + spoolSuffix);
    if (m_records.removeIf([&](const DictationRecord& r) { return r.id == id; }) > 0)
        m_recordIds.remove(id);
    m_unsaved.remove(id);
    // Deletes the row; once that is applied, write also takes the id out of the tombstones.
    write({}, {id});
}

void DictationHistory::clear()
{
    if (m_readOnly)
        return;
    QMutexLocker locker(&m_lock);
    m_records.clear();
    m_unsaved.clear();
    // With the files gone, the empty list is the whole history, so later calls needn't load.
    m_loaded = true;
    ++m_clears;
    // The database is closed before its files are deleted; the next write opens a new one at the
    // same path.
    m_db.reset();

    QFile::remove(m_legacyFile);
    for (const QString& file : ClipDatabase::files(m_databasePath))
        QFile::remove(file);
    const QDir folder(m_directory);
    const QStringList imported =
        folder.entryList({QStringLiteral("dictations.bin.imported*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : imported)
        QFile::remove(folder.filePath(name));
    for (const QString& path : {m_audioDirectory, m_legacyAudioDirectory, m_spoolDirectory})
        QDir(path).removeRecursively();
}

// The data goes before the key. clear takes the lock itself, so it is called without it; the lock
// is then held just to forget the key in memory and is free again when the stored item is removed.
void DictationHistory::destroy()
{
    if (m_readOnly)
        return;
    clear();
    {
        QMutexLocker locker(&m_lock);
        m_key.forget();
    }
    m_key.removeItem();
}

void DictationHistory::prune()
{
    if (m_readOnly)
        return;
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    const QStringList dropped = pruneLocked();
    // Without a dropped record there is no write, so pending changes aren't tried again from here.
    if (!dropped.isEmpty())
        write({}, dropped);
}

// All three have to match: once such a record has text or another error, restore no longer lets a
// backup replace it.
bool DictationHistory::isRecoveredPlaceholder(const DictationRecord& record)
{
    return record.input == recoveredInput && record.text.isEmpty() && record.error == recoveredError;
}

// Returns how many records were added or took the place of a recovered one; those that just got
// their recording back are written but not counted. A backup with one of each kind returns 2 and
// writes 3. Without a load it does nothing, as it couldn't tell which ids are already here.
int DictationHistory::restore(const QList<DictationRecord>& backup)
{
    if (m_readOnly)
        return 0;
    QList<DictationRecord> incoming = backup;
    dropUnsafeIds(incoming);
    QMutexLocker locker(&m_lock);
    if (!loadIfNeeded())
        return 0;
    // Holds indexes, not pointers: the loop appends to the list, which may move the records but
    // leaves their positions as they are.
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < m_records.size(); ++i)
        position.insert(m_records[i].id, i);

    QStringList counted;
    QSet<QString> countedIds;
    QStringList completed; // records here that took their recording back
    for (const DictationRecord& record : std::as_const(incoming)) {
        const auto local = position.constFind(record.id);
        if (local == position.cend()) {
            // A backup that holds one id twice adds it once.
            position.insert(record.id, m_records.size());
            m_records.append(record);
        } else if (DictationRecord& twin = m_records[*local]; isRecoveredPlaceholder(twin)) {
            // The backup's record wins as a whole, but if it has no recording, the one found here
            // is kept together with its peaks.
            DictationRecord taken = record;
            if (!taken.audio) {
                taken.audio = twin.audio;
                taken.peaks = twin.peaks;
            }
            twin = std::move(taken);
        } else {
            // Its recording was stored just now, under the name it may already give.
            if (record.audio && (twin.audio == record.audio || lacksRecording(twin))) {
                // Just the recording and its peaks are taken; the text and everything else here
                // may be newer than the backup.
                twin.audio = record.audio;
                twin.peaks = record.peaks;
                completed.append(record.id);
            }
            continue;
        }
        // An id that comes twice can replace a recovered record twice, but it counts and is listed
        // once.
        if (!countedIds.contains(record.id)) {
            countedIds.insert(record.id);
            counted.append(record.id);
        }
    }
    // New records were appended at the end, so the order the other methods rely on is restored
    // before anything else uses the list.
    sortNewestFirst(m_records);
    const QStringList dropped = pruneLocked();
    write(counted + completed, dropped);
    return int(counted.size());
}

// True for no name, for a name that isn't a plain one, and for a file that is gone. The name is
// checked before it becomes part of a path.
bool DictationHistory::lacksRecording(const DictationRecord& record) const
{
    return !record.audio || !isPlainName(*record.audio)
        || !QFileInfo::exists(m_audioDirectory + QLatin1Char('/') + *record.audio);
}

// Asks the folder itself, not the records, so files without a record count too. It uses no shared
// list and takes no lock; a missing folder gives 0.
qint64 DictationHistory::audioBytes() const
{
    qint64 total = 0;
    const QFileInfoList entries = QDir(m_audioDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        total += std::max<qint64>(entry.size(), 0);
    return total;
}

qint64 DictationHistory::transactionCount()
{
    QMutexLocker locker(&m_lock);
    return m_db ? m_db->transactionCount() : 0;
}

// With the lock held

ClipDatabase* DictationHistory::database()
{
    // Opened on first need and then kept. A failure leaves it empty, so the next call tries again.
    if (m_db)
        return m_db.get();
    // Read-only, no folder is made and nothing is mended or set up: the file is opened as it is or
    // not at all.
    if (m_readOnly) {
        m_db = ClipDatabase::openReadOnly(m_databasePath);
        if (!m_db)
            qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database couldn't be opened to read");
        return m_db.get();
    }
    makePrivateFolder(m_directory);
    bool damaged = false;
    m_db = ClipDatabase::open(m_databasePath, &damaged);
    // A file that no longer opens as a database holds nothing that reads.
    if (!m_db && damaged) {
        const bool replaced = replaceDamaged({}, {});
        tellDamaged(replaced, 0);
        // replaceDamaged has already opened the new file and made it durable.
        if (replaced)
            return m_db.get();
    }
    // Also reached after a failed replacement, where the old file may have opened after all and is
    // then used.
    if (!m_db) {
        qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database couldn't be opened");
        return nullptr;
    }
    m_db->makeDurable();
    return m_db.get();
}

// Reads m_damagedAside, so it has to come after replaceDamaged, which sets it.
void DictationHistory::tellDamaged(bool replaced, qsizetype kept) const
{
    ProblemLog::shared().add(problemArea, replaced ? damagedText.arg(kept).arg(m_damagedAside)
                                                   : damagedNotReplacedText.arg(kept));
}

// Closes the database first, so a pointer got from database() is dead afterwards and must be taken
// again from m_db. True means both that the old file was put aside and that the new one opened; on
// false, m_db may still hold the damaged file or nothing.
bool DictationHistory::replaceDamaged(const QList<ClipDatabase::Row>& rows, const QList<ClipDatabase::MetaEntry>& meta)
{
    m_db.reset();
    const std::optional<QString> aside = ClipDatabase::replaceDamaged(m_databasePath, rows, meta);
    if (aside) {
        m_damagedAside = QFileInfo(*aside).fileName();
        qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database was damaged; kept as %1 with %2 "
                                                         "rows that still read copied into a new one")
                                              .arg(*aside)
                                              .arg(rows.size());
    }
    // The new file, or else the damaged one as it was.
    m_db = ClipDatabase::open(m_databasePath);
    if (m_db)
        m_db->makeDurable();
    return aside && m_db;
}

// Every failure returns before m_loaded is set and leaves the records in memory as they were, so
// the next call simply tries again. True means the list is the whole history.
bool DictationHistory::loadIfNeeded()
{
    if (m_loaded)
        return true;
    // A refused key differs from a missing one: refused, rows may exist that can't be opened yet,
    // so the load has to wait; missing, it goes on without any rows.
    const StoredKey stored = readKey();
    if (stored.kind == StoredKey::Kind::refused) {
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: the keyring didn't give the key (%1); asking again later").arg(stored.status);
        return false;
    }

    // When the tombstone file can't be opened, the ids held in memory are used, so a removal made
    // before this load still hides its row.
    QSet<QString> tombstones = readTombstones().value_or(m_tombstones);
    std::vector<QStringList> rowIds;
    std::vector<QList<DictationRecord>> lists; // from disk, then from memory
    ClipDatabase* db = nullptr;
    std::optional<ClipCrypto> crypto;
    // Without a key there are no rows to read: the database stays closed.
    // Read-only, a missing database is one not made yet: no rows either.
    if (stored.kind == StoredKey::Kind::key && (!m_readOnly || QFileInfo::exists(m_databasePath))) {
        db = database();
        if (!db)
            return false;
        crypto.emplace(stored.key);
        using Rows = std::function<void(QByteArrayView, QByteArrayView)>;
        qsizetype unreadable = 0;
        // Runs one scan through a fresh opener and replaces the results of an earlier run, so a
        // second pass after damage doesn't add to the partial first one.
        const auto readRows = [&](const std::function<bool(const Rows&)>& scan) {
            RowOpener opener(*crypto, tombstones);
            const bool complete = scan([&](QByteArrayView id, QByteArrayView payload) { opener.add(id, payload); });
            RowOpener::Opened opened = opener.finish();
            lists = std::move(opened.records);
            rowIds = std::move(opened.ids);
            unreadable = opened.unreadable;
            return complete;
        };
        // Captures db by reference: once db points to the new database below, the same function
        // scans that one.
        const auto fromDatabase = [&db](const Rows& each) { return db->scanRowBytes(each); };
        bool complete = readRows(fromDatabase);
        if (!complete && db->damaged()) {
            // Damaged: what still reads goes into a new database and the old
            // file is kept aside, as the clip history does. When no new one
            // can be made, what still reads is shown and the damaged file
            // stays in use. Read-only, the file is only read: what still
            // reads is shown, and the program mends it when it opens it.
            QList<ClipDatabase::Row> rows = db->salvageRows();
            // The metadata is read as an argument, while the old database is still open.
            // Read-only, neither side of the replacement runs.
            const bool replaced = !m_readOnly && replaceDamaged(rows, db->metaEntries());
            db = m_db.get();
            if (replaced)
                complete = readRows(fromDatabase);
            else
                complete = readRows([&rows](const Rows& each) {
                    // The salvaged rows take the same way through the opener, so tombstones and
                    // unreadable rows are treated as in a normal scan.
                    for (const ClipDatabase::Row& row : std::as_const(rows))
                        each(row.id.toUtf8(), row.payload);
                    return true;
                });
            // Counts records that opened, not rows: of 100 salvaged rows with 2 tombstoned and 3
            // unreadable, 95 are reported.
            qsizetype kept = 0;
            for (const QList<DictationRecord>& list : lists)
                kept += list.size();
            if (!m_readOnly)
                tellDamaged(replaced, kept);
            if (!db)
                return false;
        }
        // A scan that stopped early without damage is dropped altogether, since a partial list
        // must not pass for the whole history.
        if (!complete) {
            qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database couldn't be read; trying again later");
            return false;
        }
        if (unreadable > 0)
            qCCritical(voiceLog).noquote()
                << QStringLiteral("dictations: %1 rows couldn't be read; left as they are").arg(unreadable);
    }

    m_loaded = true;
    // The set of row ids is made on the pool while the records are sorted.
    QFuture<QSet<QString>> knownIds = QtConcurrent::run([ids = std::move(rowIds)] {
        QSet<QString> known;
        qsizetype count = 0;
        for (const QStringList& batch : ids)
            count += batch.size();
        known.reserve(count);
        for (const QStringList& batch : ids) {
            for (const QString& id : batch)
                known.insert(id);
        }
        return known;
    });
    bool knownTaken = false;
    // The future's result can be taken just once, and there are two places that may need it first,
    // hence the flag.
    const auto takeKnownIds = [&] {
        if (!std::exchange(knownTaken, true))
            m_knownIDs = knownIds.takeResult();
    };
    // Moved no earlier than here, because the opener's tasks read the local set by reference.
    m_tombstones = std::move(tombstones);
    if (m_readOnly) {
        m_records = newestFirst(lists);
        takeKnownIds();
        return true;
    }
    moveLegacyRecordings();
    // db is set in the same branch that makes crypto, so when it isn't null both can be
    // dereferenced.
    if (db && QFileInfo::exists(m_legacyFile)) {
        takeKnownIds(); // the import adds the rows it writes
        QSet<QString> have;
        for (const QList<DictationRecord>& list : lists) {
            for (const DictationRecord& record : list)
                have.insert(record.id);
        }
        lists.push_back(importLegacy(*db, *crypto, have));
    }

    // Records added while the load couldn't run; one from disk wins.
    if (!m_records.isEmpty()) {
        QSet<QString> fromDisk;
        for (const QList<DictationRecord>& list : lists) {
            for (const DictationRecord& record : list)
                fromDisk.insert(record.id);
        }
        // Gathered last, so records added meanwhile come after those from disk when their times
        // are equal.
        QList<DictationRecord>& added = lists.emplace_back();
        for (const DictationRecord& record : std::as_const(m_records)) {
            if (!fromDisk.contains(record.id))
                added.append(record);
        }
    }
    m_records = newestFirst(lists);
    takeKnownIds();
    // Writes what was left pending before the load. It has to follow the new list, because write
    // looks its records up there and would skip ids it doesn't find.
    if (!m_unsaved.isEmpty())
        write({}, {});
    return true;
}

void DictationHistory::insertLocked(const DictationRecord& record)
{
    // Most records are new: the index spares them a pass over the whole list.
    if (m_recordIds.size() != m_records.size()) {
        // The load, clear and restore change the list without the index; a difference in size is
        // what has it built again here.
        m_recordIds.clear();
        m_recordIds.reserve(m_records.size());
        for (const DictationRecord& known : std::as_const(m_records))
            m_recordIds.insert(known.id);
    }
    // A record with the same id is taken out first, so an id stays in the list once and the new
    // version takes its place by time.
    if (m_recordIds.contains(record.id))
        m_records.removeIf([&](const DictationRecord& r) { return r.id == record.id; });
    else
        m_recordIds.insert(record.id);
    // Finds the first record that isn't newer, so the new one goes ahead of those with the same
    // time: 7 added to 9, 7, 4 lands at index 1. If all are newer, it goes to the end.
    const auto before = std::find_if(m_records.cbegin(), m_records.cend(),
                                     [&](const DictationRecord& r) { return r.created <= record.created; });
    m_records.insert(before, record);
}

// Takes the records out of memory and deletes their recordings at once, but not their rows: the
// caller has to pass the returned ids to write.
QStringList DictationHistory::pruneLocked()
{
    QList<DictationRecord> kept = applyRetention(retention(), m_records, m_clock.nowMillis());
    if (kept.size() == m_records.size())
        return {};
    QSet<QString> keptIds;
    keptIds.reserve(kept.size());
    for (const DictationRecord& record : std::as_const(kept))
        keptIds.insert(record.id);
    QStringList dropped;
    for (const DictationRecord& record : std::as_const(m_records)) {
        if (keptIds.contains(record.id))
            continue;
        if (record.audio)
            removeAudio(*record.audio);
        dropped.append(record.id);
        m_recordIds.remove(record.id);
    }
    m_records = std::move(kept);
    return dropped;
}

// Needs the lock. Changed ids join the pending set before anything can fail, so each early return
// keeps them for the next write, which seals every pending record and not just the new ones.
void DictationHistory::write(const QStringList& changed, const QStringList& deletes)
{
    for (const QString& id : changed)
        m_unsaved.insert(id);
    ClipDatabase* db = database();
    if (!db)
        return; // the changes stay pending
    QStringList deletions = deletes;
    // Removals that haven't reached the database yet go along with each write: deletes of a with
    // tombstones a and b become a, b.
    for (const QString& id : std::as_const(m_tombstones)) {
        if (!deletions.contains(id))
            deletions.append(id);
    }

    QList<ClipDatabase::Row> rows;
    if (!m_unsaved.isEmpty()) {
        // Asked for only when there is something to seal, so a pure deletion works without the
        // key.
        const std::optional<QByteArray> bytes = key(true);
        if (!bytes) {
            // Deletions need no key and go ahead. The tombstones stay on this path and are sent
            // again next time, which changes nothing for rows already gone.
            if (!deletions.isEmpty())
                (void)db->apply({}, deletions);
            qCCritical(voiceLog).noquote()
                << QStringLiteral("dictations: the keyring can't give the key right now; %1 kept in memory until it can")
                       .arg(m_unsaved.size());
            return;
        }
        std::optional<ClipCrypto> crypto;
        try {
            crypto.emplace(*bytes);
        } catch (const ClipCrypto::CryptoError&) {
            return;
        }
        QHash<QString, const DictationRecord*> table;
        // Up to 8 ids, each lookup walks the list; from 9 on, the table is built once. It points
        // into m_records, which must not change until the rows are sealed.
        if (m_unsaved.size() >= tableFrom) {
            table.reserve(m_records.size());
            for (const DictationRecord& record : std::as_const(m_records))
                table.insert(record.id, &record);
        }
        const auto find = [&](const QString& id) -> const DictationRecord* {
            // Must be the same test as above, since the table is empty below the limit; the
            // pending set doesn't change in between.
            if (m_unsaved.size() >= tableFrom)
                return table.value(id);
            const auto found = std::find_if(m_records.cbegin(), m_records.cend(),
                                            [&](const DictationRecord& r) { return r.id == id; });
            return found == m_records.cend() ? nullptr : &*found;
        };
        for (const QString& id : std::as_const(m_unsaved)) {
            const DictationRecord* record = find(id);
            if (!record)
                continue; // removed meanwhile
            if (std::optional<QByteArray> payload = sealRow(*crypto, *record))
                rows.append({id, std::move(*payload)});
        }
    }

    // On failure neither the pending ids nor the tombstones are touched, so the next write repeats
    // them.
    if (!db->apply(rows, deletions)) {
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: a write failed; %1 kept in memory, tried again with the next one")
                   .arg(m_unsaved.size());
        return;
    }
    m_unsaved.clear();
    for (const ClipDatabase::Row& row : std::as_const(rows))
        m_knownIDs.insert(row.id);
    for (const QString& id : std::as_const(deletions))
        m_knownIDs.remove(id);
    // A tombstone goes only after its deletion was applied; dropped earlier, it would let a row
    // that is still there show up again at the next load.
    if (!m_tombstones.isEmpty()) {
        for (const QString& id : std::as_const(deletions))
            m_tombstones.remove(id);
        saveTombstones();
    }
}

// The name comes from a record, so it is checked before it is joined to the folder. A file that is
// already gone is no error.
void DictationHistory::removeAudio(const QString& name) const
{
    if (isPlainName(name))
        QFile::remove(m_audioDirectory + QLatin1Char('/') + name);
}

// One id per line in UTF-8, blank lines skipped. Nothing means the file couldn't be opened, while
// an empty file gives an empty set; the callers fall back on the ids in memory in the first case
// only.
std::optional<QSet<QString>> DictationHistory::readTombstones() const
{
    QFile file(m_tombstoneFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return QSet<QString>(lines.cbegin(), lines.cend());
}

void DictationHistory::saveTombstones() const
{
    QStringList ids(m_tombstones.cbegin(), m_tombstones.cend());
    // A set has no fixed order; sorted, the same ids give the same bytes.
    std::sort(ids.begin(), ids.end());
    const QByteArray bytes = ids.join(QLatin1Char('\n')).toUtf8();
    // Writes beside the target and replaces it on commit, so a failure on the way leaves the
    // previous list whole.
    QSaveFile file(m_tombstoneFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before the ids are written, so they don't lie in a file with wider permissions even for
    // a moment.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    (void)file.commit();
}

} // namespace pemzo

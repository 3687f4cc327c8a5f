#include "PemzoSyncCore/Store/HistoryStore.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoSyncCore/Store/ClipCodec.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryMigration.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoSyncCore/Store/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPromise>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "app.pemzo.mac.history")

const QString databaseName = HistoryStore::databaseFileName;
const QString pendingName = QStringLiteral("pending.bin");
const QString imagesName = QStringLiteral("images");
const QString richName = QStringLiteral("rich");
const QString sideFileSuffix = QStringLiteral(".bin");

// More than this many deletes in one write and the log is truncated at once.
constexpr int checkpointAfterDeletes = 1000;

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void makePrivateFolder(const QString& path)
{
    DataPaths::ensurePrivateFolder(path);
    QFile::setPermissions(path, ownerOnlyFolder);
}

// A side file's folder may have been removed while the program ran: it is
// made again, and the write tried once more.
bool writeSideFile(const QString& folder, const QString& name, const QByteArray& bytes);

// Writes to a temporary file beside the target and renames it into place.
bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(ownerOnlyFile);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeSideFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (writeAtomically(path, bytes))
        return true;
    if (QFileInfo(folder).isDir())
        return false;
    makePrivateFolder(folder);
    return writeAtomically(path, bytes);
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QByteArray> openSealed(const ClipCrypto& crypto, const QByteArray& blob, const QString& label)
{
    try {
        return crypto.openBlob(blob, label);
    } catch (...) {
        return std::nullopt;
    }
}

// A clip is one pointer to its fields, so clips whose bytes are equal share
// their fields: a stretch of them is compared as memory, at its speed.
static_assert(sizeof(HistoryItem) == sizeof(void*));

// How many clips, from items[i] and last[j] down, share their fields pair by
// pair where the last list was not met yet.
qsizetype sharedRunDown(const HistoryItem* items, qsizetype i, const HistoryItem* last, qsizetype j,
                        const char* visited)
{
    constexpr qsizetype block = 1024;
    const qsizetype most = std::min(i, j) + 1;
    qsizetype run = 0;
    while (run + block <= most) {
        const qsizetype from = run + block - 1;
        if (std::memcmp(items + i - from, last + j - from, size_t(block) * sizeof(HistoryItem)) != 0
            || std::memchr(visited + j - from, 1, size_t(block)))
            break;
        run += block;
    }
    while (run < most && items[i - run].sharesFieldsWith(last[j - run]) && !visited[j - run])
        ++run;
    return run;
}

} // namespace

// PendingUpload

QJsonObject HistoryStore::PendingUpload::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("created"), created}, {QStringLiteral("attempts"), attempts}};
}

std::optional<HistoryStore::PendingUpload> HistoryStore::PendingUpload::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue created = json.value(QStringLiteral("created"));
    const QJsonValue attempts = json.value(QStringLiteral("attempts"));
    if (!id.isString() || !created.isDouble() || !attempts.isDouble())
        return std::nullopt;
    const qint64 createdValue = created.toInteger(0);
    const qint64 attemptsValue = attempts.toInteger(0);
    if ((createdValue == 0 && created.toDouble() != 0.0) || (attemptsValue == 0 && attempts.toDouble() != 0.0)
        || attemptsValue < std::numeric_limits<int>::min() || attemptsValue > std::numeric_limits<int>::max())
        return std::nullopt;
    return PendingUpload{id.toString(), createdValue, int(attemptsValue)};
}

// Names

QString HistoryStore::defaultDirectory()
{
    return DataPaths::applicationSupport() + QLatin1Char('/') + Edition::current().folderName;
}

bool HistoryStore::isSafeId(const QString& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    });
}

bool HistoryStore::isSafeFileName(const QString& name)
{
    return isSafeId(sealedIdOfFile(name));
}

QString HistoryStore::sealedIdOfFile(const QString& name)
{
    return name.endsWith(sideFileSuffix) ? name.chopped(sideFileSuffix.size()) : name;
}

// Life

HistoryStore::HistoryStore(const QString& directory, const ClipCrypto& crypto)
    : m_directory(directory)
    , m_crypto(crypto)
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("app.pemzo.mac.history")))
{
    makePrivateFolder(imagesFolder());
    makePrivateFolder(richFolder());
    QFile::setPermissions(m_directory, ownerOnlyFolder);
}

HistoryStore::~HistoryStore()
{
    m_queue.reset();
}

QString HistoryStore::imagesFolder() const
{
    return m_directory + QLatin1Char('/') + imagesName;
}

QString HistoryStore::richFolder() const
{
    return m_directory + QLatin1Char('/') + richName;
}

ClipDatabase* HistoryStore::openDatabase()
{
    if (m_db)
        return m_db.get();
    makePrivateFolder(m_directory);
    m_db = ClipDatabase::open(m_directory + QLatin1Char('/') + databaseName, &m_openDamaged);
    m_dbTransactionsSeen = 0;
    if (!m_db)
        qCWarning(lcHistory) << "the history database could not be opened";
    return m_db.get();
}

void HistoryStore::noteTransactions()
{
    if (!m_db)
        return;
    const qint64 now = m_db->transactionCount();
    m_transactions += now - m_dbTransactionsSeen;
    m_dbTransactionsSeen = now;
}

void HistoryStore::setSealHookForTesting(std::function<void(const QString&)> hook)
{
    m_queue->sync([&] { m_sealHook = std::move(hook); });
}

// Load and write

// One batch of rows, opened on the pool. What it opens stays in its own map,
// whose nodes are later spliced into the store's: the clips are never moved.
struct HistoryStore::LoadPart {
    struct Key {
        qint64 sortTime;
        qint64 seq;
        const Stored* stored;
    };

    QList<ClipDatabase::Row> rows;
    std::unordered_map<QString, Stored> map;
    std::vector<Key> keys;
    QStringList pinned;
};

namespace {

// The order of a load: newest first, then the later sequence number, then the id.
bool loadsBefore(qint64 timeA, qint64 seqA, const QString& idA, qint64 timeB, qint64 seqB, const QString& idB)
{
    if (timeA != timeB)
        return timeA > timeB;
    if (seqA != seqB)
        return seqA > seqB;
    return idA < idB;
}

} // namespace

void HistoryStore::openRows(LoadPart& part) const
{
    part.map.reserve(part.rows.size());
    part.keys.reserve(part.rows.size());
    for (const ClipDatabase::Row& row : std::as_const(part.rows)) {
        if (!isSafeId(row.id)) {
            qCWarning(lcHistory) << "skipping a row whose id is not a safe file name";
            continue;
        }
        const auto opened = openSealed(m_crypto, row.payload, rowLabel + row.id);
        if (!opened)
            continue;
        auto decoded = ClipCodec::decodeWithSeq(*opened, row.id);
        if (!decoded)
            continue;
        if (decoded->item.isImage()) {
            const QString& file = decoded->item->kind.file;
            if (!isSafeFileName(file) || !QFileInfo(imagesFolder() + QLatin1Char('/') + file).isFile())
                continue;
        }
        const qint64 sortTime = decoded->item.sortTime();
        const auto placed = part.map.emplace(row.id, Stored{std::move(decoded->item), decoded->seq});
        if (placed.second) {
            part.keys.push_back({sortTime, decoded->seq, &placed.first->second});
            if (placed.first->second.item.isPinned())
                part.pinned.append(row.id);
        }
    }
}

QList<HistoryItem> HistoryStore::load()
{
    QList<HistoryItem> result;
    m_queue->sync([&] { loadWhole(result, std::nullopt); });
    return result;
}

std::optional<QList<HistoryItem>> HistoryStore::loadInStages(const std::function<void(QList<HistoryItem>)>& whole)
{
    // With a margin for file systems whose times run a little behind the clock.
    const QDateTime began = QDateTime::currentDateTimeUtc().addSecs(-2);
    std::optional<QList<HistoryItem>> first;
    m_queue->sync([&] { first = readFirstScreen(); });
    m_queue->async([this, whole, began] {
        QList<HistoryItem> result;
        loadWhole(result, began);
        whole(std::move(result));
    });
    if (!first)
        flush();
    return first;
}

// Runs on the queue.
void HistoryStore::loadWhole(QList<HistoryItem>& result, const std::optional<QDateTime>& spareFrom)
{
    ClipDatabase* db = openDatabase();
    if (!db && m_openDamaged && replaceDamagedDatabase({}, {}))
        db = m_db.get();
    if (!db)
        return;
    HistoryMigration::migrateListFile(*db, m_directory, m_crypto);
    noteTransactions();
    const auto scanOf = [](const ClipDatabase& source) {
        return [&source](const std::function<void(ClipDatabase::Row&&)>& each) { return source.scanRows(each); };
    };
    const auto noteFirstScreen = [this] { m_firstScreen = m_db ? storedFirstScreen(*m_db) : std::nullopt; };
    if (loadRows(scanOf(*db), result, spareFrom) || !db->damaged()) {
        noteFirstScreen();
        return;
    }
    // Damaged: what still reads goes into a new database, and the old
    // file is kept aside. When no new one can be made, what still reads
    // is shown and the damaged file stays in use.
    QList<ClipDatabase::Row> rows = db->salvageRows();
    const qint64 readable = rows.size();
    if (replaceDamagedDatabase(rows, db->metaEntries())) {
        loadRows(scanOf(*m_db), result, spareFrom);
        noteFirstScreen();
        return;
    }
    m_salvage = Salvage{QString(), readable, false};
    loadRows([&rows](const std::function<void(ClipDatabase::Row&&)>& each) {
        for (ClipDatabase::Row& row : rows)
            each(std::move(row));
        return true;
    }, result, spareFrom);
}

// Runs on the queue.
std::optional<QString> HistoryStore::storedFirstScreen(const ClipDatabase& db) const
{
    const std::optional<QString> value = db.meta(firstScreenKey);
    if (!value)
        return std::nullopt;
    const std::optional<QByteArray> sealed = Base64URL::decode(*value);
    if (!sealed)
        return std::nullopt;
    const std::optional<QByteArray> opened = openSealed(m_crypto, *sealed, QString(firstScreenLabel));
    if (!opened)
        return std::nullopt;
    return QString::fromUtf8(*opened);
}

// Runs on the queue: the clips the first-screen entry names, newest first;
// absent when there is no entry, it does not open, or none of its clips reads.
std::optional<QList<HistoryItem>> HistoryStore::readFirstScreen()
{
    ClipDatabase* db = openDatabase();
    if (!db)
        return std::nullopt;
    const std::optional<QString> text = storedFirstScreen(*db);
    if (!text)
        return std::nullopt;
    // The written list's length, then one id a line.
    QStringList lines = text->split(u'\n', Qt::SkipEmptyParts);
    bool counted = false;
    const qsizetype total = lines.isEmpty() ? 0 : lines.takeFirst().toLongLong(&counted);
    if (!counted || total <= lines.size())
        return std::nullopt; // it names the whole list: nothing to show sooner
    QStringList ids;
    for (const QString& id : std::as_const(lines)) {
        if (isSafeId(id))
            ids.append(id);
    }
    std::optional<QList<ClipDatabase::Row>> rows = db->rowsWithIds(ids);
    if (!rows || rows->isEmpty())
        return std::nullopt;
    constexpr qsizetype batchSize = 256;
    std::deque<LoadPart> parts;
    for (qsizetype at = 0; at < rows->size(); at += batchSize)
        parts.emplace_back().rows = rows->mid(at, batchSize);
    QFuture<void> opening = QtConcurrent::map(parts, [this](LoadPart& part) { openRows(part); });
    opening.waitForFinished();
    std::vector<LoadPart::Key> order;
    for (const LoadPart& part : parts)
        order.insert(order.end(), part.keys.cbegin(), part.keys.cend());
    if (order.empty())
        return std::nullopt;
    std::sort(order.begin(), order.end(), [](const LoadPart::Key& a, const LoadPart::Key& b) {
        return loadsBefore(a.sortTime, a.seq, a.stored->item->id, b.sortTime, b.seq, b.stored->item->id);
    });
    QList<HistoryItem> first;
    first.reserve(qsizetype(order.size()));
    for (const LoadPart::Key& key : order)
        first.append(key.stored->item);
    return first;
}

// The written list's length, then the ids of its first rows that are not
// pinned, then every pinned id, one a line.
QString HistoryStore::firstScreenOf(const QList<HistoryItem>& written, const std::set<QString>& pinned) const
{
    QString text = QString::number(written.size());
    text.reserve(text.size() + (firstScreenRows + qsizetype(pinned.size())) * 24);
    for (qsizetype i = 0; i < std::min<qsizetype>(written.size(), firstScreenRows); ++i) {
        const QString& id = written[i]->id;
        if (pinned.empty() || !pinned.count(id)) {
            text += u'\n';
            text += id;
        }
    }
    for (const QString& id : pinned) {
        text += u'\n';
        text += id;
    }
    return text;
}

std::optional<HistoryStore::Salvage> HistoryStore::takeSalvage()
{
    std::optional<Salvage> taken;
    m_queue->sync([&] { taken = std::exchange(m_salvage, std::nullopt); });
    return taken;
}

// Runs on the queue: reads every row, and on success makes the store hold them.
bool HistoryStore::loadRows(const RowScan& scan, QList<HistoryItem>& result, const std::optional<QDateTime>& spareFrom)
{
    // Opening and decoding is most of a load's time and rows are
    // independent: batches are opened on the pool while the next are read.
    constexpr qsizetype batchSize = 256;
    std::deque<LoadPart> parts;
    QList<QFuture<void>> opening;
    QList<ClipDatabase::Row> batch;
    const auto dispatch = [&] {
        LoadPart& part = parts.emplace_back();
        part.rows = std::exchange(batch, {});
        opening.append(QtConcurrent::run([this, &part] { openRows(part); }));
    };
    const bool complete = scan([&](ClipDatabase::Row&& row) {
        batch.append(std::move(row));
        if (batch.size() == batchSize)
            dispatch();
    });
    if (!batch.isEmpty())
        dispatch();
    for (QFuture<void>& future : opening)
        future.waitForFinished();
    if (!complete)
        return false; // unreadable: nothing changes, nothing is swept

    std::vector<LoadPart::Key> order;
    for (const LoadPart& part : parts)
        order.insert(order.end(), part.keys.cbegin(), part.keys.cend());
    std::sort(order.begin(), order.end(), [](const LoadPart::Key& a, const LoadPart::Key& b) {
        return loadsBefore(a.sortTime, a.seq, a.stored->item->id, b.sortTime, b.seq, b.stored->item->id);
    });

    // The list's copies are made on the pool too: a copy touches every
    // text of a clip, and those were made on the pool's threads.
    const qsizetype kept = qsizetype(order.size());
    result.resize(kept);
    HistoryItem* out = result.data();
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < kept; start += batchSize)
        starts.push_back(start);
    QFuture<void> copying = QtConcurrent::map(starts, [&](qsizetype& start) {
        for (qsizetype k = start; k < std::min(start + batchSize, kept); ++k)
            out[k] = order[k].stored->item;
    });

    // Meanwhile the opened clips move into the store's map: merging
    // relinks the nodes and leaves the clips the copies read in place.
    qint64 highest = 0;
    for (const LoadPart::Key& key : order)
        highest = std::max(highest, key.seq);
    forgetWritten();
    m_stored.clear();
    m_stored.reserve(kept);
    m_pinnedIds.clear();
    for (LoadPart& part : parts) {
        m_stored.merge(part.map);
        m_pinnedIds.insert(part.pinned.cbegin(), part.pinned.cend());
    }
    copying.waitForFinished();
    m_nextSeq = highest + 1;
    remember(result, false); // every loaded clip is in m_stored
    m_retry.clear();
    sweep(result, spareFrom);
    // The rows read are freed after the caller has its list.
    m_queue->async([parts = std::make_shared<std::deque<LoadPart>>(std::move(parts))] {});
    return true;
}

// What one write sends, and what the store holds once it has committed.
struct HistoryStore::Diff {
    QList<ClipDatabase::Row> upserts;
    QStringList deletes;
    QList<Stored> changes;
    // Unchanged clips whose row holds equal fields under another pointer.
    QList<HistoryItem> refreshed;
    QList<HistoryItem> written;
    QSet<QString> retry;
    bool skipped = false; // a clip was left out for its unsafe id
    // The list has the last one's length and its clips at their old places
    // but for these: the bare pointers are mended there, not copied whole.
    bool inPlace = false;
    std::vector<qsizetype> mended;
};

static_assert(sizeof(quintptr) == sizeof(HistoryItem) && alignof(quintptr) == alignof(HistoryItem));

// The last written list read as clips: each entry is a clip's one pointer,
// and the clip it points to is kept alive by m_stored or m_held.
const HistoryItem* HistoryStore::writtenClips() const
{
    return reinterpret_cast<const HistoryItem*>(m_written.data());
}

// Runs on the queue, after a commit or a load: m_stored holds what the rows
// hold. Every written clip must stay held by the store, or a caller's change
// to it would not copy it and would go unseen: clips no entry of m_stored
// points to are held apart. There are such clips only after a clip was left
// out or left for the next write.
void HistoryStore::remember(const QList<HistoryItem>& written, bool holdUnstored)
{
    m_written.resize(size_t(written.size()));
    if (!written.isEmpty())
        std::memcpy(m_written.data(), written.constData(), size_t(written.size()) * sizeof(HistoryItem));
    if (!holdUnstored && m_held.isEmpty())
        return;
    QHash<quintptr, HistoryItem> held;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const HistoryItem& clip = written[i];
        const auto it = m_stored.find(clip->id);
        if (it == m_stored.cend() || !it->second.item.sharesFieldsWith(clip))
            held.insert(m_written[size_t(i)], clip);
    }
    m_held = std::move(held);
}

void HistoryStore::forgetWritten()
{
    m_written.clear();
    m_held.clear();
    m_firstScreenCount = -1;
    m_firstScreenHead.clear();
}

bool HistoryStore::sameClip(const HistoryItem& a, const HistoryItem& b)
{
    if (a.sharesFieldsWith(b))
        return true;
    m_fieldComparisons.fetch_add(1, std::memory_order_relaxed);
    return a.fields() == b.fields();
}

void HistoryStore::stage(const HistoryItem& clip, qint64 seq, Diff& diff) const
{
    try {
        const QByteArray record = ClipCodec::encode(clip, seq);
        if (record.isEmpty())
            throw std::length_error("clip record too long");
        if (m_sealHook)
            m_sealHook(clip->id);
        diff.upserts.append({clip->id, m_crypto.sealBlob(record, rowLabel + clip->id)});
        diff.changes.append({clip, seq});
    } catch (...) {
        // Not stored: the next write tries this clip again. A row already
        // there keeps its old content rather than being deleted.
        qCWarning(lcHistory) << "a clip could not be sealed; it is kept for the next write";
        diff.retry.insert(clip->id);
    }
}

// The usual write: the list is the last one with a few clips added, changed,
// moved or removed, so it is walked beside the last written list and only the
// clips that differ are looked up by id. False when the list repeats an id;
// nothing of the store has changed then but the marks.
bool HistoryStore::diffAgainstWritten(const QList<HistoryItem>& items, Diff& diff)
{
    const HistoryItem* const last = writtenClips();
    const qsizetype count = items.size(), lastCount = qsizetype(m_written.size());
    const quint64 mark = ++m_writeMark;
    // Kept for the queue's next writes: a fresh one would be fresh pages.
    thread_local std::vector<char> visited;
    visited.assign(size_t(lastCount), 0);
    constexpr size_t mostMended = 4096;
    diff.inPlace = count == lastCount;
    QSet<QString> newIds;
    qsizetype foundAway = 0; // stored clips found by id, away from their old place
    qsizetype offset = lastCount - count;
    // A clip the caller did not touch still shares its fields with the one
    // written last: recognised by pointer, without reading it.
    const auto besideAt = [&](qsizetype j, const HistoryItem& clip) {
        return j >= 0 && j < lastCount && !visited[j] && (last[j].sharesFieldsWith(clip) || last[j]->id == clip->id);
    };

    for (qsizetype i = count - 1; i >= 0; --i) {
        // The untouched clips beside their old place, all at once: with no
        // row to retry there is nothing to do for them.
        if (const qsizetype j = i + offset; m_retry.isEmpty() && j >= 0 && j < lastCount) {
            const qsizetype run = sharedRunDown(items.constData(), i, last, j, visited.data());
            if (run > 0) {
                std::memset(visited.data() + j - run + 1, 1, size_t(run));
                i -= run - 1;
                continue;
            }
        }
        const HistoryItem& clip = items[i];
        bool beside = besideAt(i + offset, clip);
        for (qsizetype step : {1, -1, 2, -2, 3, -3}) {
            if (beside)
                break;
            if (besideAt(i + offset + step, clip)) {
                offset += step;
                beside = true;
            }
        }
        if (diff.inPlace) {
            if (beside && offset == 0 && diff.mended.size() < mostMended)
                diff.mended.push_back(i);
            else
                diff.inPlace = false;
        }
        const HistoryItem* differentFrom = nullptr; // the last written clip it was found to differ from
        if (beside) {
            const qsizetype j = i + offset;
            visited[j] = 1;
            if (!sameClip(clip, last[j])) {
                differentFrom = &last[j];
            } else if (m_retry.isEmpty() || !m_retry.contains(clip->id)) {
                if (!clip.sharesFieldsWith(last[j]))
                    diff.refreshed.append(clip);
                continue;
            }
        }
        if (!isSafeId(clip->id)) {
            qCWarning(lcHistory) << "not storing a clip whose id is not a safe file name";
            diff.skipped = true;
            continue;
        }
        const auto it = m_stored.find(clip->id);
        if (it != m_stored.end()) {
            Stored& stored = it->second;
            if (stored.mark == mark)
                return false;
            stored.mark = mark;
            if (!beside)
                ++foundAway;
            // The stored clip is mostly the last written one, already compared.
            if ((differentFrom && differentFrom->sharesFieldsWith(stored.item)) || !sameClip(stored.item, clip))
                stage(clip, stored.seq, diff);
            else if (!stored.item.sharesFieldsWith(clip))
                diff.refreshed.append(clip);
        } else {
            if (newIds.contains(clip->id))
                return false;
            newIds.insert(clip->id);
            stage(clip, m_nextSeq++, diff);
        }
    }

    // Every stored id is in the last list: those not met again are gone.
    qsizetype metAway = 0;
    // An empty last list has no buffer to scan (memchr takes no null pointer).
    const char* const visitedEnd = visited.data() + lastCount;
    for (const char* unvisited = visited.data();
         lastCount > 0
         && (unvisited = static_cast<const char*>(std::memchr(unvisited, 0, size_t(visitedEnd - unvisited))));
         ++unvisited) {
        const qsizetype j = unvisited - visited.data();
        const auto it = m_stored.find(last[j]->id);
        if (it == m_stored.cend())
            continue;
        if (it->second.mark == mark)
            ++metAway;
        else
            diff.deletes.append(last[j]->id);
    }
    if (metAway != foundAway)
        return false; // a clip found by id was also met at its old place: a repeated id
    diff.written = items;
    return true;
}

// The plain difference against every stored clip, for a list that repeats
// an id: its first (newest) entry is the one kept.
void HistoryStore::diffAgainstStored(const QList<HistoryItem>& items, Diff& diff)
{
    QSet<QString> seen;
    for (const HistoryItem& clip : items) {
        if (!seen.contains(clip->id)) {
            seen.insert(clip->id);
            diff.written.append(clip);
        }
    }
    QSet<QString> kept;
    for (auto it = diff.written.crbegin(); it != diff.written.crend(); ++it) {
        const HistoryItem& clip = *it;
        if (!isSafeId(clip->id)) {
            qCWarning(lcHistory) << "not storing a clip whose id is not a safe file name";
            diff.skipped = true;
            continue;
        }
        const auto old = m_stored.find(clip->id);
        if (old != m_stored.cend()) {
            kept.insert(clip->id);
            if (!sameClip(old->second.item, clip))
                stage(clip, old->second.seq, diff);
            else if (!old->second.item.sharesFieldsWith(clip))
                diff.refreshed.append(clip);
        } else {
            stage(clip, m_nextSeq++, diff);
        }
    }
    for (const auto& [id, stored] : m_stored) {
        if (!kept.contains(id))
            diff.deletes.append(id);
    }
}

void HistoryStore::write(const QList<HistoryItem>& items)
{
    ClipDatabase* db = openDatabase();
    if (!db) {
        reportWrite(false);
        return;
    }
    Diff diff;
    const qint64 nextSeq = m_nextSeq;
    if (!diffAgainstWritten(items, diff)) {
        m_nextSeq = nextSeq;
        diff = Diff();
        diffAgainstStored(items, diff);
    }

    // The pins as they will be stored, when this write changes them.
    std::optional<std::set<QString>> pinned;
    const auto changePins = [&](const QString& id, bool pin) {
        if (bool(m_pinnedIds.count(id)) == pin)
            return;
        if (!pinned)
            pinned = m_pinnedIds;
        if (pin)
            pinned->insert(id);
        else
            pinned->erase(id);
    };
    for (const Stored& change : std::as_const(diff.changes))
        changePins(change.item->id, change.item.isPinned());
    for (const QString& id : std::as_const(diff.deletes))
        changePins(id, false);

    // The first-screen entry goes with the rows it names, when it changed. The
    // rows decide the order a load gives, so a write of no row leaves it. A
    // list of the same length and first clips, with the same pins, has the
    // entry already stored.
    const qsizetype headCount = std::min<qsizetype>(diff.written.size(), firstScreenRows);
    const bool described = m_firstScreen && !pinned && m_firstScreenCount == diff.written.size()
        && m_firstScreenHead.size() == headCount
        && std::memcmp(m_firstScreenHead.constData(), diff.written.constData(), size_t(headCount) * sizeof(HistoryItem))
            == 0;
    QString firstScreen;
    bool entryStored = described;
    QList<ClipDatabase::MetaEntry> meta;
    if (!described) {
        firstScreen = firstScreenOf(diff.written, pinned ? *pinned : m_pinnedIds);
        if (firstScreen == m_firstScreen) {
            entryStored = true;
        } else if (!(diff.upserts.isEmpty() && diff.deletes.isEmpty())) {
            try {
                const QByteArray sealed = m_crypto.sealBlob(firstScreen.toUtf8(), QString(firstScreenLabel));
                meta.append({QString(firstScreenKey), Base64URL::encode(sealed)});
                entryStored = true;
            } catch (...) {
                qCWarning(lcHistory) << "the first-screen entry could not be sealed";
            }
        }
    }

    const bool ok = db->apply(diff.upserts, diff.deletes, meta);
    noteTransactions();
    if (!ok) {
        qCWarning(lcHistory) << "a history write failed; the next write retries it";
        reportWrite(false);
        return;
    }
    for (Stored& change : diff.changes) {
        const QString id = change.item->id;
        m_stored.insert_or_assign(id, std::move(change));
    }
    for (const QString& id : std::as_const(diff.deletes))
        m_stored.erase(id);
    // The rows hold these clips' fields: m_stored points to them from now on,
    // so that a change the caller makes to one copies it first.
    bool unheld = diff.skipped || !diff.retry.isEmpty();
    for (const HistoryItem& clip : std::as_const(diff.refreshed)) {
        const auto it = m_stored.find(clip->id);
        if (it != m_stored.end() && it->second.item == clip)
            it->second.item = clip;
        else
            unheld = true;
    }
    if (pinned)
        m_pinnedIds = std::move(*pinned);
    if (!meta.isEmpty())
        m_firstScreen = firstScreen;
    if (!entryStored) {
        m_firstScreenCount = -1;
        m_firstScreenHead.clear();
    } else if (!described) {
        m_firstScreenCount = diff.written.size();
        m_firstScreenHead = diff.written.mid(0, headCount);
    }
    if (diff.inPlace && m_written.size() == size_t(diff.written.size())) {
        const HistoryItem* written = diff.written.constData();
        for (const qsizetype i : diff.mended)
            std::memcpy(&m_written[size_t(i)], written + i, sizeof(HistoryItem));
        if (unheld || !m_held.isEmpty())
            remember(diff.written, true);
    } else {
        remember(diff.written, unheld);
    }
    m_retry = std::move(diff.retry);
    if (diff.deletes.size() > checkpointAfterDeletes)
        db->checkpoint();
    reportWrite(m_retry.isEmpty());
}

void HistoryStore::reportWrite(bool committed)
{
    m_lastWriteCommitted = committed;
    if (m_writeObserver)
        m_writeObserver(committed);
}

QFuture<bool> HistoryStore::written()
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    m_queue->async([this, promise] {
        promise->addResult(m_lastWriteCommitted);
        promise->finish();
    });
    return future;
}

void HistoryStore::setWriteObserver(std::function<void(bool)> observer)
{
    m_queue->sync([&] { m_writeObserver = std::move(observer); });
}

void HistoryStore::saveSoon(const QList<HistoryItem>& items)
{
    {
        QMutexLocker locker(&m_lock);
        const bool scheduled = m_queued.has_value();
        m_queued = items;
        if (scheduled)
            return;
    }
    m_queue->async([this] {
        std::optional<QList<HistoryItem>> taken;
        {
            QMutexLocker locker(&m_lock);
            taken.swap(m_queued);
        }
        if (!taken)
            return;
        write(*taken);
        // The caller let go of the list meanwhile: it is freed on the pool, so
        // neither the next write nor flush() waits for a read of every clip.
        if (taken->size() > 1000 && taken->isDetached())
            QThreadPool::globalInstance()->start([list = std::move(*taken)] {});
    });
}

void HistoryStore::save(const QList<HistoryItem>& items)
{
    m_queue->sync([&] {
        {
            QMutexLocker locker(&m_lock);
            m_queued.reset();
        }
        write(items);
        sweep(items);
    });
}

void HistoryStore::flush()
{
    m_queue->sync([] {});
}

void HistoryStore::sweep(const QList<HistoryItem>& keeping, const std::optional<QDateTime>& spareFrom) const
{
    QSet<QString> images;
    QSet<QString> riches;
    for (const HistoryItem& clip : keeping) {
        if (clip.isImage())
            images.insert(clip->kind.file);
        if (clip->rich)
            riches.insert(*clip->rich);
    }
    const auto sweepFolder = [&spareFrom](const QString& folder, const QSet<QString>& kept) {
        const QDir dir(folder);
        const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        for (const QFileInfo& entry : dir.entryInfoList(filter)) {
            if (kept.contains(entry.fileName()))
                continue;
            // A clip being recorded meanwhile wrote it.
            if (spareFrom && entry.lastModified() >= *spareFrom)
                continue;
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    };
    sweepFolder(imagesFolder(), images);
    sweepFolder(richFolder(), riches);
}

void HistoryStore::wipe()
{
    m_queue->sync([&] {
        {
            QMutexLocker locker(&m_lock);
            m_queued.reset();
        }
        noteTransactions();
        m_db.reset();
        forgetWritten();
        m_stored.clear();
        m_retry.clear();
        m_pinnedIds.clear();
        m_firstScreen.reset();
        QFile::remove(m_directory + QLatin1Char('/') + QLatin1String(HistoryMigration::listFileName));
        QFile::remove(m_directory + QLatin1Char('/') + pendingName);
        QDir(imagesFolder()).removeRecursively();
        QDir(richFolder()).removeRecursively();
        for (const QString& file : ClipDatabase::files(m_directory + QLatin1Char('/') + databaseName))
            QFile::remove(file);
        // Damaged files set aside hold this history too.
        const QStringList damaged = QDir(m_directory).entryList({databaseName + damagedFileMark + u'*'}, QDir::Files);
        for (const QString& name : damaged)
            QFile::remove(m_directory + QLatin1Char('/') + name);
        makePrivateFolder(imagesFolder());
        makePrivateFolder(richFolder());
    });
}

// Pending uploads

void HistoryStore::savePending(const QList<PendingUpload>& uploads)
{
    m_queue->async([this, uploads] {
        const QString path = m_directory + QLatin1Char('/') + pendingName;
        if (uploads.isEmpty()) {
            QFile::remove(path);
            return;
        }
        QJsonArray array;
        for (const PendingUpload& upload : uploads)
            array.append(upload.toJson());
        try {
            const QByteArray sealed
                = m_crypto.sealBlob(QJsonDocument(array).toJson(QJsonDocument::Compact), QString(pendingLabel));
            if (!writeAtomically(path, sealed))
                qCWarning(lcHistory) << "the upload queue could not be saved";
        } catch (...) {
            qCWarning(lcHistory) << "the upload queue could not be sealed";
        }
    });
}

QList<HistoryStore::PendingUpload> HistoryStore::loadPending()
{
    QList<PendingUpload> result;
    m_queue->sync([&] {
        const auto sealed = readFile(m_directory + QLatin1Char('/') + pendingName);
        if (!sealed)
            return;
        const auto opened = openSealed(m_crypto, *sealed, QString(pendingLabel));
        if (!opened)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(*opened);
        if (!document.isArray())
            return;
        QList<PendingUpload> uploads;
        for (const QJsonValue& value : document.array()) {
            auto upload = value.isObject() ? PendingUpload::fromJson(value.toObject()) : std::nullopt;
            if (!upload)
                return;
            uploads.append(*upload);
        }
        result = uploads;
    });
    return result;
}

// Side files

std::optional<QString> HistoryStore::writeImage(const QByteArray& data, const QString& id) const
{
    if (!isSafeId(id)) {
        qCWarning(lcHistory) << "not writing an image for an id that is not a safe file name";
        return std::nullopt;
    }
    const QString name = id + sideFileSuffix;
    try {
        const QByteArray sealed = m_crypto.sealBlob(data, imageLabel + id);
        if (!writeSideFile(imagesFolder(), name, sealed)) {
            qCWarning(lcHistory) << "an image could not be written to" << imagesFolder();
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    return name;
}

std::optional<QByteArray> HistoryStore::imageData(const QString& name) const
{
    if (!isSafeFileName(name))
        return std::nullopt;
    const auto sealed = readFile(imagesFolder() + QLatin1Char('/') + name);
    if (!sealed)
        return std::nullopt;
    return openSealed(m_crypto, *sealed, imageLabel + sealedIdOfFile(name));
}

void HistoryStore::removeImage(const QString& name) const
{
    if (isSafeFileName(name))
        QFile::remove(imagesFolder() + QLatin1Char('/') + name);
}

std::optional<QString> HistoryStore::writeRich(const RichText& rich, const QString& id) const
{
    if (!isSafeId(id)) {
        qCWarning(lcHistory) << "not writing rich text for an id that is not a safe file name";
        return std::nullopt;
    }
    const QString name = id + sideFileSuffix;
    try {
        const QByteArray json = QJsonDocument(rich.toJson()).toJson(QJsonDocument::Compact);
        const QByteArray sealed = m_crypto.sealBlob(json, richLabel + id);
        if (!writeSideFile(richFolder(), name, sealed)) {
            qCWarning(lcHistory) << "rich text could not be written to" << richFolder();
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    return name;
}

std::optional<RichText> HistoryStore::rich(const QString& name) const
{
    if (!isSafeFileName(name))
        return std::nullopt;
    const auto sealed = readFile(richFolder() + QLatin1Char('/') + name);
    if (!sealed)
        return std::nullopt;
    const auto opened = openSealed(m_crypto, *sealed, richLabel + sealedIdOfFile(name));
    if (!opened)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*opened);
    if (!document.isObject())
        return std::nullopt;
    return RichText::fromJson(document.object());
}

void HistoryStore::removeRich(const QString& name) const
{
    if (isSafeFileName(name))
        QFile::remove(richFolder() + QLatin1Char('/') + name);
}

void HistoryStore::removeFiles(const HistoryItem& item) const
{
    if (item.isImage())
        removeImage(item->kind.file);
    if (item->rich)
        removeRich(*item->rich);
}

std::optional<QImage> HistoryStore::thumbnail(const QString& name, int maxPixel) const
{
    const auto data = imageData(name);
    if (!data || maxPixel <= 0)
        return std::nullopt;
    return PasteboardBridge::cgImage(*data, maxPixel);
}

qint64 HistoryStore::diskUsage() const
{
    qint64 total = QFileInfo(m_directory + QLatin1Char('/') + pendingName).size();
    for (const QString& file : ClipDatabase::files(m_directory + QLatin1Char('/') + databaseName))
        total += QFileInfo(file).size();
    for (const QString& folder : {imagesFolder(), richFolder()}) {
        const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        for (const QFileInfo& entry : QDir(folder).entryInfoList(filter))
            total += entry.size();
    }
    return total;
}

} // namespace pemzo

#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoSyncCore/ClipCrypto.h"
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
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace pemzo {

namespace {

const QString recordingSuffix = QStringLiteral(".bin");
const QString spoolSuffix = QStringLiteral(".spool");
const QString placeholderError = QStringLiteral(
    "Pemzo stopped before this dictation was finished. The recording is kept: process it again for the text.");

// From this many changed ids on, a write finds its records through a table.
constexpr qsizetype tableFrom = 9;
// Rows are opened in batches of this size on the pool.
constexpr qsizetype openBatch = 256;

QString rowLabel(const QString& id)
{
    return DictationLabels::rowPrefix + id;
}

void sortNewestFirst(QList<DictationRecord>& records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const DictationRecord& a, const DictationRecord& b) { return a.created > b.created; });
}

bool isRecoveredPlaceholder(const DictationRecord& record)
{
    return record.input == QLatin1String("recovered") && record.text.isEmpty() && record.error == placeholderError;
}

struct OpenedRows {
    QList<DictationRecord> records;
    qsizetype unreadable = 0;
};

void openRows(const ClipCrypto& crypto, const ClipDatabase::Row* begin, const ClipDatabase::Row* end,
              const QSet<QString>& tombstones, OpenedRows& out)
{
    for (const ClipDatabase::Row* row = begin; row != end; ++row) {
        if (tombstones.contains(row->id))
            continue;
        std::optional<DictationRecord> record;
        try {
            const QJsonDocument json = QJsonDocument::fromJson(crypto.openBlob(row->payload, rowLabel(row->id)));
            if (json.isObject())
                record = DictationRecord::fromJson(json.object());
        } catch (const ClipCrypto::CryptoError&) {
        }
        if (record)
            out.records.append(std::move(*record));
        else
            ++out.unreadable;
    }
}

// The rows in database order, opened in batches on the pool.
OpenedRows openAllRows(const ClipCrypto& crypto, const QList<ClipDatabase::Row>& rows,
                       const QSet<QString>& tombstones)
{
    const qsizetype batches = (rows.size() + openBatch - 1) / openBatch;
    std::vector<OpenedRows> parts(size_t(std::max<qsizetype>(batches, 1)));
    if (batches <= 1) {
        openRows(crypto, rows.constData(), rows.constData() + rows.size(), tombstones, parts[0]);
        return std::move(parts[0]);
    }
    QList<QFuture<void>> running;
    for (qsizetype batch = 0; batch < batches; ++batch) {
        const ClipDatabase::Row* begin = rows.constData() + batch * openBatch;
        const ClipDatabase::Row* end = rows.constData() + std::min(rows.size(), (batch + 1) * openBatch);
        OpenedRows* part = &parts[size_t(batch)];
        running.append(QtConcurrent::run([&crypto, begin, end, &tombstones, part] {
            openRows(crypto, begin, end, tombstones, *part);
        }));
    }
    OpenedRows all;
    all.records.reserve(rows.size());
    for (qsizetype batch = 0; batch < batches; ++batch) {
        running[batch].waitForFinished();
        OpenedRows& part = parts[size_t(batch)];
        all.records.append(std::move(part.records));
        all.unreadable += part.unreadable;
    }
    return all;
}

} // namespace

DictationHistory::DictationHistory(const QString& directory, const QString& keychainService, const QString& account,
                                   Keychain& keychain, Clock& clock)
    : m_directory(directory)
    , m_legacyFile(directory + QStringLiteral("/dictations.bin"))
    , m_databasePath(directory + QStringLiteral("/dictations.sqlite"))
    , m_audioDirectory(directory + QStringLiteral("/Recordings"))
    , m_legacyAudioDirectory(directory + QStringLiteral("/Dictations"))
    , m_spoolDirectory(directory + QStringLiteral("/Recording"))
    , m_tombstoneFile(directory + QStringLiteral("/deleted.ids"))
    , m_clock(clock)
    , m_key(keychain, keychainService, account)
{
}

DictationHistory::~DictationHistory() = default;

bool DictationHistory::isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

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

void DictationHistory::makePrivateFolder(const QString& path)
{
    DataPaths::ensurePrivateFolder(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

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
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    return m_records;
}

std::optional<DictationRecord> DictationHistory::last()
{
    QList<DictationRecord> copy = records();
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
    QList<DictationRecord> one{record};
    if (dropUnsafeIds(one) > 0)
        return;
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded(); // when it can't, the record waits in memory
    insertLocked(record);
    const QStringList dropped = pruneLocked();
    write({record.id}, dropped);
}

void DictationHistory::update(const QString& id, const std::function<void(DictationRecord&)>& change)
{
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    const auto found = std::find_if(m_records.begin(), m_records.end(), [&](const DictationRecord& r) { return r.id == id; });
    if (found == m_records.end())
        return;
    change(*found);
    found->id = id; // the identity, and the row's name
    write({id}, {});
}

void DictationHistory::remove(const QString& id)
{
    // No record or row can have another id, and it would reach paths.
    if (!HistoryStore::isSafeId(id))
        return;
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    m_tombstones.insert(id);
    saveTombstones();
    const auto found = std::find_if(m_records.cbegin(), m_records.cend(), [&](const DictationRecord& r) { return r.id == id; });
    if (found != m_records.cend() && found->audio)
        removeAudio(*found->audio);
    removeAudio(id + recordingSuffix);
    QFile::remove(m_spoolDirectory + QLatin1Char('/') + id + spoolSuffix);
    m_records.removeIf([&](const DictationRecord& r) { return r.id == id; });
    m_unsaved.remove(id);
    write({}, {id});
}

void DictationHistory::clear()
{
    QMutexLocker locker(&m_lock);
    m_records.clear();
    m_unsaved.clear();
    m_loaded = true;
    ++m_clears;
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

void DictationHistory::destroy()
{
    clear();
    {
        QMutexLocker locker(&m_lock);
        m_key.forget();
    }
    m_key.removeItem();
}

void DictationHistory::prune()
{
    QMutexLocker locker(&m_lock);
    (void)loadIfNeeded();
    const QStringList dropped = pruneLocked();
    if (!dropped.isEmpty())
        write({}, dropped);
}

int DictationHistory::restore(const QList<DictationRecord>& backup)
{
    QList<DictationRecord> incoming = backup;
    dropUnsafeIds(incoming);
    QMutexLocker locker(&m_lock);
    if (!loadIfNeeded())
        return 0;
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < m_records.size(); ++i)
        position.insert(m_records[i].id, i);

    QStringList counted;
    for (const DictationRecord& record : std::as_const(incoming)) {
        const auto local = position.constFind(record.id);
        if (local == position.cend()) {
            // A backup that holds one id twice adds it once.
            position.insert(record.id, m_records.size());
            m_records.append(record);
        } else if (DictationRecord& twin = m_records[*local]; isRecoveredPlaceholder(twin)) {
            DictationRecord taken = record;
            if (!taken.audio) {
                taken.audio = twin.audio;
                taken.peaks = twin.peaks;
            }
            twin = std::move(taken);
        } else {
            continue;
        }
        if (!counted.contains(record.id))
            counted.append(record.id);
    }
    sortNewestFirst(m_records);
    const QStringList dropped = pruneLocked();
    write(counted, dropped);
    return int(counted.size());
}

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
    if (m_db)
        return m_db.get();
    makePrivateFolder(m_directory);
    m_db = ClipDatabase::open(m_databasePath);
    if (!m_db) {
        qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database couldn't be opened");
        return nullptr;
    }
    m_db->makeDurable();
    return m_db.get();
}

bool DictationHistory::loadIfNeeded()
{
    if (m_loaded)
        return true;
    const StoredKey stored = readKey();
    QList<ClipDatabase::Row> rows;
    ClipDatabase* db = nullptr;
    switch (stored.kind) {
    case StoredKey::Kind::refused:
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: the Keychain didn't give the key (%1); asking again later").arg(stored.status);
        return false;
    case StoredKey::Kind::key: {
        db = database();
        if (!db)
            return false;
        std::optional<QList<ClipDatabase::Row>> read = db->rows();
        if (!read) {
            qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the database couldn't be read; trying again later");
            return false;
        }
        rows = std::move(*read);
        break;
    }
    case StoredKey::Kind::none:
        break;
    }

    m_loaded = true;
    m_knownIDs.clear();
    for (const ClipDatabase::Row& row : std::as_const(rows))
        m_knownIDs.insert(row.id);
    QFile tombstoneFile(m_tombstoneFile);
    if (tombstoneFile.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(tombstoneFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        m_tombstones = QSet<QString>(lines.cbegin(), lines.cend());
    }
    moveLegacyRecordings();

    QList<DictationRecord> list;
    if (db) {
        try {
            const ClipCrypto crypto(stored.key);
            OpenedRows opened = openAllRows(crypto, rows, m_tombstones);
            if (opened.unreadable > 0)
                qCCritical(voiceLog).noquote()
                    << QStringLiteral("dictations: %1 rows couldn't be read; left as they are").arg(opened.unreadable);
            list = std::move(opened.records);
            QSet<QString> have;
            have.reserve(list.size());
            for (const DictationRecord& record : std::as_const(list))
                have.insert(record.id);
            list.append(importLegacy(*db, crypto, have));
        } catch (const ClipCrypto::CryptoError&) {
            list.clear();
        }
    }
    rows.clear();

    // Records added while the load couldn't run; one from disk wins.
    QSet<QString> fromDisk;
    fromDisk.reserve(list.size());
    for (const DictationRecord& record : std::as_const(list))
        fromDisk.insert(record.id);
    for (const DictationRecord& record : std::as_const(m_records)) {
        if (!fromDisk.contains(record.id))
            list.append(record);
    }
    sortNewestFirst(list);
    m_records = std::move(list);
    if (!m_unsaved.isEmpty())
        write({}, {});
    return true;
}

void DictationHistory::insertLocked(const DictationRecord& record)
{
    m_records.removeIf([&](const DictationRecord& r) { return r.id == record.id; });
    const auto before = std::find_if(m_records.cbegin(), m_records.cend(),
                                     [&](const DictationRecord& r) { return r.created <= record.created; });
    m_records.insert(before, record);
}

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
    }
    m_records = std::move(kept);
    return dropped;
}

void DictationHistory::write(const QStringList& changed, const QStringList& deletes)
{
    for (const QString& id : changed)
        m_unsaved.insert(id);
    ClipDatabase* db = database();
    if (!db)
        return; // the changes stay pending
    QStringList deletions = deletes;
    for (const QString& id : std::as_const(m_tombstones)) {
        if (!deletions.contains(id))
            deletions.append(id);
    }

    QList<ClipDatabase::Row> rows;
    if (!m_unsaved.isEmpty()) {
        const std::optional<QByteArray> bytes = key(true);
        if (!bytes) {
            if (!deletions.isEmpty())
                (void)db->apply({}, deletions);
            qCCritical(voiceLog).noquote()
                << QStringLiteral("dictations: the Keychain can't give the key right now; %1 kept in memory until it can")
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
        if (m_unsaved.size() >= tableFrom) {
            table.reserve(m_records.size());
            for (const DictationRecord& record : std::as_const(m_records))
                table.insert(record.id, &record);
        }
        const auto find = [&](const QString& id) -> const DictationRecord* {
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
    if (!m_tombstones.isEmpty()) {
        for (const QString& id : std::as_const(deletions))
            m_tombstones.remove(id);
        saveTombstones();
    }
}

void DictationHistory::removeAudio(const QString& name) const
{
    if (isPlainName(name))
        QFile::remove(m_audioDirectory + QLatin1Char('/') + name);
}

void DictationHistory::saveTombstones() const
{
    QStringList ids(m_tombstones.cbegin(), m_tombstones.cend());
    std::sort(ids.begin(), ids.end());
    const QByteArray bytes = ids.join(QLatin1Char('\n')).toUtf8();
    QSaveFile file(m_tombstoneFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    (void)file.commit();
}

} // namespace pemzo

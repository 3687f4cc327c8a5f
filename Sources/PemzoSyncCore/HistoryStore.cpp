#include "PemzoSyncCore/HistoryStore.h"

#include "PemzoPlatform/DataPaths.h"
#include "PemzoSyncCore/ClipCodec.h"
#include "PemzoSyncCore/ClipDatabase.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/HistoryMigration.h"
#include "PemzoSyncCore/SerialQueue.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "app.pemzo.mac.history")

const QString databaseName = QStringLiteral("history.sqlite");
const QString pendingName = QStringLiteral("pending.bin");
const QString imagesName = QStringLiteral("images");
const QString richName = QStringLiteral("rich");
const QString sideFileSuffix = QStringLiteral(".bin");

// More than this many deletes in one write and the log is truncated at once.
constexpr int checkpointAfterDeletes = 1000;
// Images above this are refused before decoding.
constexpr qint64 maxImagePixels = 100'000'000;

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void makePrivateFolder(const QString& path)
{
    DataPaths::ensurePrivateFolder(path);
    QFile::setPermissions(path, ownerOnlyFolder);
}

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

// The least decoding the store needs for thumbnails; the pasteboard bridge's
// image decoding takes this over.
std::optional<QImage> scaledImage(const QByteArray& data, int maxPixel)
{
    if (maxPixel <= 0)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxImagePixels)
        return std::nullopt;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    if (std::max(size.width(), size.height()) > maxPixel) {
        QSize scaled = size.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio);
        scaled = scaled.expandedTo(QSize(1, 1));
        // The reader scales before it rotates.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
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
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return safe.match(id).hasMatch();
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
    m_db = ClipDatabase::open(m_directory + QLatin1Char('/') + databaseName);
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

QList<HistoryItem> HistoryStore::load()
{
    QList<HistoryItem> result;
    m_queue->sync([&] {
        ClipDatabase* db = openDatabase();
        if (!db)
            return;
        HistoryMigration::migrateListFile(*db, m_directory, m_crypto);
        noteTransactions();
        const auto rows = db->rows();
        if (!rows)
            return;

        QList<Stored> kept;
        kept.reserve(rows->size());
        for (const ClipDatabase::Row& row : *rows) {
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
                const QString& file = decoded->item.kind.file;
                if (!isSafeFileName(file) || !QFileInfo(imagesFolder() + QLatin1Char('/') + file).isFile())
                    continue;
            }
            kept.append({std::move(decoded->item), decoded->seq});
        }
        std::sort(kept.begin(), kept.end(), [](const Stored& a, const Stored& b) {
            const qint64 ta = a.item.sortTime(), tb = b.item.sortTime();
            if (ta != tb)
                return ta > tb;
            if (a.seq != b.seq)
                return a.seq > b.seq;
            return a.item.id < b.item.id;
        });

        m_stored.clear();
        qint64 highest = 0;
        result.reserve(kept.size());
        for (Stored& pair : kept) {
            highest = std::max(highest, pair.seq);
            result.append(pair.item);
            m_stored.insert(pair.item.id, std::move(pair));
        }
        m_nextSeq = highest + 1;
        sweep(result);
    });
    return result;
}

void HistoryStore::write(const QList<HistoryItem>& items)
{
    ClipDatabase* db = openDatabase();
    if (!db)
        return;
    QHash<QString, Stored> next;
    next.reserve(items.size());
    QList<ClipDatabase::Row> upserts;
    QStringList deletes;

    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        const HistoryItem& clip = *it;
        if (!isSafeId(clip.id)) {
            qCWarning(lcHistory) << "not storing a clip whose id is not a safe file name";
            continue;
        }
        const auto old = m_stored.constFind(clip.id);
        const bool known = old != m_stored.cend();
        const qint64 seq = known ? old->seq : m_nextSeq++;
        if (known && old->item == clip) {
            next.insert(clip.id, {clip, seq});
            continue;
        }
        QByteArray record = ClipCodec::encode(clip, seq);
        try {
            if (record.isEmpty())
                throw std::length_error("clip record too long");
            if (m_sealHook)
                m_sealHook(clip.id);
            upserts.append({clip.id, m_crypto.sealBlob(record, rowLabel + clip.id)});
            next.insert(clip.id, {clip, seq});
        } catch (...) {
            // Not stored: the next write tries this clip again. A row already
            // there keeps its old content rather than being deleted.
            qCWarning(lcHistory) << "a clip could not be sealed; it is kept for the next write";
            if (known)
                next.insert(clip.id, *old);
        }
    }
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        if (!next.contains(it.key()))
            deletes.append(it.key());
    }

    const bool ok = db->apply(upserts, deletes);
    noteTransactions();
    if (!ok) {
        qCWarning(lcHistory) << "a history write failed; the next write retries it";
        return;
    }
    m_stored = std::move(next);
    if (deletes.size() > checkpointAfterDeletes)
        db->checkpoint();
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
        if (taken)
            write(*taken);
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

void HistoryStore::sweep(const QList<HistoryItem>& keeping) const
{
    QSet<QString> images;
    QSet<QString> riches;
    for (const HistoryItem& clip : keeping) {
        if (clip.isImage())
            images.insert(clip.kind.file);
        if (clip.rich)
            riches.insert(*clip.rich);
    }
    const auto sweepFolder = [](const QString& folder, const QSet<QString>& kept) {
        const QDir dir(folder);
        const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        for (const QFileInfo& entry : dir.entryInfoList(filter)) {
            if (kept.contains(entry.fileName()))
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
        m_stored.clear();
        QFile::remove(m_directory + QLatin1Char('/') + QLatin1String(HistoryMigration::listFileName));
        QFile::remove(m_directory + QLatin1Char('/') + pendingName);
        QDir(imagesFolder()).removeRecursively();
        QDir(richFolder()).removeRecursively();
        for (const QString& file : ClipDatabase::files(m_directory + QLatin1Char('/') + databaseName))
            QFile::remove(file);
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
        if (!writeAtomically(imagesFolder() + QLatin1Char('/') + name, sealed))
            return std::nullopt;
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
        if (!writeAtomically(richFolder() + QLatin1Char('/') + name, sealed))
            return std::nullopt;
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
        removeImage(item.kind.file);
    if (item.rich)
        removeRich(*item.rich);
}

std::optional<QImage> HistoryStore::thumbnail(const QString& name, int maxPixel) const
{
    const auto data = imageData(name);
    if (!data)
        return std::nullopt;
    return scaledImage(*data, maxPixel);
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

/*
 * Moves clips from the older sealed JSON list into the database. migrateListFile() opens and
 * decodes the list, turns its records into clips with item(), gives them sequence numbers above
 * those it finds in the database, and writes them in one batch. It then reads the rows back and
 * removes the list file only when each clip it took over can be opened and decoded. The early
 * returns before that point leave the list file in place, so a later call can start again.
 */
#include "PemzoSyncCore/Store/HistoryMigration.h"

#include "PemzoSyncCore/Store/ClipCodec.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QSet>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcMigration, "app.pemzo.mac.history")

// Reads one key into out; false when the value has the wrong type, or when a
// required key is missing. Null counts as missing.
bool readText(const QJsonObject& json, const char* key, std::optional<QString>& out)
{
    const QJsonValue value = json.value(QLatin1String(key));
    // A missing key succeeds and leaves out unset; readRequired() is what turns that into a
    // failure.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readInteger(const QJsonObject& json, const char* key, std::optional<qint64>& out)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    const qint64 integer = value.toInteger(0);
    // toInteger(0) gives 0 both for a real 0 and for a number it can't represent. The double tells
    // them apart: 2.5 yields 0 but is not 0.0, so it is refused, while 0 passes.
    if (integer == 0 && value.toDouble() != 0.0)
        return false; // not a whole number, or out of range
    out = integer;
    return true;
}

bool readPaths(const QJsonObject& json, const char* key, std::optional<QStringList>& out)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    // Gathered apart from out, so a list with one element that is not a string is refused without
    // leaving half of it behind.
    QStringList paths;
    for (const QJsonValue& path : value.toArray()) {
        if (!path.isString())
            return false;
        paths.append(path.toString());
    }
    out = paths;
    return true;
}

// Wraps one of the readers above and also fails when it found nothing, so out is written only with
// a value that was present.
template <typename T>
bool readRequired(bool (*reader)(const QJsonObject&, const char*, std::optional<T>&), const QJsonObject& json,
                  const char* key, T& out)
{
    std::optional<T> value;
    if (!reader(json, key, value) || !value)
        return false;
    out = *value;
    return true;
}

bool fileExists(const QString& folder, const QString& name)
{
    // The name is checked before it is joined to the folder, so a refused one never reaches the
    // file system.
    return HistoryStore::isSafeFileName(name) && QFileInfo(folder + QLatin1Char('/') + name).isFile();
}

} // namespace

// Writes the keys fromJson() reads. Unset optional values leave their key out instead of writing
// null, though fromJson() takes both the same way.
QJsonObject HistoryMigration::Record::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("type"), type);
    if (text)
        json.insert(QStringLiteral("text"), *text);
    if (file)
        json.insert(QStringLiteral("file"), *file);
    if (w)
        json.insert(QStringLiteral("w"), *w);
    if (h)
        json.insert(QStringLiteral("h"), *h);
    json.insert(QStringLiteral("device"), device);
    json.insert(QStringLiteral("created"), created);
    json.insert(QStringLiteral("fp"), fp);
    if (paths)
        json.insert(QStringLiteral("paths"), QJsonArray::fromStringList(*paths));
    if (pinnedAt)
        json.insert(QStringLiteral("pinnedAt"), *pinnedAt);
    if (usedAt)
        json.insert(QStringLiteral("usedAt"), *usedAt);
    if (app)
        json.insert(QStringLiteral("app"), *app);
    if (format)
        json.insert(QStringLiteral("format"), *format);
    if (rich)
        json.insert(QStringLiteral("rich"), *rich);
    if (bytes)
        json.insert(QStringLiteral("bytes"), *bytes);
    return json;
}

std::optional<HistoryMigration::Record> HistoryMigration::Record::fromJson(const QJsonObject& json)
{
    Record r;
    // The chain stops at the first key that fails, and the partly filled record is then discarded.
    // Unknown keys are not looked at.
    const bool ok = readRequired(readText, json, "id", r.id) && readRequired(readText, json, "type", r.type)
        && readText(json, "text", r.text) && readText(json, "file", r.file) && readInteger(json, "w", r.w)
        && readInteger(json, "h", r.h) && readRequired(readText, json, "device", r.device)
        && readRequired(readInteger, json, "created", r.created) && readRequired(readText, json, "fp", r.fp)
        && readPaths(json, "paths", r.paths) && readInteger(json, "pinnedAt", r.pinnedAt)
        && readInteger(json, "usedAt", r.usedAt) && readText(json, "app", r.app)
        && readText(json, "format", r.format) && readText(json, "rich", r.rich)
        && readInteger(json, "bytes", r.bytes);
    if (!ok)
        return std::nullopt;
    return r;
}

// One element that is no object or no valid record refuses the whole list, so the migration never
// goes on with part of it.
std::optional<QList<HistoryMigration::Record>> HistoryMigration::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Record> records;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        auto record = Record::fromJson(value.toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Turns one record into a clip, or nothing when its type is unknown or the data that type needs is
// missing. An image needs its file on disk, and a files clip at least one path.
std::optional<HistoryItem> HistoryMigration::item(const Record& record, const QString& directory)
{
    if (!HistoryStore::isSafeId(record.id)) {
        qCWarning(lcMigration) << "dropping an older record whose id is not a safe file name";
        return std::nullopt;
    }
    HistoryItem::Fields item;
    if (record.type == QLatin1String("text")) {
        if (!record.text)
            return std::nullopt;
        item.kind = HistoryItem::Kind::makeText(*record.text);
    } else if (record.type == QLatin1String("image")) {
        if (!record.file || !fileExists(directory + QStringLiteral("/images"), *record.file))
            return std::nullopt;
        item.kind = HistoryItem::Kind::makeImage(*record.file, int(record.w.value_or(0)), int(record.h.value_or(0)));
    } else if (record.type == QLatin1String("files")) {
        if (!record.paths || record.paths->isEmpty())
            return std::nullopt;
        item.kind = HistoryItem::Kind::makeFiles(*record.paths);
    } else {
        return std::nullopt;
    }
    // Rich text is an extra: when its file is gone, the clip is kept without it, unlike an image
    // whose file is gone.
    if (record.rich && fileExists(directory + QStringLiteral("/rich"), *record.rich))
        item.rich = record.rich;
    item.id = record.id;
    item.device = record.device;
    item.created = record.created;
    item.fingerprint = record.fp;
    item.pinnedAt = record.pinnedAt;
    item.usedAt = record.usedAt;
    item.app = record.app;
    item.format = record.format;
    item.bytes = record.bytes;
    return HistoryItem(std::move(item));
}

void HistoryMigration::migrateListFile(ClipDatabase& db, const QString& directory, const ClipCrypto& crypto)
{
    const QString path = directory + QLatin1Char('/') + QLatin1String(listFileName);
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray sealed = file.readAll();
    file.close();

    QByteArray json;
    try {
        // The label must be the one the list was sealed with; rows use another one that includes
        // their id.
        json = crypto.openBlob(sealed, QString(HistoryStore::listFileLabel));
    } catch (...) {
        qCWarning(lcMigration) << "the older history file does not open; kept for a later try";
        return;
    }
    const auto records = decodeList(json);
    if (!records) {
        qCWarning(lcMigration) << "the older history file does not decode; kept for a later try";
        return;
    }

    QList<HistoryItem> items;
    QSet<QString> ids;
    for (const Record& record : *records) {
        auto clip = item(record, directory);
        // Ids are noted only for records that became clips, so a dropped record does not shut out
        // a later usable one with the same id.
        if (clip && !ids.contains((*clip)->id)) { // a repeated id keeps its newest entry
            ids.insert((*clip)->id);
            items.append(std::move(*clip));
        }
    }
    // Counts the clips taken from the list, including those whose id the database already holds;
    // both the numbering and the mark use it.
    const qsizetype n = items.size();

    // Rows already in the database are never overwritten, and their
    // sequence numbers are not given again: the migrated ones go above them.
    const auto existing = db.rows();
    if (!existing)
        return;
    QSet<QString> existingIds;
    qint64 highestSeq = 0;
    for (const ClipDatabase::Row& row : *existing) {
        existingIds.insert(row.id);
        try {
            // A row has to be opened to learn its sequence number, which is inside the sealed
            // record. A row that does not open is passed over and does not stop the migration.
            const QByteArray opened = crypto.openBlob(row.payload, HistoryStore::rowLabel + row.id);
            if (const auto decoded = ClipCodec::decodeWithSeq(opened, row.id))
                highestSeq = std::max(highestSeq, decoded->seq);
        } catch (...) {
        }
    }

    QList<ClipDatabase::Row> upserts;
    for (qsizetype i = 0; i < n; ++i) {
        const HistoryItem& clip = items[i];
        // Also covers a repeated run after one that wrote the rows but did not get to remove the
        // list: nothing is added twice.
        if (existingIds.contains(clip->id))
            continue;
        // The list is newest first and newer clips need higher numbers, so the count runs down:
        // with highestSeq 10 and three clips they get 13, 12 and 11. A clip skipped above leaves a
        // gap, which keeps the order.
        const QByteArray record = ClipCodec::encode(clip, highestSeq + (n - i));
        try {
            if (record.isEmpty())
                return;
            upserts.append({clip->id, crypto.sealBlob(record, HistoryStore::rowLabel + clip->id)});
        } catch (...) {
            return; // all or nothing
        }
    }
    // With nothing left to insert this succeeds at once, and the read-back below still runs.
    if (!db.apply(upserts, {}))
        return;

    // Read again from the database, not from upserts, so the check covers what was stored, with
    // the same label and decoder as any later read.
    const auto rows = db.rows();
    if (!rows)
        return;
    QSet<QString> readable;
    for (const ClipDatabase::Row& row : *rows) {
        try {
            const QByteArray opened = crypto.openBlob(row.payload, HistoryStore::rowLabel + row.id);
            if (ClipCodec::decodeWithSeq(opened, row.id))
                readable.insert(row.id);
        } catch (...) {
        }
    }
    // Checks rows that were there before as well: if such a row does not open, the list may hold
    // the last readable copy of that clip.
    for (const HistoryItem& clip : items) {
        if (!readable.contains(clip->id)) {
            qCWarning(lcMigration) << "migrated clips did not all read back; the older file is kept";
            return;
        }
    }

    // For three clips the mark reads history.bin:3.
    db.setMeta(QLatin1String(markKey), QStringLiteral("history.bin:%1").arg(n));
    // Under synchronous=NORMAL the committed rows may so far be only in an unsynced log. The
    // checkpoint comes before the removal so that they are moved into the database file while the
    // list still exists.
    db.checkpoint();
    QFile::remove(path);
}

} // namespace pemzo

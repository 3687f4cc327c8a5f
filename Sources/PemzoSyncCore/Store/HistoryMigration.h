#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

class ClipCrypto;
class ClipDatabase;

// Moves the older single-file history ("history.bin", a sealed JSON array)
// into the clip database, checks it arrived, marks it and deletes the file.
// Any failure leaves the file for the next load to try again.
namespace HistoryMigration {

constexpr const char* listFileName = "history.bin";
constexpr const char* markKey = "migrated";

// One entry of the older file's JSON array.
struct Record {
    QString id;
    QString type;
    std::optional<QString> text;
    std::optional<QString> file;
    std::optional<qint64> w;
    std::optional<qint64> h;
    QString device;
    qint64 created = 0;
    QString fp;
    std::optional<QStringList> paths;
    std::optional<qint64> pinnedAt;
    std::optional<qint64> usedAt;
    std::optional<QString> app;
    std::optional<QString> format;
    std::optional<QString> rich;
    std::optional<qint64> bytes;

    QJsonObject toJson() const;
    // Absent when a required key is missing or any value has the wrong type.
    static std::optional<Record> fromJson(const QJsonObject& json);
};

// The whole array, or absent when any entry is unreadable.
std::optional<QList<Record>> decodeList(const QByteArray& json);

// The clip a record makes in the history folder, or absent (unknown type,
// missing content or image file, an id that is not safe as a file name).
std::optional<HistoryItem> item(const Record& record, const QString& directory);

// Runs on the store's queue inside load(), with the open database.
void migrateListFile(ClipDatabase& db, const QString& directory, const ClipCrypto& crypto);

} // namespace HistoryMigration

} // namespace pemzo

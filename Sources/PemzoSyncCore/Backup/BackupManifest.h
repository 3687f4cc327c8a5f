#pragma once

#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Sync/WireJson.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo::MacBackup {

// One sealed part of a backup as the manifest lists it.
struct Part {
    qint64 n = 0;     // from 0
    qint64 size = 0;  // bytes of the sealed part
    QString sha256;   // of the sealed part

    [[nodiscard]] WireJson toWire() const;
    [[nodiscard]] static std::optional<Part> fromWire(const WireJson& json);
    bool operator==(const Part&) const = default;
};

// What a backup holds, for the restore offer. Read leniently: a count that is
// missing or not a whole number is 0.
struct Stats {
    qint64 clips = 0;
    qint64 images = 0;
    qint64 dictations = 0;
    qint64 words = 0;
    qint64 shortcuts = 0;
    qint64 modes = 0;
    qint64 recordings = 0;
    bool includesImages = true;

    [[nodiscard]] WireJson toWire() const;
    // None only when the value is not an object.
    [[nodiscard]] static std::optional<Stats> fromWire(const WireJson& json);
    bool operator==(const Stats&) const = default;
};

// The manifest of one backup: when and by what it was made, its parts and
// what it holds. Checking it against the fetched backup is the service's job.
struct Manifest {
    static constexpr qint64 version = 2;

    qint64 v = version;
    QString date;       // the date name, bound into every seal of the backup
    qint64 created = 0; // milliseconds since 1970
    QString app;
    QString appVersion;
    qint64 partBytes = MacBackup::partBytes;
    qint64 chunkBytes = MacBackup::chunkBytes;
    qint64 plainBytes = 0; // the archive's size
    QList<Part> parts;
    Stats stats;
    std::optional<QString> device;
    std::optional<QString> platform;
    std::optional<QString> mac;
    std::optional<QString> format;

    [[nodiscard]] QDateTime when() const { return QDateTime::fromMSecsSinceEpoch(created, Qt::UTC); }

    // Compact JSON, keys in the order above, absent optional keys left out.
    [[nodiscard]] QByteArray toJson() const;
    // None unless the bytes are a JSON object holding every required key with its type.
    [[nodiscard]] static std::optional<Manifest> fromJson(const QByteArray& json);
    [[nodiscard]] WireJson toWire() const;
    [[nodiscard]] static std::optional<Manifest> fromWire(const WireJson& json);
    bool operator==(const Manifest&) const = default;
};

} // namespace pemzo::MacBackup

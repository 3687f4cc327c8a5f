#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace pemzo {

// The server calls of a backup's upload and download. A backup is named by
// its date name; parts are numbered from 0. Sealed parts and manifests pass
// through unread. Each call may fail with its transport's own errors.
class MacBackupTransport {
public:
    // The newest complete backup the server keeps for this link.
    struct Newest {
        QString date;
        QByteArray manifest; // sealed
        std::optional<QString> platform;
    };

    virtual ~MacBackupTransport() = default;

    // Whether the server keeps backups in parts.
    [[nodiscard]] virtual QCoro::Task<bool> takesParts(QString date) = 0;
    [[nodiscard]] virtual QCoro::Task<> putPart(QString date, qint64 n, QByteArray data, QString sha256) = 0;
    // The part numbers the server still lacks; empty once the backup is complete.
    [[nodiscard]] virtual QCoro::Task<QList<qint64>> putManifest(QString date, QByteArray data, qint64 parts) = 0;
    // None when the server has no backup.
    [[nodiscard]] virtual QCoro::Task<std::optional<Newest>> newest() = 0;
    // None when the server has no such manifest.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> manifest(QString date) = 0;
    [[nodiscard]] virtual QCoro::Task<QByteArray> part(QString date, qint64 n) = 0;
};

} // namespace pemzo

#pragma once

#include "PemzoSyncCore/Backup/BackupManifest.h"
#include "PemzoSyncCore/Backup/MacBackupTransport.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

// Moves one backup between this computer and the sync server: an archive
// file goes up as sealed parts under a sealed manifest, and comes back byte
// for byte. A value that keeps nothing between calls; copies share the
// transport. Each operation runs on the caller's task, one server call after
// another, with one part in memory at a time; reading, sealing, hashing and
// writing run on the thread pool. Operations work on copies of the service,
// which may go while they run.
class MacBackupService {
public:
    // (parts done, parts in all), called on the operation's task.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    MacBackupService(std::shared_ptr<MacBackupTransport> transport, QByteArray linkKey, QString mac, QString name);

    const std::shared_ptr<MacBackupTransport>& transport() const { return m_transport; }
    const QByteArray& linkKey() const { return m_linkKey; }
    const QString& mac() const { return m_mac; }
    const QString& name() const { return m_name; }

    // An archive of `bytes` bytes goes up in this many parts: one for each
    // started 32 MiB, and one for an empty archive.
    [[nodiscard]] static qint64 partCount(qint64 bytes);

    // Uploads the archive as the backup named by `nowMillis`; returns the
    // manifest sent. Throws MacBackup::Failure (oldServer, damaged), the
    // transport's errors, FileError, and nothing is undone on the server.
    [[nodiscard]] QCoro::Task<MacBackup::Manifest> upload(QString archive, MacBackup::Stats stats, QString app,
                                                          QString appVersion, qint64 nowMillis, Progress progress) const;
    // The newest backup's checked manifest; none when the server has none.
    [[nodiscard]] QCoro::Task<std::optional<MacBackup::Manifest>> newest() const;
    // Opens and checks a sealed manifest kept under `date`. Throws
    // MacBackup::Failure: wrongKey, damaged "manifest", newer, notFromAMac.
    [[nodiscard]] MacBackup::Manifest open(const QByteArray& sealed, const QString& date) const;
    // Writes the backup of a checked manifest into a new 0600 file at `path`.
    // On failure what was written stays; removing it is the caller's part.
    [[nodiscard]] QCoro::Task<> download(MacBackup::Manifest manifest, QString path, Progress progress) const;

private:
    static QCoro::Task<MacBackup::Manifest> uploading(MacBackupService service, QString archive, MacBackup::Stats stats,
                                                      QString app, QString appVersion, qint64 nowMillis,
                                                      Progress progress);
    static QCoro::Task<std::optional<MacBackup::Manifest>> finding(MacBackupService service);
    static QCoro::Task<> downloading(MacBackupService service, MacBackup::Manifest manifest, QString path,
                                     Progress progress);

    std::shared_ptr<MacBackupTransport> m_transport;
    QByteArray m_linkKey;
    QString m_mac;
    QString m_name;
};

} // namespace pemzo

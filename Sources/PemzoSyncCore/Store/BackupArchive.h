#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// Appends named entries to a one-file backup archive (on disk: the
// ArchiveFileWriter of Backup/). The file format belongs to the backup; the
// history only chooses the names and what they hold.
class BackupArchiveWriter {
public:
    virtual ~BackupArchiveWriter() = default;
    // Throws the writer's error when the entry can't be added; entries added
    // before stay in the archive.
    virtual void add(const QString& name, const QByteArray& data) = 0;
};

// Reads named entries of a backup archive (on disk: ArchiveFileReader).
class BackupArchiveReader {
public:
    virtual ~BackupArchiveReader() = default;
    // Entry names that begin with the prefix, in archive order.
    [[nodiscard]] virtual QStringList names(const QString& prefix) const = 0;
    // The entry's data; none when there is no such entry. An entry longer
    // than mostBytes is refused before any of it is read, as a damaged entry
    // (MacBackup::Failure damaged with its name): every reader gives the
    // bound of what the entry can hold. Throws the reader's error when the
    // archive can't be read.
    [[nodiscard]] virtual std::optional<QByteArray> data(const QString& name, qint64 mostBytes) const = 0;
};

} // namespace pemzo

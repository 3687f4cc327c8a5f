#pragma once

#include "PemzoPlatform/Process/UniqueFd.h"
#include "PemzoSyncCore/Store/BackupArchive.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace pemzo {

// The backup archive on disk: "PEMZOMA1", then entries back to back, each a
// 16-bit name length, the UTF-8 name, a 64-bit data length and the data, all
// big-endian. No directory, no checksum: the sealed parts guard it.
namespace ArchiveFile {
inline constexpr char magic[] = "PEMZOMA1";
inline constexpr int magicLength = 8;
inline constexpr qsizetype maxNameBytes = 65'535;
}

// Writes a new archive strictly in sequence, keeping nothing in memory.
class ArchiveFileWriter final : public BackupArchiveWriter {
    Q_DISABLE_COPY(ArchiveFileWriter)
public:
    // Creates the file with mode 0600, replacing one already there, and writes
    // the magic. Throws FileError.
    explicit ArchiveFileWriter(const QString& path);
    // Closes an archive not closed yet without a word.
    ~ArchiveFileWriter() override = default;

    // Throws FileError, also for a name over 65,535 bytes of UTF-8; what was
    // written before stays, and the archive is to be abandoned.
    void add(const QString& name, const QByteArray& data) override;
    // Throws FileError.
    void close();

    const QString& path() const { return m_path; }
    // Bytes written so far, the magic included.
    qint64 bytes() const { return m_bytes; }

private:
    void write(const char* data, qsizetype size);

    QString m_path;
    UniqueFd m_fd;
    qint64 m_bytes = 0;
};

// Indexes an archive once by its entry headers, then reads each entry from
// the file when asked. A later entry of a name shadows an earlier one.
class ArchiveFileReader final : public BackupArchiveReader {
    Q_DISABLE_COPY(ArchiveFileReader)
public:
    // Throws FileError; MacBackup::Failure notABackup without the magic, and
    // damaged "archive" for an entry header cut short or a length past 2^63.
    explicit ArchiveFileReader(const QString& path);
    ~ArchiveFileReader() override = default;

    // Every entry name in file order, duplicates included.
    const QStringList& names() const { return m_names; }
    [[nodiscard]] QStringList names(const QString& prefix) const override;
    // Throws MacBackup::Failure damaged with the entry's name when its length
    // is past mostBytes or the file holds less than it, and FileError.
    [[nodiscard]] std::optional<QByteArray> data(const QString& name, qint64 mostBytes) const override;

private:
    struct Entry {
        qint64 offset = 0;
        qint64 length = 0;
    };

    QString m_path;
    UniqueFd m_fd;
    QStringList m_names;
    QHash<QString, Entry> m_index;
};

} // namespace pemzo

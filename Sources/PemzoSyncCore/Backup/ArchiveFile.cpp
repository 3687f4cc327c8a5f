/*
 * Writes and reads a flat archive of named entries. The writer appends through one private
 * write(), which also keeps the byte count. The reader walks the entry headers once, in its
 * constructor, to build an index of offsets and lengths, and later fetches data by position
 * through the same descriptor. Lengths found in the file are checked against the integer range
 * while indexing, and against the caller's limit and the file's real size before a buffer is
 * allocated.
 */
#include "PemzoSyncCore/Backup/ArchiveFile.h"

#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/FileError.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

constexpr qint64 maxInt64 = std::numeric_limits<qint64>::max();

qint64 fileSize(int fd, const QString& path)
{
    struct stat status{};
    // Asks the open descriptor, not the path, so the answer is about the file being read even if
    // the path now names another.
    if (::fstat(fd, &status) != 0)
        throw FileError::fromErrno(path, errno);
    return qint64(status.st_size);
}

MacBackup::Failure damagedArchive()
{
    return MacBackup::Failure::damaged(QStringLiteral("archive"));
}

} // namespace

// ArchiveFileWriter

ArchiveFileWriter::ArchiveFileWriter(const QString& path) : m_path(path)
{
    // The descriptor must be set before the magic is written, as write() refuses an invalid one.
    // The magic counts too, so a new archive reports 8 bytes.
    m_fd = createPrivateFile(path);
    write(ArchiveFile::magic, ArchiveFile::magicLength);
}

void ArchiveFileWriter::add(const QString& name, const QByteArray& data)
{
    const QByteArray nameBytes = name.toUtf8();
    // Checked before anything of the entry is written: in 16 bits a length of 65,536 would wrap to
    // 0 and the name would be read as data.
    if (nameBytes.size() > ArchiveFile::maxNameBytes)
        throw FileError(m_path, QStringLiteral("an entry's name is longer than 65,535 bytes"));
    // A name of 5 bytes makes a header of 15: its length in bytes 0 to 1, the name in 2 to 6, the
    // data's length in 7 to 14.
    QByteArray header(2 + nameBytes.size() + 8, Qt::Uninitialized);
    qToBigEndian(quint16(nameBytes.size()), header.data());
    std::memcpy(header.data() + 2, nameBytes.constData(), size_t(nameBytes.size()));
    qToBigEndian(quint64(data.size()), header.data() + 2 + nameBytes.size());
    write(header.constData(), header.size());
    write(data.constData(), data.size());
}

void ArchiveFileWriter::close()
{
    if (!m_fd.isValid())
        return;
    // The descriptor is given up before the result is known, so after a failure neither the
    // destructor nor a second call closes that number again.
    if (::close(m_fd.release()) != 0)
        throw FileError::fromErrno(m_path, errno);
}

void ArchiveFileWriter::write(const char* data, qsizetype size)
{
    // Reached by an add() after close(), which fails here rather than writing to a descriptor no
    // longer owned.
    if (!m_fd.isValid())
        throw FileError::fromErrno(m_path, EBADF);
    writeAll(m_fd.get(), data, size, m_path);
    m_bytes += size;
}

// ArchiveFileReader

ArchiveFileReader::ArchiveFileReader(const QString& path) : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    m_fd.reset(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (!m_fd.isValid())
        throw FileError::fromErrno(path, errno);
    const int fd = m_fd.get();

    char magic[ArchiveFile::magicLength];
    if (readAt(fd, 0, magic, ArchiveFile::magicLength, path) != ArchiveFile::magicLength
        || std::memcmp(magic, ArchiveFile::magic, ArchiveFile::magicLength) != 0)
        throw MacBackup::Failure::notABackup();

    // Headers are read where they stand and the data is stepped over, never
    // read. Past the end of the file a read comes back empty, so an entry
    // cut in its data indexes and fails only when it is read.
    QByteArray header(ArchiveFile::maxNameBytes + 8, Qt::Uninitialized);
    qint64 position = ArchiveFile::magicLength;
    for (;;) {
        char lengthBytes[2];
        // Fewer than two bytes left is taken as the end of the archive, which is how the loop
        // normally finishes.
        if (position > maxInt64 - 2 || readAt(fd, position, lengthBytes, 2, path) < 2)
            return;
        const qint64 nameLength = qFromBigEndian<quint16>(lengthBytes);
        const qint64 rest = nameLength + 8;
        // At most 65,535 + 8 bytes are asked for, just what the reused header buffer holds. The
        // limit is tested by subtraction because the sum itself could overflow.
        if (position + 2 > maxInt64 - rest || readAt(fd, position + 2, header.data(), rest, path) < rest)
            throw damagedArchive();
        const quint64 length = qFromBigEndian<quint64>(header.constData() + nameLength);
        const qint64 offset = position + 2 + rest;
        // The unsigned test comes first, since a larger value would turn negative in the cast; the
        // second keeps the next position within range.
        if (length > quint64(maxInt64) || qint64(length) > maxInt64 - offset)
            throw damagedArchive();
        const QString name = QString::fromUtf8(header.constData(), nameLength);
        m_index.insert(name, Entry{offset, qint64(length)});
        m_names.append(name);
        // If the first entry is named "ab" and has 100 bytes of data, its header starts at 8, its
        // data at 20 and the next header at 120.
        position = offset + qint64(length);
    }
}

QStringList ArchiveFileReader::names(const QString& prefix) const
{
    QStringList matching;
    for (const QString& name : m_names) {
        // An empty prefix matches every name. Repeated names are listed as often as they occur,
        // though data() finds only the last of them.
        if (name.startsWith(prefix))
            matching.append(name);
    }
    return matching;
}

std::optional<QByteArray> ArchiveFileReader::data(const QString& name, qint64 mostBytes) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.cend())
        return std::nullopt;
    const Entry entry = *it;
    if (entry.length > mostBytes)
        throw MacBackup::Failure::damaged(name);
    // The length comes from the file: nothing is allocated for bytes it doesn't hold.
    const qint64 size = fileSize(m_fd.get(), m_path);
    // The offset is tested first so that the subtraction can't go negative.
    if (entry.offset > size || entry.length > size - entry.offset)
        throw MacBackup::Failure::damaged(name);
    QByteArray bytes(entry.length, Qt::Uninitialized);
    // The file may have shrunk since its size was taken, so a short read counts as damage and no
    // partly filled buffer is returned.
    if (readAt(m_fd.get(), entry.offset, bytes.data(), entry.length, m_path) < entry.length)
        throw MacBackup::Failure::damaged(name);
    return bytes;
}

} // namespace pemzo

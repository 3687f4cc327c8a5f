#include "PemzoSyncCore/FileError.h"

#include "PemzoPlatform/Files/BoundedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

FileError::FileError(QString path, QString reason) : path(std::move(path)), reason(std::move(reason))
{
    m_what = (this->path + QStringLiteral(": ") + this->reason).toUtf8();
}

FileError FileError::fromErrno(QString path, int error)
{
    return FileError(std::move(path), QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

// Reads until `count` bytes are in or a read brings nothing; `read` is one
// system call for the bytes still missing, after `got` of them.
template<typename Read>
qsizetype readAll(char* into, qsizetype count, const QString& path, Read read)
{
    qsizetype got = 0;
    while (got < count) {
        const ssize_t n = read(into + got, size_t(count - got), got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::fromErrno(path, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

qsizetype readUpTo(int fd, char* into, qsizetype count, const QString& path)
{
    return readAll(into, count, path, [fd](char* to, size_t size, qsizetype) { return ::read(fd, to, size); });
}

qsizetype readAt(int fd, qint64 offset, char* into, qsizetype count, const QString& path)
{
    return readAll(into, count, path, [fd, offset](char* to, size_t size, qsizetype got) {
        return ::pread(fd, to, size, off_t(offset + got));
    });
}

void writeAll(int fd, const char* data, qsizetype count, const QString& path)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, size_t(count));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::fromErrno(path, errno);
        }
        data += n;
        count -= n;
    }
}

QByteArray readWhole(const QString& path, qint64 mostBytes)
{
    BoundedFile file = BoundedFile::read(path, mostBytes);
    if (!file.ok())
        throw FileError(path, file.reason());
    return file.takeBytes();
}

UniqueFd createPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.isValid())
        throw FileError::fromErrno(path, errno);
    // A file that was there keeps its mode through O_CREAT.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        throw FileError::fromErrno(path, errno);
    return fd;
}

} // namespace pemzo

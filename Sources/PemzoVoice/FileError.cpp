/*
 * Builds file errors and wraps read and write so that short transfers and interrupted calls are
 * carried on and other failures are thrown with the path.
 */
#include "PemzoVoice/FileError.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace pemzo {

FileError::FileError(QString path, QString reason) : path(std::move(path)), reason(std::move(reason))
{
    // The parameters hide the members of the same name and were moved from above, hence this->.
    m_what = (this->path + QStringLiteral(": ") + this->reason).toUtf8();
}

FileError FileError::fromErrno(QString path, int error)
{
    return FileError(std::move(path), QString::fromLocal8Bit(std::strerror(error)));
}

qsizetype readUpTo(int fd, char* into, qsizetype count, const QString& path)
{
    qsizetype got = 0;
    // A result below count means the end of the file was reached, not an error.
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, size_t(count - got));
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

void writeAll(int fd, const char* data, qsizetype count, const QString& path)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, size_t(count));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::fromErrno(path, errno);
        }
        // A write may take only part, so the rest goes in the next round.
        data += n;
        count -= n;
    }
}

} // namespace pemzo

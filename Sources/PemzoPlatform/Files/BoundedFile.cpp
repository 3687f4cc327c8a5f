#include "PemzoPlatform/Files/BoundedFile.h"

#include "PemzoPlatform/Process/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

constexpr qint64 kib = 1024;
constexpr qint64 mib = 1024 * 1024;
constexpr qint64 firstRead = 64 * kib;

BoundedFile::Problem kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return BoundedFile::Problem::folder;
    return S_ISREG(mode) ? BoundedFile::Problem::none : BoundedFile::Problem::notRegular;
}

} // namespace

BoundedFile::BoundedFile(Problem problem, qint64 mostBytes, qint64 size, int error)
    : m_problem(problem), m_most(mostBytes), m_size(size), m_error(error)
{
}

BoundedFile BoundedFile::read(const QString& path, qint64 mostBytes)
{
    Q_ASSERT(mostBytes >= 0 && mostBytes < qint64(2) * 1024 * mib);
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: opening some devices already does something.
    struct stat status {};
    if (::stat(native.constData(), &status) != 0) {
        const int error = errno;
        return BoundedFile(error == ENOENT ? Problem::missing : Problem::unreadable, mostBytes, -1, error);
    }
    if (const Problem kind = kindOf(status.st_mode); kind != Problem::none)
        return BoundedFile(kind, mostBytes, -1);
    if (status.st_size > mostBytes)
        return BoundedFile(Problem::tooLarge, mostBytes, status.st_size);

    // Non-blocking, in case a pipe was put in its place since.
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isValid()) {
        const int error = errno;
        return BoundedFile(error == ENOENT ? Problem::missing : Problem::unreadable, mostBytes, -1, error);
    }
    if (::fstat(fd.get(), &status) != 0)
        return BoundedFile(Problem::unreadable, mostBytes, -1, errno);
    if (const Problem kind = kindOf(status.st_mode); kind != Problem::none)
        return BoundedFile(kind, mostBytes, -1);
    if (status.st_size > mostBytes)
        return BoundedFile(Problem::tooLarge, mostBytes, status.st_size);

    // One byte more than the bound tells a file that grew past it.
    QByteArray bytes(qsizetype(std::min(mostBytes + 1, std::max<qint64>(status.st_size + 1, firstRead))),
                     Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > mostBytes)
                return BoundedFile(Problem::tooLarge, mostBytes, got);
            bytes.resize(qsizetype(std::min(mostBytes + 1, got * 2)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return BoundedFile(Problem::unreadable, mostBytes, status.st_size, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > mostBytes)
        return BoundedFile(Problem::tooLarge, mostBytes, got);
    bytes.truncate(qsizetype(got));
    BoundedFile file(Problem::none, mostBytes, got);
    file.m_bytes = std::move(bytes);
    return file;
}

BoundedFile BoundedFile::examine(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        return BoundedFile(error == ENOENT ? Problem::missing : Problem::unreadable, 0, -1, error);
    }
    return BoundedFile(kindOf(status.st_mode), 0, kindOf(status.st_mode) == Problem::none ? status.st_size : -1);
}

QString BoundedFile::reason() const
{
    switch (m_problem) {
    case Problem::none:
        return {};
    case Problem::missing:
        return QStringLiteral("doesn't exist");
    case Problem::folder:
        return QStringLiteral("is a folder");
    case Problem::notRegular:
        return QStringLiteral("isn't a regular file");
    case Problem::tooLarge:
        return QStringLiteral("is too large (more than %1)").arg(sizeText(m_most));
    case Problem::unreadable:
        return QStringLiteral("can't be read (%1)").arg(QString::fromLocal8Bit(std::strerror(m_error)));
    }
    return {};
}

QString BoundedFile::sizeText(qint64 bytes)
{
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MB").arg(bytes / mib);
    if (bytes >= kib && bytes % kib == 0)
        return QStringLiteral("%1 KB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace pemzo

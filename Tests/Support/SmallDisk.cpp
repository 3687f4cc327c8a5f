#include "Support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pemzo::test {

namespace {

const QString fillerName = QStringLiteral("/filler");

} // namespace

QStringList SmallDisk::launcher()
{
    return {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
            QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
}

SmallDisk::SmallDisk(qint64 bytes)
{
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/pemzo-small-disk-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        m_why = QStringLiteral("no folder to mount a small disk on: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_path = QFile::decodeName(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_why = QStringLiteral("a tmpfs can't be mounted here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::rmdir(folder.constData());
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_path.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(m_path);
    if (m_mounted)
        (void)::umount2(folder.constData(), MNT_DETACH);
    ::rmdir(folder.constData());
}

bool SmallDisk::fillAllBut(qint64 left)
{
    const QByteArray path = QFile::encodeName(m_path + fillerName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(64 * 1024, 'f');
    qint64 written = 0;
    for (;;) {
        const ssize_t wrote = ::write(fd, block.constData(), size_t(block.size()));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        written += wrote;
    }
    const bool cut = written >= left && ::ftruncate(fd, off_t(written - left)) == 0;
    ::close(fd);
    return cut;
}

bool SmallDisk::free()
{
    return QFile::remove(m_path + fillerName);
}

} // namespace pemzo::test

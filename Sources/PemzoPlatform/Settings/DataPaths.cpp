#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcPaths, "app.pemzo.mac.paths")

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

QString DataPaths::applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString DataPaths::config()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString DataPaths::runtime(const QString& folder)
{
    if (!folder.isEmpty()) {
        ensurePrivateFolder(folder);
        return folder;
    }
    // Qt checks that XDG_RUNTIME_DIR belongs to the user and is owner-only.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString xdg = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!xdg.isEmpty())
            return xdg;
    }
    // The temporary folder is shared: another user could put a lock or a
    // socket there first. A folder of our own inside it, never one someone
    // else made or a link.
    const QString own = QDir::tempPath() + QStringLiteral("/pemzo-") + QString::number(::geteuid());
    if (isOwnPrivateFolder(own))
        return own;
    qCWarning(lcPaths) << "the folder" << own << "is not this user's own; using one in the cache folder";
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/pemzo-runtime");
    return isOwnPrivateFolder(cache) ? cache : QString();
}

bool DataPaths::isOwnPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir() && !ensurePrivateFolder(parent))
        return false;
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Ours: whatever loosened it, it is owner-only again.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        return false;
    return true;
}

bool DataPaths::ensurePrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(target).isDir())
        return true;

    // QDir::mkpath takes no mode, so every missing level is made one by one
    // and none of them is ever open to others, even for a moment.
    QStringList missing;
    QString level = target;
    while (!QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level)
            break;
        level = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder, ownerOnlyFolder) && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(target).isDir();
}

} // namespace pemzo

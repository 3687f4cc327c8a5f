#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace pemzo {

namespace {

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
    QString base = folder;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    ensurePrivateFolder(base);
    return base;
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

#include "PemzoClipboardKit/AppIcons.h"

#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>

namespace pemzo {

namespace {

struct Caches {
    QHash<QString, QIcon> icons;
    QHash<QString, QString> names;
    QSet<QString> missing;
    int lookups = 0;
};

Caches& caches()
{
    static Caches instance;
    return instance;
}

std::optional<DesktopEntry> lookUp(const QString& appId)
{
    ++caches().lookups;
    return DesktopEntries::find(appId);
}

QIcon iconNamed(const QString& icon)
{
    if (icon.isEmpty())
        return {};
    if (QFileInfo(icon).isAbsolute())
        return QFileInfo::exists(icon) ? QIcon(icon) : QIcon();
    return QIcon::fromTheme(icon);
}

const QString genericData = QStringLiteral("application-octet-stream");

} // namespace

std::optional<QString> AppIcons::name(const QString& appId)
{
    auto& c = caches();
    if (const auto found = c.names.constFind(appId); found != c.names.constEnd())
        return *found;
    if (c.missing.contains(appId))
        return std::nullopt;
    const auto entry = lookUp(appId);
    if (!entry)
        return std::nullopt;
    QString display = entry->name;
    display.remove(QStringLiteral(".app"));
    c.names.insert(appId, display);
    return display;
}

std::optional<QIcon> AppIcons::icon(const QString& appId)
{
    auto& c = caches();
    if (const auto found = c.icons.constFind(appId); found != c.icons.constEnd())
        return *found;
    if (!c.missing.contains(appId)) {
        if (const auto entry = lookUp(appId)) {
            const QIcon image = iconNamed(entry->icon);
            c.icons.insert(appId, image);
            return image;
        }
    }
    c.missing.insert(appId);
    return std::nullopt;
}

QString AppIcons::fileIconName(const QString& path)
{
    static const QMimeDatabase database;
    if (QFileInfo(path).suffix().isEmpty())
        return genericData;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return genericData;
    // The theme may lack the exact type's icon; its generic family comes next.
    if (!QIcon::hasThemeIcon(type.iconName()) && QIcon::hasThemeIcon(type.genericIconName()))
        return type.genericIconName();
    return type.iconName();
}

QIcon AppIcons::fileIcon(const QString& path)
{
    return QIcon::fromTheme(fileIconName(path));
}

int AppIcons::lookupsForTesting()
{
    return caches().lookups;
}

void AppIcons::resetForTesting()
{
    caches() = {};
}

} // namespace pemzo

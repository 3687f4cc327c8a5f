#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// An installed application as its .desktop file names it.
struct DesktopEntry {
    QString id;       // the file name without ".desktop", the app id shown in clips
    QString path;     // the .desktop file
    QString name;     // Name
    QString icon;     // Icon: a theme name or an absolute path
    QString exec;     // the program of Exec, without arguments
    QString wmClass;  // StartupWMClass
};

// Application entries from the XDG applications folders. Reads files only
// when asked; nothing is cached here.
namespace DesktopEntries {

// The folders searched, most important first.
QStringList searchPaths();
// Overrides the folders (empty goes back to the XDG ones).
void setSearchPathsForTesting(const QStringList& paths);

std::optional<DesktopEntry> find(const QString& id);
// The entry of a running window: by StartupWMClass, then by an id equal to
// the class (any case), then by the program's file name.
std::optional<DesktopEntry> forWindow(const QString& wmClass, const QString& program);
std::optional<DesktopEntry> parse(const QString& path);

} // namespace DesktopEntries

} // namespace pemzo

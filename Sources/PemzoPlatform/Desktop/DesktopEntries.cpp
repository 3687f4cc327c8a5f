#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace pemzo {

namespace {

QStringList& testPaths()
{
    static QStringList paths;
    return paths;
}

QString idOf(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

// Exec's first word, without quotes or folder.
QString programOf(const QString& exec)
{
    QString first = exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (first.size() >= 2 && first.startsWith(QLatin1Char('"')) && first.endsWith(QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    return QFileInfo(first).fileName();
}

QStringList allEntryFiles()
{
    QStringList files;
    QStringList seen;
    for (const QString& folder : DesktopEntries::searchPaths()) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString id = idOf(file);
            if (seen.contains(id))
                continue; // the earlier folder wins
            seen.append(id);
            files.append(file);
        }
    }
    return files;
}

} // namespace

QStringList DesktopEntries::searchPaths()
{
    if (!testPaths().isEmpty())
        return testPaths();
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

void DesktopEntries::setSearchPathsForTesting(const QStringList& paths)
{
    testPaths() = paths;
}

std::optional<DesktopEntry> DesktopEntries::parse(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = idOf(path);
    entry.path = path;
    bool inMain = false;
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Exec"))
            entry.exec = programOf(value);
        else if (key == QLatin1String("StartupWMClass"))
            entry.wmClass = value;
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            hidden = true;
    }
    if (hidden || entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> DesktopEntries::find(const QString& id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& folder : searchPaths()) {
        const QString file = QDir(folder).filePath(id + QStringLiteral(".desktop"));
        if (QFileInfo::exists(file))
            return parse(file);
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::forWindow(const QString& wmClass, const QString& program)
{
    if (wmClass.isEmpty() && program.isEmpty())
        return std::nullopt;
    std::optional<DesktopEntry> byId;
    std::optional<DesktopEntry> byProgram;
    for (const QString& file : allEntryFiles()) {
        const auto entry = parse(file);
        if (!entry)
            continue;
        if (!wmClass.isEmpty() && entry->wmClass.compare(wmClass, Qt::CaseInsensitive) == 0)
            return entry;
        if (!byId && !wmClass.isEmpty() && entry->id.compare(wmClass, Qt::CaseInsensitive) == 0)
            byId = entry;
        if (!byProgram && !program.isEmpty() && entry->exec == program)
            byProgram = entry;
    }
    return byId ? byId : byProgram;
}

} // namespace pemzo

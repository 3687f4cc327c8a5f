#include "PemzoPlatform/Desktop/LoginItem.h"

#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pemzo {

namespace {

// Desktop entry values escape backslashes and line breaks; Exec also quotes.
QString escapeValue(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return value;
}

QString quoteExec(const QString& path)
{
    QString quoted = path;
    for (const char c : {'\\', '"', '`', '$'})
        quoted.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString id, QString appName, QString executable, QString configFolder)
    : m_id(std::move(id))
    , m_appName(std::move(appName))
    , m_executable(std::move(executable))
    , m_configFolder(std::move(configFolder))
{
}

QString AutostartLoginItem::entryPath() const
{
    const QString base = m_configFolder.isEmpty() ? DataPaths::config() : m_configFolder;
    // The public edition's id ends in ".desktop" already: the suffix comes once.
    const QString suffix = QStringLiteral(".desktop");
    return base + QStringLiteral("/autostart/") + m_id + (m_id.endsWith(suffix) ? QString() : suffix);
}

bool AutostartLoginItem::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled)
        return !QFile::exists(path) || QFile::remove(path);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                         "X-GNOME-Autostart-enabled=true\nNoDisplay=false\n")
                              .arg(escapeValue(m_appName), escapeValue(quoteExec(m_executable)));
    file.write(entry.toUtf8());
    return file.commit();
}

bool AutostartLoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry the user turned off in the desktop's settings counts as off.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

} // namespace pemzo

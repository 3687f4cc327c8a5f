/*
 * Finds a display name for this computer by parsing the machine-info text and falling back to the
 * host name. current() reads the file, prettyHostName() picks the assignment, and shellValue()
 * strips its quoting.
 */
#include "PemzoPlatform/System/ComputerName.h"

#include <QFile>
#include <QSysInfo>

namespace pemzo::ComputerName {

namespace {

const QString machineInfoPath = QStringLiteral("/etc/machine-info");
const QString prettyKey = QStringLiteral("PRETTY_HOSTNAME");

// One value as the shell reads it: quotes removed, backslash escapes taken
// outside single quotes.
QString shellValue(const QString& text)
{
    // For example, 'a\b' stays a\b, while "a\"b" becomes a"b. A backslash at the very end has
    // nothing to escape and is kept.
    QString value;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quote == u'\'') {
            if (c == u'\'')
                quote = QChar();
            else
                value += c;
        } else if (c == u'\\' && i + 1 < text.size()) {
            value += text[++i];
        } else if (quote == u'"') {
            if (c == u'"')
                quote = QChar();
            else
                value += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

std::optional<QString> prettyHostName(const QByteArray& machineInfo)
{
    std::optional<QString> found;
    for (const QString& raw : QString::fromUtf8(machineInfo).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Skips a line without an equals sign (-1) or with nothing before it (0).
        if (equals <= 0 || line.left(equals).trimmed() != prettyKey)
            continue;
        // The last assignment wins, as in the shell.
        found = shellValue(line.mid(equals + 1).trimmed());
    }
    // An empty last assignment therefore hides an earlier name instead of falling back to it.
    if (!found || found->trimmed().isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QString> current()
{
    QFile file(machineInfoPath);
    if (file.open(QIODevice::ReadOnly)) {
        // Reads 64 KiB at most; a file that yields no name leads on to the host name.
        if (std::optional<QString> pretty = prettyHostName(file.read(64 * 1024)))
            return pretty;
    }
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

} // namespace pemzo::ComputerName

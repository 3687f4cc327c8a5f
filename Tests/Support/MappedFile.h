#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pemzo::test {

// Whether a file whose name starts with `name` is mapped into this process:
// a library it has loaded ("libavformat.so" matches "libavformat.so.59.27.100").
inline bool isMapped(const QString& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = '/' + name.toUtf8();
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash).startsWith(wanted))
            return true;
    }
    return false;
}

} // namespace pemzo::test

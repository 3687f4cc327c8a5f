#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pemzo::test {

// Whether a process runs and is not yet a zombie.
inline bool processAlive(qint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace pemzo::test

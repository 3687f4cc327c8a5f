#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pemzo::test {

// The largest resident size a running process has reached so far (VmHWM of
// /proc), in bytes; -1 when it can't be read, as once the process has ended.
inline qint64 peakResidentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace pemzo::test

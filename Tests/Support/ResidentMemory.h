#pragma once
// The process's resident memory, as the kernel reports it.

#include <QByteArray>
#include <QFile>

namespace pemzo::test {

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; -1 when it can't be read.
inline qint64 statusKib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts the peak resident size (VmHWM) again from the present size.
inline bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace pemzo::test

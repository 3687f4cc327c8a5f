/*
 * Reads a process's memory use from the kernel's status text. Both footprint overloads only choose
 * a path and hand it to one parser, which adds up the two matching lines; the text form formats
 * the result for this process.
 */
#include "PemzoVoice/Engine/ProcessMemory.h"

#include <QFile>
#include <QLocale>

namespace pemzo {

namespace {

qint64 footprintIn(const QString& path)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    qint64 kilobytes = 0;
    bool found = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("RssAnon:") && !line.startsWith("VmSwap:"))
            continue;
        // "RssAnon:\t  123456 kB"
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        // Simplifying turns the tab and padding into single spaces, so the number is field 1. A
        // line too short to have one gives an empty value, which fails to parse and makes the
        // whole result 0.
        const qint64 value = fields.value(1).toLongLong(&ok);
        if (!ok)
            return 0;
        kilobytes += value;
        found = true;
    }
    // For example, 1000 kB resident and 24 kB swapped give 1024 * 1024 = 1048576 bytes.
    return found ? kilobytes * 1024 : 0;
}

} // namespace

qint64 ProcessMemory::footprint()
{
    return footprintIn(QStringLiteral("/proc/self/status"));
}

qint64 ProcessMemory::footprint(qint64 pid)
{
    if (pid <= 0)
        return 0;
    return footprintIn(QStringLiteral("/proc/%1/status").arg(pid));
}

QString ProcessMemory::footprintText()
{
    return QLocale::system().formattedDataSize(footprint(), 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace pemzo

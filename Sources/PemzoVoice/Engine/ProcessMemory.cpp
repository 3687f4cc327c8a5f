#include "PemzoVoice/Engine/ProcessMemory.h"

#include <QFile>
#include <QLocale>

namespace pemzo {

qint64 ProcessMemory::footprint()
{
    QFile status(QStringLiteral("/proc/self/status"));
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
        const qint64 value = fields.value(1).toLongLong(&ok);
        if (!ok)
            return 0;
        kilobytes += value;
        found = true;
    }
    return found ? kilobytes * 1024 : 0;
}

QString ProcessMemory::footprintText()
{
    return QLocale::system().formattedDataSize(footprint(), 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace pemzo

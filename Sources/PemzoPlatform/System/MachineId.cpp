/*
 * Takes at most 256 bytes of the first line, trimmed; a blank first line gives none, whatever
 * follows it.
 */
#include "PemzoPlatform/System/MachineId.h"

#include <QFile>

namespace pemzo::MachineId {

std::optional<QString> read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString id = QString::fromUtf8(file.readLine(256)).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace pemzo::MachineId

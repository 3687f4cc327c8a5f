#include "PemzoPlatform/Power/PowerSource.h"

#include <QDir>
#include <QFile>

namespace pemzo {

namespace {

// The first line of a supply's attribute, or nothing when it has none.
QString attribute(const QDir& supply, const char* name)
{
    QFile file(supply.filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine(64)).trimmed();
}

} // namespace

const PowerSource& PowerSource::system()
{
    static const SysfsPowerSource source;
    return source;
}

SysfsPowerSource::SysfsPowerSource(QString folder) : m_folder(std::move(folder)) {}

bool SysfsPowerSource::onBattery() const
{
    bool battery = false;
    const QDir folder(m_folder);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir supply(folder.filePath(name));
        const QString type = attribute(supply, "type");
        if (type == QLatin1String("Mains") || type == QLatin1String("USB")) {
            if (attribute(supply, "online") == QLatin1String("1"))
                return false;
        } else if (type == QLatin1String("Battery")) {
            // A supply without a scope powers the system.
            const bool ofDevice = attribute(supply, "scope") == QLatin1String("Device");
            const bool present = attribute(supply, "present") != QLatin1String("0");
            battery = battery || (!ofDevice && present);
        }
    }
    return battery;
}

} // namespace pemzo

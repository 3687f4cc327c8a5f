#include "PemzoPlatform/Power/MachineFacts.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <unistd.h>

namespace pemzo {

namespace {

constexpr qint64 gibibyte = qint64(1) << 30;

// The daemon's current name first, then the one older releases answer to.
struct ProfileService {
    const char* service;
    const char* path;
};
constexpr ProfileService profileServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};

QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine(4096)).trimmed();
}

// The kernel's CPU list ("0-3,8,10-11"); empty when it can't be read whole.
QList<int> cpuList(const QString& path)
{
    const QString text = firstLine(path);
    QList<int> cpus;
    if (text.isEmpty())
        return cpus;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool firstOk = false, lastOk = false;
        const int first = ends.value(0).toInt(&firstOk);
        const int last = ends.size() == 2 ? ends[1].toInt(&lastOk) : first;
        if (!firstOk || (ends.size() == 2 && !lastOk) || ends.size() > 2 || last < first || last - first > 4096)
            return {};
        for (int cpu = first; cpu <= last; ++cpu)
            cpus.append(cpu);
    }
    return cpus;
}

} // namespace

const MachineFacts& MachineFacts::system()
{
    static const LinuxMachineFacts facts(PowerSource::system());
    return facts;
}

LinuxMachineFacts::LinuxMachineFacts(const PowerSource& power, QString sysRoot, QDBusConnection bus)
    : m_power(power), m_sysRoot(std::move(sysRoot)), m_bus(std::move(bus))
{
}

bool LinuxMachineFacts::lowPowerMode() const
{
    if (!m_bus.isConnected())
        return false;
    for (const ProfileService& daemon : profileServices) {
        const QString service = QLatin1String(daemon.service);
        QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(daemon.path),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << service << QStringLiteral("ActiveProfile");
        const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, timeoutMillis);
        if (reply.isValid())
            return reply.value().variant().toString() == savingProfile;
    }
    return false;
}

int LinuxMachineFacts::performanceCores() const
{
    const QDir root(m_sysRoot);
    // A hybrid CPU lists its performance cores' threads apart; the threads
    // of one core count once.
    const QList<int> fast = cpuList(root.filePath(QStringLiteral("devices/cpu_core/cpus")));
    if (!fast.isEmpty()) {
        QSet<QString> cores;
        for (int cpu : fast) {
            const QString topology = root.filePath(QStringLiteral("devices/system/cpu/cpu%1/topology/").arg(cpu));
            QString siblings = firstLine(topology + QStringLiteral("core_cpus_list"));
            if (siblings.isEmpty())
                siblings = firstLine(topology + QStringLiteral("thread_siblings_list"));
            cores.insert(siblings.isEmpty() ? QString::number(cpu) : siblings);
        }
        return int(cores.size());
    }
    const QList<int> online = cpuList(root.filePath(QStringLiteral("devices/system/cpu/online")));
    if (!online.isEmpty())
        return int(online.size());
    return std::max(1, QThread::idealThreadCount());
}

qint64 LinuxMachineFacts::physicalMemory() const
{
    // The kernel counts the memory it manages, a little less than what is
    // installed, so whole gibibytes are counted up.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    const qint64 bytes = qint64(pages) * qint64(pageSize);
    return (bytes + gibibyte - 1) / gibibyte * gibibyte;
}

} // namespace pemzo

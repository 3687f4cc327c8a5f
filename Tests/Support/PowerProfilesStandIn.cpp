/*
 * Serves one read-only D-Bus property, ActiveProfile, on a given bus under one of two service
 * names. The constructor picks the matching adaptor, hangs it on a plain QObject, moves that
 * object to its own thread and then registers it. Property reads are therefore answered by that
 * thread's event loop, even while the caller's thread blocks.
 */
#include "Support/PowerProfilesStandIn.h"

#include <QDBusAbstractAdaptor>

namespace pemzo::test {

class PowerProfilesAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    PowerProfilesAdaptor(QObject* parent, QString profile) : QDBusAbstractAdaptor(parent), m_profile(std::move(profile)) {}
    QString activeProfile() const { return m_profile; }

private:
    // Const because the serving thread reads it without a lock.
    const QString m_profile;
};

class LegacyPowerProfilesAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    LegacyPowerProfilesAdaptor(QObject* parent, QString profile)
        : QDBusAbstractAdaptor(parent), m_profile(std::move(profile))
    {
    }
    QString activeProfile() const { return m_profile; }

private:
    const QString m_profile;
};

PowerProfilesStandIn::PowerProfilesStandIn(const QString& address, const QString& connectionName, bool legacyName,
                                           const QString& activeProfile)
    : m_connectionName(connectionName)
    , m_connection(QDBusConnection::connectToBus(address, connectionName))
    , m_path(legacyName ? QStringLiteral("/net/hadess/PowerProfiles") : QStringLiteral("/org/freedesktop/UPower/PowerProfiles"))
    , m_daemon(std::make_unique<QObject>())
{
    // The parent owns the adaptor, and registerObject exports it by finding it among the object's
    // children.
    if (legacyName)
        new LegacyPowerProfilesAdaptor(m_daemon.get(), activeProfile);
    else
        new PowerProfilesAdaptor(m_daemon.get(), activeProfile);
    // Moving the parent takes its adaptor along.
    m_daemon->moveToThread(&m_thread);
    m_thread.start();
    const QString service =
        legacyName ? QStringLiteral("net.hadess.PowerProfiles") : QStringLiteral("org.freedesktop.UPower.PowerProfiles");
    // The object goes first, so a client that sees the name finds the object there; any failed
    // step leaves m_serving false.
    m_serving = m_connection.isConnected() && m_connection.registerObject(m_path, m_daemon.get())
        && m_connection.registerService(service);
}

PowerProfilesStandIn::~PowerProfilesStandIn()
{
    m_connection.unregisterObject(m_path);
    m_thread.quit();
    m_thread.wait();
    // Deleted only after wait(), when its thread can no longer be running a call on it.
    m_daemon.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

} // namespace pemzo::test

#include "PowerProfilesStandIn.moc"

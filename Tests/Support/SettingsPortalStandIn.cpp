#include "Support/SettingsPortalStandIn.h"

#include "PemzoPlatform/Desktop/PortalSettings.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QMutex>

namespace pemzo::test {

// The portal's Settings interface; calls come on the serving thread.
class SettingsPortalAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit SettingsPortalAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    mutable QMutex lock;
    QHash<QString, QVariant> values; // "group\nkey"
    QDBusConnection* connection = nullptr;

    static QString name(const QString& group, const QString& key) { return group + u'\n' + key; }

public Q_SLOTS:
    // An unknown setting is the portal's error, as the real one answers.
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message)
    {
        const QMutexLocker locker(&lock);
        const auto found = values.constFind(name(group, key));
        if (found == values.constEnd()) {
            message.setDelayedReply(true);
            connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                      QStringLiteral("Requested setting not found")));
            return {};
        }
        // The portal wraps the value once more.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }
};

SettingsPortalStandIn::SettingsPortalStandIn(const QString& address, const QString& connectionName)
    : m_connectionName(connectionName)
    , m_connection(QDBusConnection::connectToBus(address, connectionName))
    , m_portal(std::make_unique<QObject>())
    , m_adaptor(new SettingsPortalAdaptor(m_portal.get()))
{
    m_adaptor->connection = &m_connection;
    m_portal->moveToThread(&m_thread);
    m_thread.start();
    m_serving = m_connection.isConnected() && m_connection.registerObject(PortalSettings::path, m_portal.get())
        && m_connection.registerService(PortalSettings::service);
}

SettingsPortalStandIn::~SettingsPortalStandIn()
{
    m_connection.unregisterObject(PortalSettings::path);
    m_thread.quit();
    m_thread.wait();
    m_portal.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void SettingsPortalStandIn::set(const QString& group, const QString& key, const QVariant& value)
{
    const QMutexLocker locker(&m_adaptor->lock);
    m_adaptor->values.insert(SettingsPortalAdaptor::name(group, key), value);
}

void SettingsPortalStandIn::change(const QString& group, const QString& key, const QVariant& value)
{
    set(group, key, value);
    // Sent as a message of its own: the connection sends from any thread.
    QDBusMessage signal = QDBusMessage::createSignal(PortalSettings::path, PortalSettings::interface,
                                                     PortalSettings::changedSignal);
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    m_connection.send(signal);
}

} // namespace pemzo::test

#include "SettingsPortalStandIn.moc"

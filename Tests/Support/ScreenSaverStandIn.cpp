#include "Support/ScreenSaverStandIn.h"

#include "PemzoPlatform/Power/IdleInhibitor.h"

#include <QDBusAbstractAdaptor>
#include <QMutex>

namespace pemzo::test {

// The screen saver's two calls, noted; they come on the serving thread.
class ScreenSaverAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    mutable QMutex lock;
    QList<QPair<QString, QString>> inhibits;
    QList<quint32> uninhibits;

public Q_SLOTS:
    quint32 Inhibit(const QString& app, const QString& reason)
    {
        const QMutexLocker locker(&lock);
        inhibits.append({app, reason});
        return 40 + quint32(inhibits.size());
    }
    void UnInhibit(quint32 cookie)
    {
        const QMutexLocker locker(&lock);
        uninhibits.append(cookie);
    }
};

ScreenSaverStandIn::ScreenSaverStandIn(const QString& address, const QString& connectionName)
    : m_connectionName(connectionName)
    , m_connection(QDBusConnection::connectToBus(address, connectionName))
    , m_saver(std::make_unique<QObject>())
    , m_adaptor(new ScreenSaverAdaptor(m_saver.get()))
{
    m_saver->moveToThread(&m_thread);
    m_thread.start();
    m_serving = m_connection.isConnected() && m_connection.registerObject(DBusIdleInhibitor::path, m_saver.get());
}

ScreenSaverStandIn::~ScreenSaverStandIn()
{
    m_connection.unregisterObject(DBusIdleInhibitor::path);
    m_thread.quit();
    m_thread.wait();
    m_saver.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool ScreenSaverStandIn::ownName()
{
    return m_connection.registerService(DBusIdleInhibitor::service);
}

QList<QPair<QString, QString>> ScreenSaverStandIn::inhibits() const
{
    const QMutexLocker locker(&m_adaptor->lock);
    return m_adaptor->inhibits;
}

QList<quint32> ScreenSaverStandIn::uninhibits() const
{
    const QMutexLocker locker(&m_adaptor->lock);
    return m_adaptor->uninhibits;
}

} // namespace pemzo::test

#include "ScreenSaverStandIn.moc"

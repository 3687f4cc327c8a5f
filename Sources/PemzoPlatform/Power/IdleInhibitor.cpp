#include "PemzoPlatform/Power/IdleInhibitor.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace pemzo {

DBusIdleInhibitor::DBusIdleInhibitor(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<quint32> DBusIdleInhibitor::inhibit(const QString& app, const QString& reason)
{
    if (!m_bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    call << app << reason;
    const QDBusReply<quint32> reply = m_bus.call(call, QDBus::Block, timeoutMillis);
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

void DBusIdleInhibitor::uninhibit(quint32 cookie)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
    call << cookie;
    m_bus.call(call, QDBus::NoBlock);
}

std::optional<quint32> MemoryIdleInhibitor::inhibit(const QString& app, const QString& reason)
{
    inhibits.append({app, reason});
    if (!available)
        return std::nullopt;
    held.append(m_next);
    return m_next++;
}

void MemoryIdleInhibitor::uninhibit(quint32 cookie)
{
    uninhibits.append(cookie);
    held.removeAll(cookie);
}

} // namespace pemzo

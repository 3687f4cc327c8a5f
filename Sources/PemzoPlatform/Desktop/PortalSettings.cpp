#include "PemzoPlatform/Desktop/PortalSettings.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace pemzo::PortalSettings {

namespace {
constexpr int readTimeoutMs = 500;
}

QVariant unwrapped(const QVariant& value)
{
    QVariant inner = value;
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    return inner;
}

bool watch(const QDBusConnection& bus, QObject* receiver, const char* slot)
{
    // The slot's argument type must be known before the bus can match the
    // signal to it; nothing else may have registered it yet.
    qRegisterMetaType<QDBusVariant>();
    QDBusConnection connection(bus);
    return connection.isConnected() && connection.connect(service, path, interface, changedSignal, receiver, slot);
}

std::optional<QVariant> read(const QDBusConnection& bus, const QString& group, const QString& key)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, readTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrapped(reply.arguments().constFirst());
}

} // namespace pemzo::PortalSettings

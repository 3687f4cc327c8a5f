#include "PemzoPlatform/Desktop/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace pemzo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<Appearance::Scheme> schemeOf(const QVariant& value)
{
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint code = inner.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (code == 1)
        return Appearance::Scheme::dark;
    if (code == 2)
        return Appearance::Scheme::light;
    return std::nullopt;
}

} // namespace

Appearance& Appearance::shared()
{
    static Appearance appearance;
    return appearance;
}

Appearance::Appearance()
    : m_desktop(desktopScheme())
{
    QDBusConnection::sessionBus().connect(portalService, portalPath, settingsInterface,
                                          QStringLiteral("SettingChanged"), this,
                                          SLOT(desktopSettingChanged(QString, QString, QDBusVariant)));
}

void Appearance::setForced(std::optional<Scheme> scheme)
{
    if (m_forced == scheme)
        return;
    const Scheme before = effective();
    m_forced = scheme;
    if (effective() != before)
        Q_EMIT changed();
}

Appearance::Scheme Appearance::effective() const
{
    return m_forced.value_or(m_desktop.value_or(Scheme::light));
}

std::optional<Appearance::Scheme> Appearance::desktopScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return schemeOf(reply.arguments().constFirst());
}

void Appearance::desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    const Scheme before = effective();
    m_desktop = schemeOf(QVariant::fromValue(value));
    if (effective() != before)
        Q_EMIT changed();
}

} // namespace pemzo

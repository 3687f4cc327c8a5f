#include "PemzoPlatform/Desktop/Appearance.h"

#include "PemzoPlatform/Desktop/PortalSettings.h"

#include <QDBusConnection>
#include <QDBusVariant>

namespace pemzo {

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<Appearance::Scheme> schemeOf(const QVariant& value)
{
    bool ok = false;
    const uint code = PortalSettings::unwrapped(value).toUInt(&ok);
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
    PortalSettings::watch(QDBusConnection::sessionBus(), this, SLOT(desktopSettingChanged(QString, QString, QDBusVariant)));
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
    const std::optional<QVariant> value =
        PortalSettings::read(QDBusConnection::sessionBus(), appearanceGroup, colorSchemeKey);
    return value ? schemeOf(*value) : std::nullopt;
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

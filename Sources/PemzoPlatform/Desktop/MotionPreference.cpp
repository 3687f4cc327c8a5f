#include "PemzoPlatform/Desktop/MotionPreference.h"

#include "PemzoPlatform/Desktop/PortalSettings.h"

namespace pemzo {

namespace {

// Animations off is the wish for less motion; anything but a boolean states nothing.
bool reduces(const QVariant& value)
{
    const QVariant inner = PortalSettings::unwrapped(value);
    return inner.typeId() == QMetaType::Bool && !inner.toBool();
}

} // namespace

MotionPreference& MotionPreference::shared()
{
    static MotionPreference preference(QDBusConnection::sessionBus());
    return preference;
}

MotionPreference::MotionPreference(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    PortalSettings::watch(bus, this, SLOT(desktopSettingChanged(QString, QString, QDBusVariant)));
    if (const std::optional<QVariant> value = PortalSettings::read(bus, group, key))
        m_reduce = reduces(*value);
}

void MotionPreference::desktopSettingChanged(const QString& changedGroup, const QString& changedKey,
                                             const QDBusVariant& value)
{
    if (changedGroup != group || changedKey != key)
        return;
    const bool reduce = reduces(QVariant::fromValue(value));
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    Q_EMIT changed();
}

} // namespace pemzo

#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

class QObject;

#include <optional>

namespace pemzo {

// The desktop's settings as the settings portal offers them: one value read
// by group and key, and where its changes are signalled.
namespace PortalSettings {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
inline const QString changedSignal = QStringLiteral("SettingChanged");

// The value, unwrapped from its variants; none without a bus, a portal or
// the setting. Waits at most half a second.
std::optional<QVariant> read(const QDBusConnection& bus, const QString& group, const QString& key);
// A value as the portal hands it, nested variants taken off.
QVariant unwrapped(const QVariant& value);
// Connects the portal's change signal to a slot taking (QString group,
// QString key, QDBusVariant value); false when the bus refused.
bool watch(const QDBusConnection& bus, QObject* receiver, const char* slot);

} // namespace PortalSettings

} // namespace pemzo

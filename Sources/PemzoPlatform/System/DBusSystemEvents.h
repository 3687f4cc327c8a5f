#pragma once

#include "PemzoPlatform/System/SystemEvents.h"

#include <QDBusConnection>

namespace pemzo {

// System events from the desktop's services: sleep and wake from logind's
// PrepareForSleep, the screens from the screensaver's ActiveChanged (the
// freedesktop and GNOME names), the session from the Active property of this
// process's logind session, the lock screen from that session's LockedHint
// (from ActiveChanged when there is no session), the network from
// QNetworkInformation. A service
// that is missing sends nothing; the rest still work.
class DBusSystemEvents final : public SystemEvents {
    Q_DISABLE_COPY(DBusSystemEvents)
public:
    // The system bus for logind and the session bus for the screensaver.
    DBusSystemEvents();
    // Other buses, for tests on a private bus.
    DBusSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus, bool watchNetwork);

    std::unique_ptr<Observation> observe(Handlers handlers) override;

    static const QString logindService;     // "org.freedesktop.login1"
    static const QString logindPath;        // "/org/freedesktop/login1"
    static const QString logindManager;     // "org.freedesktop.login1.Manager"
    static const QString logindSession;     // "org.freedesktop.login1.Session"

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_watchNetwork = true;
};

} // namespace pemzo

/*
 * Turns D-Bus signals and network reachability changes into calls of the handlers given to
 * observe(). Each observation is a Watch that subscribes in its constructor and unsubscribes in
 * its destructor, so its lifetime is the subscription's. Signals arrive at its slots, which drop
 * repeated lock, screen and network states before calling a handler. The logind session path,
 * looked up once at construction, decides where lock news comes from: the session's properties
 * when there is one, the screensaver otherwise.
 */
#include "PemzoPlatform/System/DBusSystemEvents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcSystemEvents, "app.pemzo.mac.system")

namespace pemzo {

const QString DBusSystemEvents::logindService = QStringLiteral("org.freedesktop.login1");
const QString DBusSystemEvents::logindPath = QStringLiteral("/org/freedesktop/login1");
const QString DBusSystemEvents::logindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString DBusSystemEvents::logindSession = QStringLiteral("org.freedesktop.login1.Session");

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

struct ScreenSaver {
    QString path;
    QString interface;
};

// The freedesktop interface is listed under two object paths, so a single service may be heard
// through more than one entry.
const QList<ScreenSaver>& screenSavers()
{
    static const QList<ScreenSaver> list = {
        {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")},
        {QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")},
        {QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")},
    };
    return list;
}

bool reachable(QNetworkInformation::Reachability reachability)
{
    // Unknown counts as available: a backend that can't tell must not hold sync back.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

// A QObject because the D-Bus subscriptions name their slots as strings, which are looked up
// through the meta-object.
class Watch final : public QObject, public SystemEvents::Observation {
    Q_OBJECT
public:
    Watch(QDBusConnection system, QDBusConnection session, bool watchNetwork, SystemEvents::Handlers handlers)
        : m_system(std::move(system)), m_session(std::move(session)), m_handlers(std::move(handlers))
    {
        if (m_system.isConnected()) {
            m_system.connect(DBusSystemEvents::logindService, DBusSystemEvents::logindPath,
                             DBusSystemEvents::logindManager, QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
            // Must come before the session subscription, which needs the path. It is kept for the
            // destructor and for screenSaverActiveChanged().
            m_sessionPath = ownSessionPath();
            if (!m_sessionPath.isEmpty())
                m_system.connect(DBusSystemEvents::logindService, m_sessionPath, propertiesInterface,
                                 QStringLiteral("PropertiesChanged"), this,
                                 SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        } else {
            qCInfo(lcSystemEvents) << "no system bus: sleep and session events are not watched";
        }
        if (m_session.isConnected()) {
            // The empty service name accepts the signal from any sender, so no screensaver has to
            // be running yet.
            for (const ScreenSaver& saver : screenSavers())
                m_session.connect(QString(), saver.path, saver.interface, QStringLiteral("ActiveChanged"), this,
                                  SLOT(screenSaverActiveChanged(bool)));
        }
        if (watchNetwork)
            watchReachability();
    }

    // Each disconnect repeats the arguments of its connect, since D-Bus subscriptions are matched
    // by them. The session is skipped when no path was found, as it was never subscribed.
    ~Watch() override
    {
        if (m_system.isConnected()) {
            m_system.disconnect(DBusSystemEvents::logindService, DBusSystemEvents::logindPath,
                                DBusSystemEvents::logindManager, QStringLiteral("PrepareForSleep"), this,
                                SLOT(prepareForSleep(bool)));
            if (!m_sessionPath.isEmpty())
                m_system.disconnect(DBusSystemEvents::logindService, m_sessionPath, propertiesInterface,
                                    QStringLiteral("PropertiesChanged"), this,
                                    SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
        if (m_session.isConnected()) {
            for (const ScreenSaver& saver : screenSavers())
                m_session.disconnect(QString(), saver.path, saver.interface, QStringLiteral("ActiveChanged"), this,
                                     SLOT(screenSaverActiveChanged(bool)));
        }
    }

private Q_SLOTS:
    // logind sends true before the system sleeps and false after it has woken.
    void prepareForSleep(bool starting)
    {
        call(starting ? m_handlers.systemWillSleep : m_handlers.systemWoke);
    }

    void screenSaverActiveChanged(bool active)
    {
        // Several screensaver names may answer for one screen lock.
        if (m_screensOff == active)
            return;
        // Stored before the handler runs, so a second name reporting the same change is ignored:
        // two signals with true give one screensSlept.
        m_screensOff = active;
        call(active ? m_handlers.screensSlept : m_handlers.screensWoke);
        // Without a logind session the screensaver is the only word of a lock.
        if (m_sessionPath.isEmpty())
            locked(active);
    }

    // The signal lists just the properties that changed, so a missing key means no news, not
    // false. A change of both properties reports the lock first and the session's activity second.
    // The names of invalidated properties are not used.
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface != DBusSystemEvents::logindSession)
            return;
        const auto lockedHint = changed.constFind(QStringLiteral("LockedHint"));
        if (lockedHint != changed.constEnd())
            locked(lockedHint->toBool());
        const auto active = changed.constFind(QStringLiteral("Active"));
        if (active == changed.constEnd())
            return;
        call(active->toBool() ? m_handlers.sessionActivated : m_handlers.sessionResigned);
    }

private:
    // Both lock sources end here, and a state equal to the last one is dropped: true, true, false
    // gives one screenLocked and one screenUnlocked.
    void locked(bool isLocked)
    {
        if (m_locked == isLocked)
            return;
        m_locked = isLocked;
        call(isLocked ? m_handlers.screenLocked : m_handlers.screenUnlocked);
    }

    static void call(const std::function<void()>& handler)
    {
        if (handler) {
            // The copy keeps the function and its captures alive while it runs, even when the
            // handler ends this observation and so destroys m_handlers.
            const auto copy = handler;
            copy();
        }
    }

    // Asks logind which session this process belongs to. Construction waits for the answer, for
    // 2000 ms at most; an error or timeout gives an empty path, which means no session.
    QString ownSessionPath() const
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(DBusSystemEvents::logindService, DBusSystemEvents::logindPath,
                                                          DBusSystemEvents::logindManager,
                                                          QStringLiteral("GetSessionByPID"));
        ask << quint32(::getpid());
        const QDBusReply<QDBusObjectPath> reply = m_system.call(ask, QDBus::Block, 2000);
        if (!reply.isValid()) {
            qCInfo(lcSystemEvents) << "no logind session:" << reply.error().name();
            return {};
        }
        return reply.value().path();
    }

    void watchReachability()
    {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            qCInfo(lcSystemEvents) << "no network information backend";
            return;
        }
        QNetworkInformation* info = QNetworkInformation::instance();
        // The starting state is recorded but not reported: the handler hears changes from here on.
        // Going from Online to Local is no change, as both count as reachable; going on to
        // Disconnected reports false.
        m_lastReachable = reachable(info->reachability());
        // Passing this as the context ends the connection when the watch is destroyed.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, this,
                         [this](QNetworkInformation::Reachability reachability) {
                             const bool available = reachable(reachability);
                             if (available == m_lastReachable)
                                 return;
                             m_lastReachable = available;
                             if (m_handlers.networkChanged) {
                                 const auto handler = m_handlers.networkChanged;
                                 handler(available);
                             }
                         });
    }

    QDBusConnection m_system;
    QDBusConnection m_session;
    SystemEvents::Handlers m_handlers;
    QString m_sessionPath;
    // Starting assumptions, not queried states: the screens are on and the session is unlocked
    // until a signal says otherwise. A first signal with false therefore calls nothing.
    bool m_screensOff = false;
    bool m_locked = false;
    bool m_lastReachable = true;
};

} // namespace

DBusSystemEvents::DBusSystemEvents()
    : DBusSystemEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), true)
{
}

DBusSystemEvents::DBusSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus, bool watchNetwork)
    : m_system(std::move(systemBus)), m_session(std::move(sessionBus)), m_watchNetwork(watchNetwork)
{
}

// Each observation subscribes for itself and holds its own copies of the connection handles, so it
// doesn't depend on this object staying alive.
std::unique_ptr<SystemEvents::Observation> DBusSystemEvents::observe(Handlers handlers)
{
    return std::make_unique<Watch>(m_system, m_session, m_watchNetwork, std::move(handlers));
}

} // namespace pemzo

#include "DBusSystemEvents.moc"

// System events from logind and the screensaver, played on a private bus.

#include "PemzoPlatform/System/DBusSystemEvents.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

using namespace pemzo;

namespace {

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// logind's manager, answering on its own thread: the watcher asks for its
// session with a blocking call from the main thread.
class LogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    // Exported on the bus under the slot's own name, so renaming it breaks the call. It gives the
    // same session for any process id.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
};

// Turns callbacks into words in the order they come, so a test can compare the whole sequence at
// once. The handlers capture this, so a Recorder has to stay in place and outlive its observation;
// the tests declare it first for that reason.
struct Recorder {
    QStringList events;

    SystemEvents::Handlers handlers()
    {
        SystemEvents::Handlers h;
        h.systemWillSleep = [this] { events.append("will sleep"); };
        h.systemWoke = [this] { events.append("woke"); };
        h.screensWoke = [this] { events.append("screens on"); };
        h.screensSlept = [this] { events.append("screens off"); };
        h.sessionResigned = [this] { events.append("session off"); };
        h.sessionActivated = [this] { events.append("session on"); };
        h.screenLocked = [this] { events.append("locked"); };
        h.screenUnlocked = [this] { events.append("unlocked"); };
        h.networkChanged = [this](bool up) { events.append(up ? "net up" : "net down"); };
        return h;
    }
};

} // namespace

// Runs the watcher against a private dbus-daemon. The connection named logind plays the services
// and sends the signals, and the one named watcher is handed to DBusSystemEvents, so both ends
// share this process but talk over a real bus.
class TestDBusSystemEvents : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    QThread m_logindThread;
    // Lives in m_logindThread and has no parent, so it has to be deleted in that thread.
    LogindManager* m_manager = nullptr;

    // Looks up the connection that initTestCase opened under this name; it does not open another.
    QDBusConnection logind() const { return QDBusConnection(QStringLiteral("logind")); }

    // The screensaver signals leave from the logind connection too, so path and interface are what
    // tell them apart. A failed QVERIFY marks the test as failed but returns only from this
    // helper, and the caller goes on.
    void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& args)
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(args);
        QVERIFY(logind().send(message));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class.
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        // With --nofork the daemon stays our child process, so cleanupTestCase can kill it.
        // --print-address=1 writes the bus address to standard output, where readLine picks it up.
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(m_bus.waitForReadyRead(5000));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());

        QDBusConnection stand = QDBusConnection::connectToBus(m_address, QStringLiteral("logind"));
        QVERIFY(stand.isConnected());
        // Claims logind's service name on the private bus, so that calls meant for logind reach
        // the object registered below.
        QVERIFY(stand.registerService(DBusSystemEvents::logindService));
        m_logindThread.start();
        m_manager = new LogindManager;
        // Must come before any call arrives: QtDBus runs a slot in its object's thread, and the
        // main thread is blocked while it waits for the answer.
        m_manager->moveToThread(&m_logindThread);
        QVERIFY(stand.registerObject(DBusSystemEvents::logindPath, m_manager, QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("watcher")).isConnected());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        // The pointer is null when the set-up ended early. Otherwise the deletion is queued to the
        // manager's own thread, and it has to be posted before quit() ends that thread's event
        // loop.
        if (m_manager)
            QMetaObject::invokeMethod(m_manager, &QObject::deleteLater);
        m_logindThread.quit();
        m_logindThread.wait();
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void eventsReachTheHandlers()
    {
        const QDBusConnection watcher(QStringLiteral("watcher"));
        DBusSystemEvents events(watcher, watcher, false);
        Recorder recorder;
        // The returned handle keeps the handlers attached, so it must be held for as long as
        // events are wanted.
        auto observation = events.observe(recorder.handlers());

        const QString logindManager = DBusSystemEvents::logindManager;
        emitSignal(DBusSystemEvents::logindPath, logindManager, "PrepareForSleep", {true});
        emitSignal(DBusSystemEvents::logindPath, logindManager, "PrepareForSleep", {false});
        emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
        // The GNOME name says the same again: one event.
        emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {true});
        emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});
        const QVariantMap inactive{{"Active", false}};
        const QVariantMap active{{"Active", true}};
        // A property change that says nothing about Active must not be taken for the session going
        // on or off.
        const QVariantMap other{{"IdleHint", true}};
        emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   {DBusSystemEvents::logindSession, inactive, QStringList()});
        emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   {DBusSystemEvents::logindSession, other, QStringList()});
        emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   {DBusSystemEvents::logindSession, active, QStringList()});
        // With a session the lock is its LockedHint, said once however often.
        const QVariantMap locked{{"LockedHint", true}};
        const QVariantMap unlocked{{"LockedHint", false}};
        for (const QVariantMap& change : {locked, locked, unlocked})
            emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                       {DBusSystemEvents::logindSession, change, QStringList()});

        // Eleven signals make eight events. The repeated screensaver signal, the IdleHint change
        // and the second LockedHint of true add nothing.
        const QStringList expected{"will sleep", "woke",      "screens off", "screens on",
                                   "session off", "session on", "locked",      "unlocked"};
        // Signals arrive through the event loop, so this keeps running it until the lists match or
        // the time is up.
        QTRY_COMPARE(recorder.events, expected);
    }

    void withoutASessionTheScreensaverTellsTheLock()
    {
        const QDBusConnection watcher(QStringLiteral("watcher"));
        // No connection has the name absent, so this one is not connected and no session can be
        // found. The screensaver then has to stand for the lock as well, and one ActiveChanged
        // gives two events, the screen first.
        DBusSystemEvents events(QDBusConnection(QStringLiteral("absent")), watcher, false);
        Recorder recorder;
        auto observation = events.observe(recorder.handlers());

        emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
        emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});

        const QStringList expected{"screens off", "locked", "screens on", "unlocked"};
        QTRY_COMPARE(recorder.events, expected);
    }

    void endingTheObservationStopsEvents()
    {
        const QDBusConnection watcher(QStringLiteral("watcher"));
        DBusSystemEvents events(watcher, watcher, false);
        Recorder recorder;
        auto observation = events.observe(recorder.handlers());
        observation.reset();
        emitSignal(DBusSystemEvents::logindPath, DBusSystemEvents::logindManager, "PrepareForSleep", {false});
        // A marker observed afterwards shows the signal has been delivered by then.
        Recorder marker;
        auto later = events.observe(marker.handlers());
        emitSignal(DBusSystemEvents::logindPath, DBusSystemEvents::logindManager, "PrepareForSleep", {false});
        QTRY_COMPARE(marker.events, QStringList{"woke"});
        // The bus keeps one sender's messages in order, so an empty list here means the handler
        // was detached and not that the signal is still on its way.
        QVERIFY(recorder.events.isEmpty());
    }

    // Even with neither bus connected, observe must return a handle that is not null, so callers
    // can hold it as usual.
    void withoutBusesNothingHappens()
    {
        DBusSystemEvents events(QDBusConnection(QStringLiteral("absent")), QDBusConnection(QStringLiteral("absent")),
                                false);
        Recorder recorder;
        auto observation = events.observe(recorder.handlers());
        QVERIFY(observation);
        QVERIFY(recorder.events.isEmpty());
    }

    // These events are delivered within the call itself, so plain comparisons are enough. The
    // second observer is dropped between the two events and gets only the first, and the count
    // goes from 2 to 1.
    void memoryEventsReachLiveObservers()
    {
        MemorySystemEvents events;
        Recorder first;
        Recorder second;
        auto a = events.observe(first.handlers());
        auto b = events.observe(second.handlers());
        QCOMPARE(events.observerCount(), 2);
        events.screensSlept();
        b.reset();
        events.networkChanged(false);
        QCOMPARE(first.events, (QStringList{"screens off", "net down"}));
        QCOMPARE(second.events, QStringList{"screens off"});
        QCOMPARE(events.observerCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDBusSystemEvents)
#include "TestDBusSystemEvents.moc"

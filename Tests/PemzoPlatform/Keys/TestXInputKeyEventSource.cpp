/*
 * Sends fake key events to an X server over a second connection and checks what the key event
 * source hands to its handler. Each typing test starts the source with the handler of a local
 * Seen, types, waits until the expected events have been recorded, and stops the source before it
 * counts or compares them in detail. The handler runs on the source's own thread, so Seen guards
 * its lists with a mutex. Both typing tests skip when g_skipReason holds a text.
 */
#include "PemzoPlatform/Keys/XInputKeyEventSource.h"
#include "Support/XvfbSession.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTest>
#include <QThread>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;

namespace {

QString g_skipReason;

// Records events and the names of the threads that delivered them, index for index. The handler
// captures this object by pointer, so the source has to be stopped before a Seen goes away.
struct Seen {
    QMutex lock;
    QList<KeyEventSource::Event> events;
    QStringList threads;

    KeyEventSource::Handler handler()
    {
        return [this](const KeyEventSource::Event& event) {
            QMutexLocker locker(&lock);
            events.append(event);
            threads.append(QThread::currentThread()->objectName());
        };
    }
    int count()
    {
        QMutexLocker locker(&lock);
        return int(events.size());
    }
};

void key(Display* display, int keycode, bool down)
{
    // The delay of 0 asks for the event at once. XSync then flushes the request and waits until
    // the server has handled it, so calls to key() take effect in order.
    XTestFakeKeyEvent(display, keycode, down, 0);
    XSync(display, False);
}

} // namespace

class TestXInputKeyEventSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutDisplayItDoesNotStart()
    {
        const QByteArray display = qgetenv("DISPLAY");
        // With no server at display 999 there is nothing to connect to, so start() has to report
        // failure.
        qputenv("DISPLAY", ":999");
        XInputKeyEventSource source;
        Seen seen;
        QVERIFY(!source.start(seen.handler()));
        QVERIFY(!source.isRunning());
        qputenv("DISPLAY", display);
    }

    void rightAltArrivesAsRightOptionOnItsOwnThread()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        XInputKeyEventSource source;
        Seen seen;
        QVERIFY(source.start(seen.handler()));
        QVERIFY(source.isRunning());
        Display* typist = XOpenDisplay(nullptr);
        // X keycode 108 stands for the right Alt key here and must arrive as key code 61.
        key(typist, 108, true);
        key(typist, 108, false);
        QTRY_COMPARE(seen.count(), 2);
        source.stop();
        QVERIFY(!source.isRunning());
        QCOMPARE(seen.events[0].keyCode, quint16(61));
        QVERIFY(seen.events[0].down);
        QVERIFY(!seen.events[1].down);
        // Press and release follow each other so closely that equal times are allowed; only going
        // backwards is wrong.
        QVERIFY(seen.events[1].time >= seen.events[0].time);
        QCOMPARE(seen.threads, (QStringList{"app.pemzo.mac.keytap", "app.pemzo.mac.keytap"}));
        // Nothing arrives once stopped.
        key(typist, 108, true);
        key(typist, 108, false);
        // An event that must not come can't be waited for, so a late one gets 50 ms to show up.
        QTest::qWait(50);
        QCOMPARE(seen.count(), 2);
        XCloseDisplay(typist);
    }

    void aHeldKeyRepeatsAsRepeats()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        XInputKeyEventSource source;
        Seen seen;
        QVERIFY(source.start(seen.handler()));
        Display* typist = XOpenDisplay(nullptr);
        XAutoRepeatOn(typist);
        // Repeats begin after 30 ms and come every 10 ms, so holding the key for 200 ms leaves
        // room for about 17 of them.
        XkbSetAutoRepeatRate(typist, XkbUseCoreKbd, 30, 10);
        key(typist, 38, true);
        QTest::qWait(200);
        key(typist, 38, false);
        QTRY_VERIFY(seen.count() >= 2 && !seen.events.last().down);
        source.stop();
        XkbSetAutoRepeatRate(typist, XkbUseCoreKbd, 660, 40);
        XCloseDisplay(typist);
        // However many presses the server sends, only the first is not a repeat.
        int fresh = 0, releases = 0;
        for (const auto& event : seen.events) {
            QCOMPARE(event.keyCode, quint16(0));
            // Each condition adds 1 or 0. A press, three repeats and a release would give one
            // fresh press and one release.
            fresh += event.down && !event.isRepeat;
            releases += !event.down;
        }
        QCOMPARE(fresh, 1);
        QCOMPARE(releases, 1);
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestXInputKeyEventSource>(argc, argv, g_skipReason);
}

#include "TestXInputKeyEventSource.moc"

/*
 * Plays key events into a KeyTap and checks which triggers come out, for which matcher and on
 * which thread. In most cases a MemoryKeyEventSource feeds the tap directly, Owner records what is
 * delivered, and the test lets the Qt event loop run before it looks, because deliveries arrive
 * queued. The two x11 cases use an XInputKeyEventSource instead and type on an X display. They
 * also check that no key code ends up in the log.
 */
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/System/SystemLog.h"
#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "PemzoPlatform/Keys/X11KeyMap.h"
#include "PemzoPlatform/Keys/XInputKeyEventSource.h"
#include "Support/XTestClient.h"
#include "Support/XvfbSession.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <thread>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;

namespace {

using M = ModifierKey;
using A = DictationAction;

// Passed to execWithXvfb by main. When it holds a text, the x11 cases skip with it, while the
// in-memory cases run regardless.
QString g_skipReason;

// Two numberings of the same keys: these are the codes that KeyEventSource events carry, the next
// line has the X keycodes that XTyper types. X11KeyMap::x11Keycode goes from the first to the
// second.
constexpr quint16 rightOption = 61, leftOption = 58, space = 49;
constexpr int xRightAlt = 108, xLeftAlt = 64;

// The time is made up by the test, in seconds. A release reports how long the key was held from
// the difference, so no test has to wait for real time to pass.
KeyEventSource::Event keyEvent(bool down, quint16 code, double time)
{
    return {down, code, false, time};
}

struct Delivery {
    QString modeId; // empty for the main matcher
    KeyTap::Triggers triggers;
    // Worked out inside the callback, because only there is the delivering thread the current one.
    bool onMainThread = false;
};

// Collects what the tap delivers.
struct Owner {
    // One entry per callback, in order of arrival, so the size counts deliveries and not triggers.
    QList<Delivery> deliveries;
    // The callbacks keep a pointer to this Owner, so it must stay where it is for as long as
    // events can still be delivered.
    void attach(KeyTap& tap)
    {
        tap.onTriggers = [this](const KeyTap::Triggers& triggers) {
            deliveries.append({QString(), triggers, QThread::currentThread() == qApp->thread()});
        };
        tap.onModeTriggers = [this](const QString& id, const KeyTap::Triggers& triggers) {
            deliveries.append({id, triggers, QThread::currentThread() == qApp->thread()});
        };
    }
    // Joins the triggers of all deliveries in order and drops the mode ids. A test that cares
    // which matcher fired has to read deliveries itself.
    QList<KeyTrigger> all() const
    {
        QList<KeyTrigger> triggers;
        for (const Delivery& delivery : deliveries)
            triggers += delivery.triggers;
        return triggers;
    }
};

using XTyper = test::XTestClient;

} // namespace

class TestKeyTap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void triggersReachTheMainThreadAfterTheEvent()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        Owner owner;
        owner.attach(tap);
        tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
        QVERIFY(tap.isRunning());
        QVERIFY(!tap.swallows());
        // The events come from a second thread, so a callback run directly would show up on the
        // wrong thread. Joining before the first check means both events have been fully played by
        // then.
        std::thread keyboard([&] {
            source->play(keyEvent(true, rightOption, 1));
            source->play(keyEvent(false, rightOption, 3));
        });
        keyboard.join();
        // Still empty although both events are through: the main thread hasn't run its event loop
        // yet, so the triggers can only be waiting in its queue.
        QVERIFY(owner.deliveries.isEmpty());
        QTRY_COMPARE(owner.deliveries.size(), 2);
        // The held time is 2, from the press at 1 and the release at 3.
        QCOMPARE(owner.all(), (QList<KeyTrigger>{KeyTrigger::pressed(A::hold), KeyTrigger::released(A::hold, true, 2)}));
        QVERIFY(owner.deliveries[0].onMainThread && owner.deliveries[1].onMainThread);
    }

    // Each use() replaces the earlier bindings and starts or stops the tap to match. A
    // modifier-only hot key in either list is enough to keep it running.
    void runsOnlyWhileSomethingIsBound()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        // A chord with a key is a global hot key's business.
        tap.use({{A::toggle, Hotkey::combo(space, {M::leftOption})}}, {});
        QVERIFY(!tap.isRunning());
        tap.use(DictationActions::defaults(), {});
        QVERIFY(tap.isRunning());
        // No main binding is left here, so the style's left Command alone has to keep the tap
        // alive.
        tap.use({}, {{QStringLiteral("style"), {Hotkey::modifier(M::leftCommand), true}}});
        QVERIFY(tap.isRunning());
        tap.use({}, {});
        QVERIFY(!tap.isRunning());
    }

    void styleKeysGetTheirOwnMatchers()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        Owner owner;
        owner.attach(tap);
        const Hotkey controlOptionD = Hotkey::combo(2, {M::leftControl, M::leftOption});
        // Two chords in a row, each with a modifier and no key, describe a double tap of left
        // Option.
        const Hotkey optionTwice{KeyChord{{M::leftOption}, {}}, KeyChord{{M::leftOption}, {}}};
        // The flag beside each hot key picks the action its matcher reports: true gives A::hold
        // for b-dictate, false gives A::toggle for c-notes.
        tap.use({}, {{QStringLiteral("b-dictate"), {Hotkey::modifier(M::rightOption), true}},
                     {QStringLiteral("a-chat"), {controlOptionD, false}},
                     {QStringLiteral("c-notes"), {optionTwice, false}}});
        // a-chat gets no matcher because its chord contains a key, the same rule that keeps the
        // tap stopped in runsOnlyWhileSomethingIsBound.
        QCOMPARE(tap.modeMatcherIds(), (QStringList{"b-dictate", "c-notes"}));
        source->play(keyEvent(true, rightOption, 0));
        source->play(keyEvent(false, rightOption, 1));
        // The first tap of left Option delivers nothing. The toggle fires on the second press at
        // 2.2, before any release, which makes three deliveries in all.
        source->play(keyEvent(true, leftOption, 2));
        source->play(keyEvent(false, leftOption, 2.1));
        source->play(keyEvent(true, leftOption, 2.2));
        QTRY_COMPARE(owner.deliveries.size(), 3);
        QCOMPARE(owner.deliveries[0].modeId, QStringLiteral("b-dictate"));
        QCOMPARE(owner.deliveries[0].triggers, (KeyTap::Triggers{KeyTrigger::pressed(A::hold)}));
        QCOMPARE(owner.deliveries[1].triggers, (KeyTap::Triggers{KeyTrigger::released(A::hold, true, 1)}));
        QCOMPARE(owner.deliveries[2].modeId, QStringLiteral("c-notes"));
        QCOMPARE(owner.deliveries[2].triggers, (KeyTap::Triggers{KeyTrigger::pressed(A::toggle)}));
    }

    // The press is already queued when the reset comes, so it is still delivered. The release
    // afterwards finds no press to end and yields nothing.
    void resetAbandonsAPress()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        Owner owner;
        owner.attach(tap);
        tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
        source->play(keyEvent(true, rightOption, 0));
        tap.resetMatchers();
        source->play(keyEvent(false, rightOption, 1));
        // The point is that no second trigger comes, so the queue is drained once rather than
        // waited on until a count is reached.
        QCoreApplication::processEvents();
        QCOMPARE(owner.all(), (QList<KeyTrigger>{KeyTrigger::pressed(A::hold)}));
    }

    // Steps: "+53" down, "-53" up, "sync 0 61" a resync with those keys down.
    void aResyncLetsGoOfKeysThatWentUpUnseen_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("triggers");

        // Key 53 counts as held for as long as no release is seen, so the hold key isn't pressed
        // alone and doesn't fire.
        QTest::newRow("without a resync a lost release blocks the hold key")
            << QStringList{"+53", "+61"} << QStringList{};
        QTest::newRow("Esc let go during a grab, then the hold key")
            << QStringList{"+53", "sync", "+61"} << QStringList{"pressed"};
        // Pressing 53 during the hold interrupts it and makes the release unclean. 53 is still
        // counted as held after that, and only the resync clears it for the second press.
        QTest::newRow("Esc lost while the hold key was down: the next hold works")
            << QStringList{"+61", "+53", "-61", "sync", "+61"}
            << QStringList{"pressed", "interrupted", "released unclean", "pressed"};
        // A bare "sync" says that no key is down, so the tap has to produce the missing release
        // itself.
        QTest::newRow("the hold key itself let go unseen")
            << QStringList{"+61", "sync"} << QStringList{"pressed", "released clean"};
        QTest::newRow("left Alt lost, right Alt alone")
            << QStringList{"+58", "sync", "+61"} << QStringList{"pressed"};
        // The resync lists key 0 as down, so it goes on blocking the hold key. A resync must drop
        // only the keys it doesn't list.
        QTest::newRow("a key still down stays held")
            << QStringList{"+0", "sync 0", "+61"} << QStringList{};
        QTest::newRow("the hold key still down stays pressed")
            << QStringList{"+61", "sync 61", "-61"} << QStringList{"pressed", "released clean"};
    }

    void aResyncLetsGoOfKeysThatWentUpUnseen()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, triggers);
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        Owner owner;
        owner.attach(tap);
        tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
        double time = 0;
        for (const QString& step : steps) {
            // Steps are 0.05 apart, so in "+61", "sync" the press is at 0.05 and the resync at
            // 0.10.
            time += 0.05;
            if (step.startsWith(u"sync")) {
                KeyEventSource::Event resync;
                resync.resync = true;
                resync.time = time;
                // The text after "sync" is split at spaces, and the empty part before the first
                // code is skipped. "sync 0 61" gives 0 and 61, a bare "sync" an empty list.
                for (const QString& code : step.mid(4).split(u' ', Qt::SkipEmptyParts))
                    resync.keysDown.append(quint16(code.toUInt()));
                source->play(resync);
            } else {
                source->play(keyEvent(step.startsWith(u'+'), quint16(step.mid(1).toUInt()), time));
            }
        }
        QCoreApplication::processEvents();
        // The held time is left out of the words, so the expected lists don't depend on the step
        // length.
        QStringList seen;
        for (const KeyTrigger& trigger : owner.all()) {
            QCOMPARE(trigger.action, A::hold);
            switch (trigger.kind) {
            case KeyTrigger::Kind::pressed: seen << QStringLiteral("pressed"); break;
            case KeyTrigger::Kind::interrupted: seen << QStringLiteral("interrupted"); break;
            case KeyTrigger::Kind::released:
                seen << (trigger.clean ? QStringLiteral("released clean") : QStringLiteral("released unclean"));
                break;
            }
        }
        QCOMPARE(seen, triggers);
    }

    void unwantedActionsStillReachTheOwner()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        Owner owner;
        owner.attach(tap);
        tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
        // The set isn't empty to begin with, so setWanted({}) below is a real change.
        QCOMPARE(tap.wanted().size(), 7);
        tap.setWanted({});
        source->play(keyEvent(true, rightOption, 0));
        // The press arrives although no action is wanted: the wanted set doesn't filter what the
        // owner is told.
        QTRY_COMPARE(owner.deliveries.size(), 1);
    }

    // The start count tells a restart from a check that did nothing: it goes from 1 to 2 after
    // die(), and stays at 2 when the source is alive.
    void healthCheckRestartsADeadSource()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        KeyTap tap(source);
        tap.use(DictationActions::defaults(), {});
        QCOMPARE(source->startCount(), 1);
        source->die();
        tap.checkHealth();
        QVERIFY(tap.isRunning());
        QCOMPARE(source->startCount(), 2);
        tap.checkHealth();
        QCOMPARE(source->startCount(), 2);
    }

    // The bindings outlast the failed start, so checkHealth() can start the tap later without
    // another use().
    void sourceThatCannotStartLeavesTheTapStopped()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        source->setFailsToStart(true);
        KeyTap tap(source);
        tap.use(DictationActions::defaults(), {});
        QVERIFY(!tap.isRunning());
        source->setFailsToStart(false);
        tap.checkHealth();
        QVERIFY(tap.isRunning());
    }

    // The inner block destroys the tap while its trigger is still queued. The counter lives
    // outside the block, so a late callback would be seen.
    void deliveriesDieWithTheTap()
    {
        auto source = std::make_shared<MemoryKeyEventSource>();
        int calls = 0;
        {
            KeyTap tap(source);
            tap.onTriggers = [&](const KeyTap::Triggers&) { ++calls; };
            tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
            source->play(keyEvent(true, rightOption, 0));
        }
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void x11TapSeesTheRightAltSide()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        KeyTap tap(std::make_shared<XInputKeyEventSource>());
        Owner owner;
        owner.attach(tap);
        tap.use({{A::hold, Hotkey::modifier(M::rightOption)}}, {});
        QVERIFY(tap.isRunning());
        XTyper typist;
        // The left side must not count as the right one.
        typist.key(xLeftAlt, true);
        typist.key(xLeftAlt, false);
        typist.key(xRightAlt, true);
        // A real wait, since the times here come from typed keys. The bounds below are loose, over
        // 0.05 and under 5 seconds, to allow for timer slack and slow machines.
        QTest::qWait(100);
        typist.key(xRightAlt, false);
        QTRY_COMPARE(owner.all().size(), 2);
        const auto triggers = owner.all();
        QCOMPARE(triggers[0], KeyTrigger::pressed(A::hold));
        QCOMPARE(triggers[1].kind, KeyTrigger::Kind::released);
        QVERIFY(triggers[1].clean);
        QVERIFY(triggers[1].held > 0.05 && triggers[1].held < 5);
        QVERIFY(owner.deliveries[0].onMainThread);
        tap.stop();
        QVERIFY(!tap.isRunning());
    }

    void x11NoKeyCodeReachesTheLog()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        SystemLog::install();
        // The window opens a second early, so that lines written right after this point fall
        // inside it.
        const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
        X11GlobalHotKeys hotKeys;
        KeyTap tap(std::make_shared<XInputKeyEventSource>());
        Owner owner;
        owner.attach(tap);
        tap.use(DictationActions::defaults(), {});
        // A registration refused by the server is the one path that logs
        // while keys are about.
        XTyper typist;
        // This grab has to come before HotKey::make. The X server refuses a second client the same
        // key and modifiers, and that refusal is what puts a line in the log.
        typist.grab(int(*X11KeyMap::x11Keycode(40)), Mod4Mask);
        auto taken = HotKey::make(Shortcut{40, Shortcut::cmdKey}, [] {}, {}, &hotKeys);
        QVERIFY(!taken);
        auto registered = HotKey::make(Shortcut{2, Shortcut::cmdKey}, [] {}, {}, &hotKeys);
        QVERIFY(registered);

        // Includes 40 and 2, the keys of the refused and the accepted hot key, besides plain keys
        // and modifiers.
        const QList<quint16> typed{40, 0, 1, 2, 15, 61, 58, 55, 49, 53, 36, 122};
        for (const quint16 code : typed) {
            const int keycode = int(*X11KeyMap::x11Keycode(code));
            typist.key(keycode, true);
            typist.key(keycode, false);
        }
        QTRY_VERIFY(!owner.deliveries.isEmpty()); // the tap saw Right Alt
        QTest::qWait(50);

        const auto lines = SystemLog::linesSince(since);
        // With an empty log the loop below would pass without having checked anything.
        QVERIFY(!lines.isEmpty());
        for (const SystemLog::Line& line : lines) {
            for (const quint16 code : typed) {
                const QString mac = QString::number(code);
                const QString x = QString::number(*X11KeyMap::x11Keycode(code));
                // Looks for both numberings, in decimal and in hex. For right Option that is 61,
                // 108, 0x3d and 0x6c. The word boundaries keep 61 from matching inside a longer
                // number such as 1610.
                const QRegularExpression number(QStringLiteral("\\b(%1|%2|0x%3|0x%4)\\b")
                                                    .arg(mac, x, QString::number(code, 16),
                                                         QString::number(*X11KeyMap::x11Keycode(code), 16)));
                QVERIFY2(!number.match(line.message).hasMatch(), qPrintable(line.category + ": " + line.message));
            }
        }
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestKeyTap>(argc, argv, g_skipReason);
}

#include "TestKeyTap.moc"

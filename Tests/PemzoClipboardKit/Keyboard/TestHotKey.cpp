/*
 * Registers global hot keys and checks when their callbacks run, first against an in-memory
 * registry and then against a real X server. In the X tests separate clients play the other parts:
 * one types, others grab keys to compete or to prove that no grab was left behind. A HotKey lives
 * as long as its handle, so dropping the handle is how a test ends a registration. The X tests
 * share one X11GlobalHotKeys and one server, so whatever a test changes there, such as grabs, Num
 * Lock or the repeat rate, has to be put back before the next.
 */
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "Support/XTestClient.h"
#include "Support/XvfbSession.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;

namespace {

// Handed to execWithXvfb in main. When it is not empty the X tests skip and show it as their
// reason; the in-memory tests run regardless.
QString g_skipReason;

// evdev keycodes of the Xvfb keyboard.
constexpr int xLeftControl = 37, xLeftSuper = 133, xV = 55, xNumLock = 77, xEscape = 9, xLeftAlt = 64,
              xRightAlt = 108, xLeftShift = 50, xA = 38;
// These belong to the numbering that Shortcut and HotKey take, not to X's: Escape is 53 when
// registered here but 9 when the typist presses it, and right Option is 61 against right Alt's
// 108.
constexpr quint16 escape = 53, rightOption = 61;

using XClient = test::XTestClient;

// The same combination in three spellings: this shortcut, key 9 with mask 0x1100 in the in-memory
// tests, and xV with ControlMask | Mod4Mask in the X grabs.
const Shortcut controlCommandV{9, Shortcut::controlKey | Shortcut::cmdKey};

} // namespace

Q_DECLARE_METATYPE(pemzo::Shortcut)

class TestHotKey : public QObject {
    Q_OBJECT

    std::unique_ptr<X11GlobalHotKeys> m_x11;

    // Made at the first X test that asks, then kept for the rest, so the skip reason is looked at
    // before any connection is tried. As a member it outlives the HotKey handles, which are locals
    // of the tests and point to it.
    X11GlobalHotKeys* x11()
    {
        if (!g_skipReason.isEmpty())
            return nullptr;
        if (!m_x11)
            m_x11 = std::make_unique<X11GlobalHotKeys>();
        return m_x11.get();
    }

private Q_SLOTS:
    void onlyTheMatchingHotKeyRuns()
    {
        MemoryGlobalHotKeys keys;
        int first = 0, second = 0;
        auto a = HotKey::make(Shortcut{1, Shortcut::cmdKey}, [&] { ++first; }, {}, &keys);
        // Same modifier, different key: the registry has to tell the two apart by key code.
        auto b = HotKey::make(Shortcut{2, Shortcut::cmdKey}, [&] { ++second; }, {}, &keys);
        QVERIFY(a && b);
        QVERIFY(keys.press(2, Shortcut::cmdKey));
        // Callbacks run on a later turn of the event loop, never inside the key event.
        QCOMPARE(second, 0);
        QCoreApplication::processEvents();
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
    }

    void releaseRunsOnlyWhenAsked()
    {
        MemoryGlobalHotKeys keys;
        int released = 0;
        auto withRelease = HotKey::make(Shortcut{3, Shortcut::optionKey}, [] {}, [&] { ++released; }, &keys);
        auto without = HotKey::make(Shortcut{4, Shortcut::optionKey}, [] {}, {}, &keys);
        // Key 4 is registered, so the release is recognised, but it has no release callback. The
        // count below therefore comes to 1 and not 2.
        QVERIFY(keys.release(4, Shortcut::optionKey));
        QVERIFY(keys.release(3, Shortcut::optionKey));
        QCoreApplication::processEvents();
        QCOMPARE(released, 1);
    }

    void refusedRegistrationLeavesNothing()
    {
        MemoryGlobalHotKeys keys;
        // Marks the combination as held by someone else, so the registration below is refused.
        keys.markTaken(9, 0x1100);
        const quint32 before = HotKey::nextID();
        QVERIFY(!HotKey::make(controlCommandV, [] {}, {}, &keys));
        QCOMPARE(keys.registrationCount(), 0);
        // The refused key still used up its id.
        QCOMPARE(HotKey::nextID(), before + 1);
        // 0x300 on the same key 9 is another combination, so the mark on 0x1100 does not stop it.
        // It gets the id after the one the refused key used up.
        auto next = HotKey::make(Shortcut{9, 0x300}, [] {}, {}, &keys);
        QVERIFY(next);
        QCOMPARE(next->id(), before + 1);
    }

    void takenMessageNamesTheKey()
    {
        QCOMPARE(HotKey::takenMessage(QStringLiteral("Alt+Space")), QStringLiteral("Another app already uses Alt+Space: pick another."));
    }

    void destructionUnregisters()
    {
        MemoryGlobalHotKeys keys;
        int runs = 0;
        auto key = HotKey::make(controlCommandV, [&] { ++runs; }, {}, &keys);
        // Dropping the handle is the whole of unregistering; there is no separate call. The press
        // that follows finds no registration.
        key.reset();
        QCOMPARE(keys.registrationCount(), 0);
        QVERIFY(!keys.press(9, 0x1100));
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    void x11WithoutDisplayNothingRegisters()
    {
        const QByteArray display = qgetenv("DISPLAY");
        // DISPLAY is wrong just while the object is constructed and is put back straight after,
        // since the shared x11() may still have to connect to the real display.
        qputenv("DISPLAY", ":999");
        X11GlobalHotKeys keys;
        qputenv("DISPLAY", display);
        QVERIFY(!keys.isConnected());
        // No display gives unavailable, the same outcome as a key that X doesn't have.
        // HotKey::make turns it into an empty result.
        QCOMPARE(keys.registerKey(9, 0x1100).outcome, GlobalHotKeys::Outcome::unavailable);
        QVERIFY(!HotKey::make(controlCommandV, [] {}, {}, &keys));
    }

    void x11KeyWithoutKeycodeIsUnavailable()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        // fn has no X keycode.
        QCOMPARE(x11()->registerKey(63, Shortcut::cmdKey).outcome, GlobalHotKeys::Outcome::unavailable);
    }

    void x11PressRunsTheActionOnce()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        int pressed = 0, released = 0;
        auto key = HotKey::make(controlCommandV, [&] { ++pressed; }, [&] { ++released; }, x11());
        QVERIFY(key);
        XClient typist;
        typist.chord({xLeftControl, xLeftSuper, xV});
        // The release comes last, so waiting for it means the press has been handled too. The
        // extra 50 ms then give an unwanted second press time to show up.
        QTRY_COMPARE(released, 1);
        QTest::qWait(50);
        QCOMPARE(pressed, 1);
    }

    void x11FiresWithNumLockOn()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        int pressed = 0;
        auto key = HotKey::make(controlCommandV, [&] { ++pressed; }, {}, x11());
        QVERIFY(key);
        XClient typist;
        // X counts Num Lock as a modifier in the key's state, and a grab matches the exact state.
        // The hot key therefore fires here only if the lock variants were grabbed as well.
        typist.chord({xNumLock});
        QVERIFY(typist.numLockOn());
        typist.chord({xLeftControl, xLeftSuper, xV});
        QTRY_COMPARE(pressed, 1);
        // The lock belongs to the server and not to this client, so leaving it on would change the
        // state later tests type under.
        typist.chord({xNumLock});
        QVERIFY(!typist.numLockOn());
    }

    void x11KeyTakenByAnotherClientLeavesNoGrab()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        XClient other;
        // The other client holds only the plain combination, so the lock
        // variants would be granted to us before the refusal.
        other.grab(xV, ControlMask | Mod4Mask);
        QVERIFY(!HotKey::make(controlCommandV, [] {}, {}, x11()));
        other.ungrabAll();
        XClient third;
        // X refuses a grab that another client holds, so a third client getting all the variants
        // proves that the failed registration gave back the ones it had been granted.
        QVERIFY2(third.grabEveryVariant(xV, ControlMask | Mod4Mask), "a grab was left behind");
        // Needed before the last line, which would otherwise be refused because of this client's
        // own grabs.
        third.ungrabAll();
        // Once free again it registers.
        QVERIFY(HotKey::make(controlCommandV, [] {}, {}, x11()));
    }

    void x11HeldKeyGivesOneRelease()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        int pressed = 0, released = 0;
        auto key = HotKey::make(controlCommandV, [&] { ++pressed; }, [&] { ++released; }, x11());
        QVERIFY(key);
        XClient typist;
        XAutoRepeatOn(typist.display());
        // Repeats start after 30 ms and then come each 10 ms, so the 300 ms hold below spans many
        // of them. X normally reports a repeat as a release followed by a press, and the test
        // wants these folded into one press and one release.
        QVERIFY(XkbSetAutoRepeatRate(typist.display(), XkbUseCoreKbd, 30, 10));
        typist.key(xLeftControl, true);
        typist.key(xLeftSuper, true);
        typist.key(xV, true);
        QTest::qWait(300); // some twenty repeats
        typist.key(xV, false);
        typist.key(xLeftSuper, false);
        typist.key(xLeftControl, false);
        QTRY_COMPARE(released, 1);
        QTest::qWait(50);
        QCOMPARE(pressed, 1);
        QCOMPARE(released, 1);
        // The repeat rate is a setting of the server's keyboard, so a slower one is put back for
        // the tests that follow.
        XkbSetAutoRepeatRate(typist.display(), XkbUseCoreKbd, 660, 40);
    }

    void x11SameCombinationTwiceIsTaken()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        auto first = HotKey::make(controlCommandV, [] {}, {}, x11());
        QVERIFY(first);
        // X reports a conflict between clients, not a second grab from the same connection, so the
        // repeat has to be noticed on our side.
        QVERIFY(!HotKey::make(controlCommandV, [] {}, {}, x11()));
        // Dropping the refused one did not end the first one's grab.
        XClient other;
        // Here the failure is the good outcome: the first hot key still holds its grabs. The
        // ungrabAll after it drops any variants the other client may have got.
        QVERIFY(!other.grabEveryVariant(xV, ControlMask | Mod4Mask));
        other.ungrabAll();
    }

    // Esc as cancel registers under any modifiers: it fires whatever is held
    // with it, except a combination another client holds (openbox's Alt+Esc).
    void x11KeyUnderAnyModifiers_data()
    {
        QTest::addColumn<int>("otherMask"); // -1: nobody else holds Esc
        QTest::addColumn<QList<int>>("held");
        QTest::addColumn<bool>("registers");
        QTest::addColumn<bool>("fires");
        QTest::newRow("Esc alone") << -1 << QList<int>{} << true << true;
        QTest::newRow("left Alt and Esc") << -1 << QList<int>{xLeftAlt} << true << true;
        QTest::newRow("right Alt and Esc") << -1 << QList<int>{xRightAlt} << true << true;
        QTest::newRow("Ctrl, Shift and Esc") << -1 << QList<int>{xLeftControl, xLeftShift} << true << true;
        QTest::newRow("Alt+Esc held elsewhere, Shift+Esc") << int(Mod1Mask) << QList<int>{xLeftShift} << true << true;
        // The registration succeeds although Alt+Esc is taken, and that one combination simply
        // goes to its holder. Compare the row above, where Shift+Esc still fires beside the same
        // foreign grab.
        QTest::newRow("Alt+Esc held elsewhere, Alt+Esc") << int(Mod1Mask) << QList<int>{xLeftAlt} << true << false;
        // Mask 0 is Esc without modifiers. Losing that one is not tolerated like losing Alt+Esc:
        // the whole registration is refused.
        QTest::newRow("Esc alone held elsewhere") << 0 << QList<int>{} << false << false;
    }
    void x11KeyUnderAnyModifiers()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        QFETCH(int, otherMask);
        QFETCH(QList<int>, held);
        QFETCH(bool, registers);
        QFETCH(bool, fires);
        XClient other;
        if (otherMask >= 0)
            QVERIFY(other.grabEveryVariant(xEscape, unsigned(otherMask)));
        int pressed = 0;
        // The shortcut names no modifiers, and Modifiers::any widens it to whatever is held.
        // Without that argument the rows with Alt, Ctrl or Shift would not fire.
        auto key = HotKey::make(Shortcut{escape, 0}, [&] { ++pressed; }, {}, x11(), HotKey::Modifiers::any);
        QCOMPARE(bool(key), registers);
        XClient typist;
        typist.chord(held + QList<int>{xEscape});
        // A fixed wait, because two rows expect no press at all and so have nothing to wait for.
        QTest::qWait(100);
        QCOMPARE(pressed, fires ? 1 : 0);
        // Our key and the other client's grabs must both be gone before the third client tries, or
        // its refusal would say nothing about leftovers.
        key.reset();
        other.ungrabAll();
        // Nothing of it is left behind.
        XClient third;
        QVERIFY(third.grabEveryVariant(xEscape, 0));
        QVERIFY(third.grabEveryVariant(xEscape, Mod1Mask));
        third.ungrabAll();
    }

    // A held modifier key: the focused window never sees it alone, a key
    // pressed with it still arrives there with the modifier in its state.
    void x11HeldModifierKeyStaysFromTheFocusedWindow()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        XClient app;
        app.openFocusedWindow();
        auto held = HotKey::holdModifier(rightOption, x11());
        QVERIFY(held);
        XClient typist;
        typist.key(xRightAlt, true);
        QTest::qWait(50);
        typist.key(xRightAlt, false);
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QVERIFY(app.keysSeen().isEmpty());

        // The second round holds the modifier and presses a letter. The letter must reach the
        // window as the first event, with Mod1Mask set, so that a character typed with right Alt
        // still works.
        typist.key(xRightAlt, true);
        typist.key(xA, true);
        QTest::qWait(100);
        QCoreApplication::processEvents();
        typist.key(xA, false);
        typist.key(xRightAlt, false);
        QTest::qWait(100);
        QCoreApplication::processEvents();
        const QList<XClient::KeySeen> seen = app.keysSeen();
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first().keycode, xA);
        QVERIFY(seen.first().down);
        QVERIFY(seen.first().state & Mod1Mask);
        // Right Alt's press never arrives; its release after the letter may.
        for (const XClient::KeySeen& key : seen)
            QVERIFY(key.keycode == xA || (key.keycode == xRightAlt && !key.down));

        // Let go, the window sees the key again.
        held.reset();
        typist.chord({xRightAlt});
        QTest::qWait(100);
        // One press and one release, from this tap alone: keysSeen gives what arrived since it was
        // last asked, so the events of the round before are not in the count.
        QCOMPARE(app.keysSeen().size(), 2);
    }

    void x11ModifierKeyHeldElsewhereIsRefused()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        XClient other;
        // The other client holds the key under a single modifier state, Shift. That is enough for
        // a refusal, because holding a modifier key means having it whatever else is down.
        other.grab(xRightAlt, ShiftMask);
        QVERIFY(!HotKey::holdModifier(rightOption, x11()));
        other.ungrabAll();
        QVERIFY(HotKey::holdModifier(rightOption, x11()));
    }

    // Which of the default keys this display lets us register; the
    // desktop-wide ones (a window manager's Alt+Space) are the ones at risk.
    void x11DefaultShortcutsRegister_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        // The rows come from the app's own lists, so a new default is tested without a change
        // here. Choices without a shortcut give no row.
        for (const HotKeyChoice choice : HotKeyChoices::allCases)
            if (const auto shortcut = HotKeyChoices::shortcut(choice))
                QTest::newRow(qPrintable(QStringLiteral("history ") + HotKeyChoices::rawValue(choice))) << *shortcut;
        const DictationBindings& defaults = DictationActions::defaults();
        // A binding with a second step, or whose first chord has no plain shortcut, cannot be
        // registered as a single hot key and is passed over.
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            if (!it->then)
                if (const auto shortcut = it->first.shortcut())
                    QTest::newRow(qPrintable(QStringLiteral("dictation ") + DictationActions::rawValue(it.key())))
                        << *shortcut;
        QTest::newRow("rewrite picker") << Shortcut::rewriteDefault;
    }
    void x11DefaultShortcutsRegister()
    {
        if (!x11())
            QSKIP(qPrintable(g_skipReason));
        QFETCH(Shortcut, shortcut);
        auto key = HotKey::make(shortcut, [] {}, {}, x11());
        // A default key taken on this display counts as a failure and not as a skip.
        QVERIFY2(key, "taken on this display");
    }
};

// Takes the place of QTEST_MAIN, because the test object has to run under the Xvfb helper, which
// also gets the skip reason the X tests look at.
int main(int argc, char** argv)
{
    return test::execWithXvfb<TestHotKey>(argc, argv, g_skipReason);
}

#include "TestHotKey.moc"

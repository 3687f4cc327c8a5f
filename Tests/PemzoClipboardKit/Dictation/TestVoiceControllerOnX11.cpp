// The dictation keys on a real X server, pressed by XTest as the keyboard
// would: the toggle chord, Esc while the hold key is down, the hold key kept
// from the focused window, and a window manager that holds Alt+Space.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "PemzoPlatform/Keys/XInputKeyEventSource.h"
#include "Support/LogCapture.h"
#include "Support/XTestClient.h"
#include "Support/XvfbSession.h"
#include "VoiceControllerRig.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QString g_skipReason;

// evdev keycodes of the Xvfb keyboard.
constexpr int xLeftControl = 37, xLeftAlt = 64, xSpace = 65, xEscape = 9, xRightAlt = 108, xA = 38;

// A focused Qt window that notes every key event it gets.
class KeyWindow : public QWidget {
public:
    QList<std::pair<int, bool>> keys; // Qt key, pressed

    bool got(int key) const
    {
        return std::any_of(keys.cbegin(), keys.cend(), [key](const auto& seen) { return seen.first == key; });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append({event->key(), true}); }
    void keyReleaseEvent(QKeyEvent* event) override { keys.append({event->key(), false}); }
};

bool focus(KeyWindow& window)
{
    window.resize(300, 100);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// setxkbmap sets the layout of the display; false when it can't.
bool setLayout(const QString& layout)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("setxkbmap"), {layout}) == 0;
}

// Sets a layout for one test and the US one back after it.
struct Layout {
    bool set = false;
    bool use(const QString& layout) { return set = setLayout(layout); }
    ~Layout()
    {
        if (set)
            setLayout(QStringLiteral("us"));
    }
};

// The controller over the real X11 hot keys and key listener, noting each
// command of the key machine.
struct Desk {
    X11GlobalHotKeys x11;
    VoiceControllerRig rig;
    QStringList commands;
    VoiceController* c = nullptr;

    VoiceController& make()
    {
        rig.startable = true;
        rig.hotKeys = &x11;
        rig.otherKeySource = std::make_shared<XInputKeyEventSource>();
        c = &rig.make();
        c->start();
        auto forward = c->keys().perform;
        c->keys().perform = [this, forward](const DictationKeys::Command& command) {
            using Kind = DictationKeys::Command::Kind;
            const char* names[] = {"start", "stop", "cancel", "confirm", "latch", "reinsert", "switchMode"};
            commands.append(QLatin1String(names[int(command.kind)]));
            // Started quietly: the pill, a widget, stays away.
            if (command.kind == Kind::start) {
                forward(DictationKeys::Command::start(command.hold, true));
                return;
            }
            if (command.kind == Kind::confirm)
                return;
            forward(command);
        };
        return *c;
    }
    int count(const QString& command) const { return int(commands.count(command)); }
};

} // namespace

class TestVoiceControllerOnX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
    }

    void theToggleChordReachesTheMachineOnceAndEscFollowsIt()
    {
        Desk desk;
        VoiceController& c = desk.make();
        XTestClient other;
        // Whether the plain key could be grabbed; let go again at once.
        const auto canGrab = [&other](int keycode) {
            const bool granted = other.grabEveryVariant(keycode, 0);
            other.ungrabAll();
            return granted;
        };
        QVERIFY2(canGrab(xEscape), "Esc is held while no dictation runs");

        other.chord({xLeftControl, xLeftAlt, xSpace});
        QTRY_COMPARE(c.keys().state, DictationKeys::State::toggled);
        QTest::qWait(100);
        QCOMPARE(desk.count(QStringLiteral("start")), 1);
        QVERIFY2(!canGrab(xEscape), "Esc is not held while dictating");

        c.keys().fire(DictationAction::cancel);
        QVERIFY(canGrab(xEscape));
    }

    // Hold Right Alt, press Esc, let go: cancelled, and the focused window
    // got neither key; the next hold starts a dictation, ten times over.
    void escWhileHoldingCancelsAndTheNextHoldStarts_data()
    {
        QTest::addColumn<bool>("windowManagerHoldsAltEsc");
        QTest::newRow("nothing else holds Esc") << false;
        // openbox's default bindings lower a window on Alt+Esc.
        QTest::newRow("a window manager holds Alt+Esc") << true;
    }
    void escWhileHoldingCancelsAndTheNextHoldStarts()
    {
        QFETCH(bool, windowManagerHoldsAltEsc);
        XTestClient windowManager;
        if (windowManagerHoldsAltEsc)
            QVERIFY(windowManager.grabEveryVariant(xEscape, Mod1Mask));
        KeyWindow window;
        QVERIFY(focus(window));
        Desk desk;
        VoiceController& c = desk.make();
        XTestClient keyboard;
        for (int round = 1; round <= 10; ++round) {
            keyboard.key(xRightAlt, true);
            QTRY_COMPARE(desk.count(QStringLiteral("start")), round);
            desk.rig.clock.advance(0.2); // the quiet start is confirmed
            QCOMPARE(c.keys().state, DictationKeys::State::holding);
            QTest::qWait(50);
            keyboard.key(xEscape, true);
            keyboard.key(xEscape, false);
            QTRY_COMPARE(desk.count(QStringLiteral("cancel")), round);
            QTest::qWait(50);
            keyboard.key(xRightAlt, false);
            QTest::qWait(100);
            QCOMPARE(c.keys().state, DictationKeys::State::idle);
            QVERIFY2(!c.session(), qPrintable(QStringLiteral("round %1: a session is live").arg(round)));
        }
        QCOMPARE(desk.count(QStringLiteral("stop")), 0);
        QVERIFY2(!window.got(Qt::Key_Escape), "the window got Esc");

        // A last hold, let go: it stops as it should.
        keyboard.key(xRightAlt, true);
        QTRY_COMPARE(desk.count(QStringLiteral("start")), 11);
        desk.rig.clock.advance(0.2);
        QTest::qWait(300);
        keyboard.key(xRightAlt, false);
        QTRY_COMPARE(desk.count(QStringLiteral("stop")), 1);
        windowManager.ungrabAll();
    }

    // While Right Alt is bound alone it is kept from the focused window, a
    // dictation still starts, and a key pressed with it still arrives.
    void theHoldKeyStaysFromTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("windowSeesAlt");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("nothing else holds it") << "free" << false << "";
        QTest::newRow("another client holds Shift+Right Alt")
            << "held elsewhere" << true << "Right Alt is held by another application, so the app in front sees it too";
        QTest::newRow("the layout makes it AltGr") << "AltGr" << true << "";
    }
    void theHoldKeyStaysFromTheFocusedWindow()
    {
        QFETCH(QString, setup);
        QFETCH(bool, windowSeesAlt);
        QFETCH(QString, logLine);
        XTestClient other;
        if (setup == u"held elsewhere")
            other.grab(xRightAlt, ShiftMask);
        Layout layout;
        if (setup == u"AltGr" && !layout.use(QStringLiteral("de")))
            QSKIP("setxkbmap can't set a German layout here");
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        KeyWindow window;
        QVERIFY(focus(window));
        Desk desk;
        VoiceController& c = desk.make();
        QCOMPARE(c.levelShifts().contains(DictationAction::hold), setup == u"AltGr");

        XTestClient keyboard;
        keyboard.key(xRightAlt, true);
        QTRY_COMPARE(desk.count(QStringLiteral("start")), 1);
        desk.rig.clock.advance(0.2);
        QTest::qWait(300);
        keyboard.key(xRightAlt, false);
        QTRY_COMPARE(desk.count(QStringLiteral("stop")), 1);
        QTest::qWait(100);
        const bool sawAlt = window.got(Qt::Key_Alt) || window.got(Qt::Key_AltGr) || window.got(Qt::Key_Meta);
        QCOMPARE(sawAlt, windowSeesAlt);
        const QStringList lines = log.matching(QStringLiteral("held by another application"));
        QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});

        // Right Alt with a letter: the letter reaches the window.
        window.keys.clear();
        keyboard.key(xRightAlt, true);
        keyboard.key(xA, true);
        keyboard.key(xA, false);
        keyboard.key(xRightAlt, false);
        // AltGr makes a letter of its own of it.
        if (setup == u"AltGr")
            QTRY_VERIFY(!window.keys.isEmpty());
        else
            QTRY_VERIFY2(window.got(Qt::Key_A), "the key pressed with Right Alt never arrived");

        other.ungrabAll();
    }

    // The hands-free default is one the desktops leave free; a stored
    // Alt+Space is still tried, and the key taken is named.
    void aWindowManagerHoldingAltSpace_data()
    {
        QTest::addColumn<bool>("storedAltSpace");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("the default") << false << false << "";
        QTest::newRow("a stored Alt+Space")
            << true << true << "Alt+Space (toggle) is taken by another application; record another in Settings › Dictation";
    }
    void aWindowManagerHoldingAltSpace()
    {
        QFETCH(bool, storedAltSpace);
        QFETCH(bool, taken);
        QFETCH(QString, logLine);
        XTestClient windowManager;
        // openbox's client menu.
        QVERIFY(windowManager.grabEveryVariant(xSpace, Mod1Mask));
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        Desk desk;
        if (storedAltSpace) {
            DictationBindings bindings = DictationActions::defaults();
            bindings.insert(DictationAction::toggle, Hotkey::combo(49, {ModifierKey::leftOption}));
            desk.rig.defaults->set(QStringLiteral("dictation.bindings"), DictationActions::encodeBindings(bindings));
        }
        VoiceController& c = desk.make();
        QCOMPARE(c.taken().contains(DictationAction::toggle), taken);
        QCOMPARE(log.matching(QStringLiteral("is taken")), logLine.isEmpty() ? QStringList() : QStringList{logLine});
        if (!taken) {
            XTestClient keyboard;
            keyboard.chord({xLeftControl, xLeftAlt, xSpace});
            QTRY_COMPARE(c.keys().state, DictationKeys::State::toggled);
        }
        windowManager.ungrabAll();
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestVoiceControllerOnX11, QApplication>(argc, argv, g_skipReason);
}

#include "TestVoiceControllerOnX11.moc"

// The dictation keys on a real X server: the toggle chord typed by XTest, and
// Esc left to other clients until a dictation runs.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "Support/XvfbSession.h"
#include "VoiceControllerRig.h"

#include <QTest>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QString g_skipReason;

// evdev keycodes of the Xvfb keyboard.
constexpr int xLeftAlt = 64, xSpace = 65, xEscape = 9;

// Another X client: types with XTest and tries grabs of its own.
class XClient {
public:
    XClient() : m_display(XOpenDisplay(nullptr)) {}
    ~XClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    void chord(const QList<int>& keys)
    {
        for (const int keycode : keys)
            key(keycode, true);
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            key(*it, false);
    }

    // Whether the plain key could be grabbed; let go again at once.
    bool canGrab(int keycode)
    {
        s_refused = false;
        XSync(m_display, False);
        const auto previous = XSetErrorHandler(&XClient::noteError);
        XGrabKey(m_display, keycode, 0, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        XUngrabKey(m_display, keycode, 0, DefaultRootWindow(m_display));
        XSync(m_display, False);
        return !s_refused;
    }

private:
    void key(int keycode, bool down)
    {
        XTestFakeKeyEvent(m_display, keycode, down, 0);
        XSync(m_display, False);
    }
    static int noteError(Display*, XErrorEvent*)
    {
        s_refused = true;
        return 0;
    }
    static inline bool s_refused = false;
    Display* m_display = nullptr;
};

} // namespace

class TestVoiceControllerOnX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theToggleChordReachesTheMachineOnceAndEscFollowsIt()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        X11GlobalHotKeys x11;
        VoiceControllerRig rig;
        rig.hotKeys = &x11;
        VoiceController& c = rig.make();
        c.start();
        int starts = 0;
        auto forward = c.keys().perform;
        c.keys().perform = [&](const DictationKeys::Command& command) {
            if (command.kind == DictationKeys::Command::Kind::start)
                ++starts;
            forward(command);
        };

        XClient other;
        QVERIFY2(other.canGrab(xEscape), "Esc is held while no dictation runs");

        other.chord({xLeftAlt, xSpace});
        QTRY_COMPARE(c.keys().state, DictationKeys::State::toggled);
        QTest::qWait(100);
        QCOMPARE(starts, 1);
        QVERIFY2(!other.canGrab(xEscape), "Esc is not held while dictating");

        c.keys().fire(DictationAction::cancel);
        QVERIFY(other.canGrab(xEscape));
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestVoiceControllerOnX11>(argc, argv, g_skipReason);
}

#include "TestVoiceControllerOnX11.moc"

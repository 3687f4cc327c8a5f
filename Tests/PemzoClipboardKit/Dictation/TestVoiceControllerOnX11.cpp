// The dictation keys on a real X server: the toggle chord typed by XTest, and
// Esc left to other clients until a dictation runs.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "Support/XTestClient.h"
#include "Support/XvfbSession.h"
#include "VoiceControllerRig.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QString g_skipReason;

// evdev keycodes of the Xvfb keyboard.
constexpr int xLeftAlt = 64, xSpace = 65, xEscape = 9;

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
        rig.startable = true;
        rig.hotKeys = &x11;
        VoiceController& c = rig.make();
        c.start();
        int starts = 0;
        auto forward = c.keys().perform;
        c.keys().perform = [&](const DictationKeys::Command& command) {
            // Started quietly: the pill, a widget, stays away.
            if (command.kind == DictationKeys::Command::Kind::start) {
                ++starts;
                forward(DictationKeys::Command::start(command.hold, true));
                return;
            }
            forward(command);
        };

        XTestClient other;
        // Whether the plain key could be grabbed; let go again at once.
        const auto canGrab = [&other](int keycode) {
            const bool granted = other.grabEveryVariant(keycode, 0);
            other.ungrabAll();
            return granted;
        };
        QVERIFY2(canGrab(xEscape), "Esc is held while no dictation runs");

        other.chord({xLeftAlt, xSpace});
        QTRY_COMPARE(c.keys().state, DictationKeys::State::toggled);
        QTest::qWait(100);
        QCOMPARE(starts, 1);
        QVERIFY2(!canGrab(xEscape), "Esc is not held while dictating");

        c.keys().fire(DictationAction::cancel);
        QVERIFY(canGrab(xEscape));
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestVoiceControllerOnX11>(argc, argv, g_skipReason);
}

#include "TestVoiceControllerOnX11.moc"

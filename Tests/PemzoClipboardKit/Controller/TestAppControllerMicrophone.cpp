// The application controller's microphone and recording slots over the
// dictation controller's fakes: noise, voice processing, the pill's theme,
// the microphone test and the Mic Mode chooser.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QTest>

using namespace pemzo;

namespace {

// Drives a launched application controller through the actions the pages call, then checks what
// was stored in the defaults, what the voice controller is doing and what the state shows. Rig
// holds the controller over fakes, so a test arranges the input, the permission or the desktop
// first, triggers an action and moves the fake clock by hand to make timed work run. Opening the
// input and asking for permission finish through the event loop, so those checks poll, while timed
// endings are checked straight after the clock moves.
constexpr double sampleRate = 16000;

class Rig {
public:
    Rig()
    {
        controller = std::make_unique<AppController>(fakes.tracedServices());
        controller->applicationDidFinishLaunching();
        // A usable mono input by default, so the microphone test can run unless a case replaces
        // this source.
        fakes.voice.input->setSource({}, AudioFormat{sampleRate, 1});
    }

    VoiceController& voice() { return controller->voice(); }
    AppState& state() { return controller->state(); }
    AppState::Actions& actions() { return controller->state().actions(); }

    // Seconds on the fake clock, one at a time.
    void wait(int seconds)
    {
        // Whole-second steps keep pace with the chooser's checks;
        // theChooserRunsItsTestForThirtySeconds expects at least one refresh for each step.
        for (int i = 0; i < seconds; ++i)
            fakes.clock.advance(1);
    }

    // Declared before the controller, so destroyed after it: members go in reverse order, and the
    // controller must never outlive the fakes it runs on.
    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

// One window of steady 0.5 samples, which differs from an empty InputLevels. Tests plant it to
// tell a meter that was restarted from one that was left alone.
InputLevels someLevels()
{
    InputLevels levels;
    levels.add(QList<float>(512, 0.5f));
    return levels;
}

} // namespace

class TestAppControllerMicrophone : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this after each test and each data row, failed ones too, so an edition override
    // can't carry over into the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theRecordingSettingsAreStoredAppliedAndShown()
    {
        Rig rig;
        int changes = 0;
        // The controller's own callback is kept and called from the counting one, so counting the
        // changes doesn't cut the controller off from them.
        auto forward = rig.voice().onChange;
        rig.voice().onChange = [&] {
            ++changes;
            forward();
        };

        // Cleared before each action, so a refreshVoice found afterwards came from that action and
        // not from the launch or the action before.
        rig.fakes.trace.clear();
        rig.actions().setVoiceProcessing(true);
        QVERIFY(rig.fakes.defaults.boolValue("dictation.voiceProcessing"));
        QVERIFY(rig.voice().capture().voiceProcessing());
        QCOMPARE(changes, 1);
        QVERIFY(rig.state().voiceProcessing());
        QVERIFY(rig.fakes.trace.contains("refreshVoice"));

        rig.fakes.trace.clear();
        rig.actions().setReduceNoise(false);
        QVERIFY(!rig.fakes.defaults.boolValue("dictation.reduceNoise"));
        QVERIFY(!rig.state().reduceNoise());
        QVERIFY(rig.fakes.trace.contains("refreshVoice"));

        rig.fakes.trace.clear();
        rig.actions().setPillTheme(PillTheme::rado);
        QCOMPARE(rig.fakes.defaults.string("dictation.pillTheme"), std::optional<QString>("rado"));
        QCOMPARE(rig.state().pillTheme(), PillTheme::rado);
        QVERIFY(rig.fakes.trace.contains("refreshVoice"));
    }

    void theMicrophoneTestShowsLiveLevelsForEightSeconds()
    {
        Rig rig;
        // Old levels are planted first; without them, the restart to an empty meter couldn't be
        // told from leftovers.
        rig.state().setMicLevels(someLevels());
        rig.actions().testMicrophone();
        // A fresh meter at once, then the microphone's own levels.
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(InputLevels()));
        QVERIFY(rig.voice().testingMicrophone());
        // The input opens through the event loop, and samples can be pushed only once it is open,
        // so this polls before the push.
        QTRY_VERIFY(rig.fakes.voice.input->isOpen());
        QVERIFY(rig.fakes.voice.input->push(QList<float>(512, 0.25f), AudioFormat{sampleRate, 1}));
        QTRY_VERIFY(rig.state().micLevels() && rig.state().micLevels()->windows > 0);
        // A steady 0.25 lies about 12 dB below full scale (20 × log10 0.25 ≈ -12), which clears
        // -20 with room to spare.
        QVERIFY(rig.state().micLevels()->level > -20);

        // The limit is checked from both sides: still running at 7.9 seconds, over at 8.0.
        rig.fakes.clock.advance(7.9);
        QVERIFY(rig.voice().testingMicrophone());
        rig.fakes.clock.advance(0.1);
        QVERIFY(!rig.voice().testingMicrophone());
        // The end takes the meter away altogether (no value), unlike the start, which shows an
        // empty one.
        QCOMPARE(rig.state().micLevels(), std::nullopt);
    }

    // A test that can't run says why on its row: no input at all, or an
    // input that won't start (no sound server); a test that runs clears it.
    void aTestThatCantRunGivesItsVerdict_data()
    {
        QTest::addColumn<bool>("noInput");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("no input device") << true << QStringLiteral("No microphone");
        QTest::newRow("the input won't start")
            << false
            << QStringLiteral("The test couldn't start the microphone: it's busy or unavailable (Connection refused). "
                              "If another app is using it on its own, close that app, or pick another input in the "
                              "sound settings.");
    }
    void aTestThatCantRunGivesItsVerdict()
    {
        QFETCH(bool, noInput);
        QFETCH(QString, verdict);
        Rig rig;
        // A format of zero rate and zero channels stands for no input. In the other row two opens
        // in a row fail, so a single retry fails as well, and the reason given here must turn up
        // in brackets in the verdict.
        if (noInput)
            rig.fakes.voice.input->setSource({}, AudioFormat{0, 0});
        else
            rig.fakes.voice.input->failNextOpens(2, QStringLiteral("Connection refused"));
        rig.actions().testMicrophone();
        QVERIFY(!rig.voice().testingMicrophone());
        QCOMPARE(rig.state().micLevels(), std::nullopt);
        QCOMPARE(rig.state().micTestVerdict(), std::optional(verdict));

        // With a usable input again, the next test must both start and wipe the old verdict, or
        // the row would go on showing an error beside a running meter.
        rig.fakes.voice.input->setSource({}, AudioFormat{sampleRate, 1});
        rig.actions().testMicrophone();
        QVERIFY(rig.voice().testingMicrophone());
        QCOMPARE(rig.state().micTestVerdict(), std::nullopt);
    }

    void theStopButtonEndsTheTest()
    {
        Rig rig;
        rig.actions().testMicrophone();
        QVERIFY(rig.voice().testingMicrophone());
        rig.actions().stopMicTest();
        QVERIFY(!rig.voice().testingMicrophone());
        // Stopping by hand leaves the same state as running out of time, without the clock moving.
        QCOMPARE(rig.state().micLevels(), std::nullopt);
    }

    // Without the permission both buttons ask for it and touch nothing else.
    void withoutPermissionTheButtonsAsk_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<AudioCapture::Permission>("permission");
        QTest::newRow("test, not asked") << "testMicrophone" << AudioCapture::Permission::undetermined;
        QTest::newRow("test, denied") << "testMicrophone" << AudioCapture::Permission::denied;
        QTest::newRow("chooser, not asked") << "chooseMicMode" << AudioCapture::Permission::undetermined;
        QTest::newRow("chooser, denied") << "chooseMicMode" << AudioCapture::Permission::denied;
    }

    void withoutPermissionTheButtonsAsk()
    {
        QFETCH(QString, slot);
        QFETCH(AudioCapture::Permission, permission);
        Rig rig;
        rig.fakes.voice.permission = permission;
        // The fake grants the request, which proves that a grant alone starts neither the test nor
        // the chooser that asked for it.
        rig.fakes.voice.permissionAnswer = true;
        const InputLevels levels = someLevels();
        rig.state().setMicLevels(levels);
        if (slot == u"testMicrophone")
            rig.actions().testMicrophone();
        else
            rig.actions().chooseMicMode();
        QTRY_COMPARE(rig.fakes.voice.permissionRequests, 1);
        QTRY_COMPARE(rig.voice().mic(), AudioCapture::Permission::granted);
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(levels));
        QVERIFY(!rig.voice().testingMicrophone());
        QVERIFY(!rig.state().choosingMicMode());
        // The chooser's last check falls at 30 seconds, so 31 give one that was wrongly started
        // every chance to show the picker.
        rig.wait(31);
        QCOMPARE(rig.fakes.voice.pickerShown, 0);
    }

    // This desktop has no Mic Mode: the chooser runs its 30-second test and
    // ends its choosing with the last check.
    void theChooserRunsItsTestForThirtySeconds()
    {
        Rig rig;
        rig.fakes.voice.otherApps = {"Meeting Room"};
        rig.state().setMicLevels(someLevels());
        rig.actions().chooseMicMode();
        QVERIFY(rig.state().choosingMicMode());
        QCOMPARE(rig.state().micModeOthers(), QStringList{"Meeting Room"});
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(InputLevels()));
        QVERIFY(rig.voice().testingMicrophone());
        rig.fakes.trace.clear();
        rig.wait(29);
        // Each one-second check refreshes the page. The count is a lower bound because other
        // changes may refresh it too.
        QVERIFY(rig.fakes.trace.count("refreshVoice") >= 29);
        QVERIFY(rig.state().choosingMicMode());
        QCOMPARE(rig.state().micMode(), QStringLiteral("Standard"));
        rig.wait(1);
        QVERIFY(!rig.state().choosingMicMode());
        QVERIFY(!rig.voice().testingMicrophone());
    }

    // The chooser joins a test that is already running instead of starting it afresh; a restart
    // would have replaced the planted levels with an empty meter, as in the test above.
    void aTestAlreadyRunningKeepsItsLevels()
    {
        Rig rig;
        rig.actions().testMicrophone();
        const InputLevels levels = someLevels();
        rig.state().setMicLevels(levels);
        rig.actions().chooseMicMode();
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(levels));
    }

    // On the clock, the first chooser starts at 0 and the second at 10.5. At 30.5 the first one's
    // 30 seconds are over, yet the choosing goes on; at 39.5 it still does, and at 40.5, 30
    // seconds after the second start, it ends.
    void onlyTheNewestChooserEndsTheChoosing()
    {
        Rig rig;
        rig.fakes.voice.micPicker = true;
        rig.actions().chooseMicMode();
        rig.fakes.clock.advance(0.5);
        QCOMPARE(rig.fakes.voice.pickerShown, 1);
        rig.wait(10);
        rig.actions().chooseMicMode();
        // The first chooser's 30th check comes and goes.
        rig.wait(20);
        QVERIFY(rig.state().choosingMicMode());
        rig.wait(9);
        QVERIFY(rig.state().choosingMicMode());
        // The second's.
        rig.wait(1);
        QVERIFY(!rig.state().choosingMicMode());
        QCOMPARE(rig.fakes.voice.pickerShown, 2);
    }

    void voiceIsolationEndsTheChoosingAtTheNextCheck()
    {
        Rig rig;
        rig.fakes.voice.micPicker = true;
        rig.actions().chooseMicMode();
        rig.wait(3);
        QVERIFY(rig.state().choosingMicMode());
        // The mode changes between two checks, and nothing announces it: the state learns of it
        // when the next second's check reads the mode.
        rig.fakes.voice.micMode = MicMode::Mode::voiceIsolation;
        rig.wait(1);
        QCOMPARE(rig.state().micMode(), QStringLiteral("Voice Isolation"));
        QVERIFY(!rig.state().choosingMicMode());
    }

    // There is nothing to compare at the end: a check that still reached for the destroyed
    // controller would show as a crash while the clock runs past all 30. After the reset only the
    // fakes and wait() may be used, since the Rig's other helpers go through the controller.
    void theChooserLetsGoOfAControllerThatIsGone()
    {
        auto rig = std::make_unique<Rig>();
        rig->actions().chooseMicMode();
        // The checks are cancelled with the controller, before its fakes go.
        rig->controller.reset();
        rig->wait(31);
    }
};

QTEST_MAIN(TestAppControllerMicrophone)
#include "TestAppControllerMicrophone.moc"

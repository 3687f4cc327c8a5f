// The dictation controller inside the application controller, over fakes:
// its hooks, the dictation settings actions, the dictation list's actions
// and the tray's dictation item.

#include "PemzoClipboardKit/AppController.h"
#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QTest>

using namespace pemzo;

namespace {

// An application controller over fakes, with the accessibility permission under the test's
// control.
class Rig {
public:
    explicit Rig(bool launch = true)
    {
        AppController::Services services = fakes.tracedServices();
        // Reads the member at each call instead of copying it, so a test can change the answer
        // after the controller is built. The lambda holds this, so the Rig has to stay where it
        // was made.
        services.accessibilityTrusted = [this] { return trusted; };
        controller = std::make_unique<AppController>(std::move(services));
        if (launch)
            controller->applicationDidFinishLaunching();
    }

    VoiceController& voice() { return controller->voice(); }

    test::ControllerFakes fakes;
    // Stands before the controller so that it is already set if the service is asked during
    // construction, and outlives the controller at the end.
    bool trusted = true;
    std::unique_ptr<AppController> controller;
};

} // namespace

class TestAppControllerVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theControllersShareOneHistoryInTheDataFolder()
    {
        Rig rig;
        // The same object by address, so a dictation added through either controller is there for
        // both.
        QCOMPARE(&rig.controller->history(), &rig.voice().history());
        QCOMPARE(rig.voice().history().directory(), rig.controller->dataFolder());
        QCOMPARE(rig.voice().store().root(), QDir(rig.controller->dataFolder()).filePath("Voice"));
        // The cast turns the concrete polisher into its base, so that both sides are pointers of
        // the same type.
        QCOMPARE(rig.voice().polisher.get(), static_cast<Polisher*>(&rig.controller->polisher()));
    }

    void pastingNeedsTheSettingAndTheTrust_data()
    {
        QTest::addColumn<bool>("pasteDirectly");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("both") << true << true;
        QTest::newRow("not trusted") << true << false;
        QTest::newRow("setting off") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void pastingNeedsTheSettingAndTheTrust()
    {
        QFETCH(bool, pasteDirectly);
        QFETCH(bool, trusted);
        Rig rig;
        // Changed after the launch, as is the setting below, so canPaste() has to look at both
        // when asked and not keep an answer from the start.
        rig.trusted = trusted;
        rig.fakes.defaults.set("pasteDirectly", pasteDirectly);
        QCOMPARE(rig.voice().canPaste(), pasteDirectly && trusted);
    }

    void theHooksReachTheWindows()
    {
        Rig rig;
        // A record the dictation controller reports lists at once.
        rig.voice().history().add({.id = "a1", .text = "kept words", .created = 1'700'000'000'000});
        // The record went straight into the history, so the hook is called by hand to stand for
        // the dictation controller's report. Both the list and the count must follow at once, with
        // no waiting.
        rig.voice().onHistoryChange();
        QCOMPARE(rig.controller->model().dictations().size(), 1);
        QCOMPARE(rig.controller->state().dictationCount(), 1);

        InputLevels levels;
        levels.level = -20;
        rig.voice().onMicLevels(levels);
        QCOMPARE(rig.controller->state().micLevels(), std::optional<InputLevels>(levels));
        // An empty value is passed on as well: the state drops its last levels instead of keeping
        // them on show.
        rig.voice().onMicLevels(std::nullopt);
        QCOMPARE(rig.controller->state().micLevels(), std::nullopt);

        // The phone's and this computer's words become the engine's vocabulary.
        rig.controller->ai().macWords().set("Zelkova", {});
        QCOMPARE(rig.voice().words(), (QList<VocabEntry>{VocabEntry{"Zelkova", {}, true}}));
    }

    // Each action is called as the settings page would call it, then its effect is read in the
    // places that depend on it: the dictation controller, the stored settings and the state the
    // windows show.
    void theSettingsActionsApplyToTheDictationController()
    {
        Rig rig;
        AppState& state = rig.controller->state();
        UserDefaults& defaults = rig.fakes.defaults;
        state.actions().setAfterDictating(AfterDictating::copyOnly);
        QCOMPARE(rig.voice().after(), AfterDictating::copyOnly);
        QCOMPARE(state.afterDictating(), AfterDictating::copyOnly);

        state.actions().setSoundsOn(false);
        QVERIFY(!rig.voice().sounds().enabled);
        state.actions().setSoundVolume(0.25);
        // 0.25 is exact in both float and double, so the narrowing to float cannot upset the
        // comparison.
        QCOMPARE(rig.voice().sounds().volume, 0.25f);
        QCOMPARE(state.soundVolume(), 0.25);
        state.actions().setInsertedTick(true);
        QVERIFY(rig.voice().sounds().insertedTick);

        state.actions().setKeepModelReady(true);
        QVERIFY(rig.voice().host().keepWarm());
        QVERIFY(defaults.boolValue("dictation.keepWarm"));
        // Zero minutes is raised to the smallest delay, 1, before it is handed out. The setting,
        // the local model and the state hold 1 minute, while the speech host holds the same delay
        // in seconds, 60.0.
        state.actions().setUnloadAfterMinutes(0);
        QCOMPARE(defaults.integer("dictation.unloadAfterMinutes"), qint64(1));
        QCOMPARE(rig.voice().host().idleRelease(), 60.0);
        QCOMPARE(rig.controller->localModel().idleMinutes(), 1);
        QCOMPARE(state.unloadAfterMinutes(), qint64(1));

        state.actions().setVoiceProcessing(true);
        QVERIFY(rig.voice().capture().voiceProcessing());
        state.actions().setReduceNoise(false);
        QVERIFY(!defaults.boolValue("dictation.reduceNoise"));
        QVERIFY(!state.reduceNoise());
        state.actions().setPillTheme(PillTheme::rado);
        QCOMPARE(rig.voice().pill().model().theme(), PillTheme::rado);
        QCOMPARE(state.pillTheme(), PillTheme::rado);
        state.actions().setSendDictations(true);
        QVERIFY(defaults.boolValue("dictation.sendToPhone"));
        QVERIFY(state.sendDictations());
    }

    void aShorterRetentionPrunesAndRefreshesTheList()
    {
        Rig rig;
        const qint64 now = rig.fakes.clock.nowMillis();
        // Twenty days old in milliseconds, well past a week, while the other record is one minute
        // old. Only the first may go when the retention is shortened.
        rig.voice().history().add({.id = "old", .text = "weeks ago", .created = now - 20 * 86'400'000LL});
        rig.voice().history().add({.id = "new", .text = "today", .created = now - 60'000});
        // The records were added directly to the history, so the list has to be refreshed by hand
        // before it can show them.
        rig.controller->refreshDictations();
        QCOMPARE(rig.controller->model().dictations().size(), 2);

        rig.controller->state().actions().setDictationRetention(DictationRetention::week);
        QCOMPARE(rig.controller->state().dictationRetention(), DictationRetention::week);
        // The pruned list may arrive after the action has returned, so this keeps the event loop
        // running until one entry is left, for up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->model().dictations().size(), 1, 30000);
        // The list puts "dictation-" before the record's own id, so "new" is found as
        // "dictation-new".
        QCOMPARE(rig.controller->model().dictations().first()->id, QStringLiteral("dictation-new"));
    }

    void theTrayButtonTogglesADictationAMomentLater()
    {
        Rig rig;
        int started = 0;
        // The existing handler is copied before it is replaced, so the wrapper can count the start
        // commands and still pass every command on. Without forwarding, the pill would never reach
        // the state checked at the end.
        auto forward = rig.voice().keys().perform;
        rig.voice().keys().perform = [&](const DictationKeys::Command& command) {
            started += command.kind == DictationKeys::Command::Kind::start;
            forward(command);
        };
        rig.controller->state().actions().toggleDictation();
        // The start is due 0.1 s after the click: nothing at 0.09 s, and exactly one start once
        // another 0.01 s has passed. The fake clock makes this exact without any real waiting.
        rig.fakes.clock.advance(0.09);
        QCOMPARE(started, 0);
        rig.fakes.clock.advance(0.01);
        QCOMPARE(started, 1);
        // No voice model here yet: the pill says so.
        QCOMPARE(rig.voice().pill().model().phase(),
                 PillModel::Phase::failed(QStringLiteral("Your voice model isn't on this computer yet")));
    }

    void theDictationListProcessesWithTheChoicesOfTheMoment()
    {
        Rig rig;
        rig.voice().history().add({.id = "a1", .text = "kept", .created = 1});
        const DictationRecord record = *rig.voice().history().record("a1");
        HistoryModel::DictationActions& actions = rig.controller->model().dictationActions;
        QStringList labels;
        for (const auto& choice : rig.voice().modelChoices())
            labels.append(choice.second);
        QCOMPARE(actions.choices(), labels);
        // These are the positions just outside the list on either side: with three choices, -1 and
        // 3. Both must be answered with a message and not used as an index.
        for (const int index : {-1, int(labels.size())}) {
            // The outer optional tells whether the callback has run, the inner one whether it
            // reported an error. An answer without an error thus differs from no answer at all.
            // There is no waiting here, so the callback must run before reprocess() returns.
            std::optional<std::optional<QString>> answer;
            actions.reprocess(record, index, true, [&answer](std::optional<QString> error) { answer = error; });
            QCOMPARE(answer, std::optional<std::optional<QString>>(AppController::voiceModelMissingMessage));
        }
        // The record has no recording: the controller's own answer comes back.
        std::optional<std::optional<QString>> answer;
        actions.reprocessMode(record, "email", [&answer](std::optional<QString> error) { answer = error; });
        // Unlike the case above, this answer may come later, so the event loop runs until the
        // callback has been called.
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<QString>(VoiceController::noRecording));
        QStringList modes;
        for (const auto& [id, name] : actions.modes())
            modes.append(id);
        // Asks only that these two are among the modes, so further modes do not break the test.
        QVERIFY(modes.contains("plain") && modes.contains("email"));
    }
};

QTEST_MAIN(TestAppControllerVoice)
#include "TestAppControllerVoice.moc"

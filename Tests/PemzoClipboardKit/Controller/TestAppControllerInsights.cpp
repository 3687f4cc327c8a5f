// The insights store and window inside the application controller, over
// fakes: every take leaves one statistic, the launch counts the kept
// dictations, the stop saves, a version tuned to the voice is noted, the
// window is made once and shows fresh figures, and clearing starts again
// from the kept dictations.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/InsightsView/InsightsView.h"
#include "PemzoClipboardKit/InsightsView/InsightsWindow.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

// Builds a controller over fakes and follows dictation statistics from a recorded take, or from
// the kept history, through the store to the model and its window. Most tests launch the
// controller at once; those that need a history in place beforehand pass false and launch later.
// Two ways in are kept apart throughout: reporting a take through the voice controller adds a
// statistic, while adding a record to the history counts only at a launch, an opening of the
// window or a clearing. The fakes outlive the controller, so a second controller can be made over
// the same data.
class Rig {
public:
    explicit Rig(bool launch = true)
    {
        controller = std::make_unique<AppController>(fakes.tracedServices());
        if (launch)
            controller->applicationDidFinishLaunching();
    }

    InsightsStore& insights() { return controller->insights(); }
    InsightsModel& model() { return controller->insightsModel(); }
    AppState& state() { return controller->state(); }

    // Declared before the controller, so it is built first and destroyed last. The controller can
    // be reset and made again while the clock, defaults and trace stay.
    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

// A fixed take of four words and 3 s, the numbers behind the word and saved-time figures below.
// Takes that must count separately need different ids, because the id decides whether a report
// replaces an earlier one.
DictationRecord take(qint64 created, const QString& id = QStringLiteral("take-1"))
{
    return DictationRecord{.id = id,
                           .text = QStringLiteral("see you at noon"),
                           .app = QStringLiteral("org.gnome.TextEditor"),
                           .appName = QStringLiteral("Text Editor"),
                           .created = created,
                           .seconds = 3,
                           .mode = QStringLiteral("Email")};
}

} // namespace

class TestAppControllerInsights : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test, failed ones included, so an edition override can't leak into the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theStoreIsMadeOverTheDataFolder()
    {
        // Not launched: the store has its file, vault and defaults as soon as the controller is
        // constructed.
        Rig rig(false);
        QCOMPARE(rig.insights().file(), QDir(rig.controller->dataFolder()).filePath("insights.bin"));
        QCOMPARE(rig.insights().vault().account(), QStringLiteral("dictation-key"));
        QCOMPARE(rig.insights().vault().service(), Edition::current().keychainService);
        QCOMPARE(&rig.insights().defaults(), &rig.fakes.defaults);
        QCOMPARE(rig.controller->insightsModel().span(), 30);
    }

    void aTakesTwoReportsLeaveOneStat()
    {
        Rig rig;
        DictationRecord record = take(rig.fakes.clock.nowMillis());
        rig.controller->voice().onRecorded(record, 3.25);
        record.heard = record.text;
        record.text = QStringLiteral("See you at noon, then.");
        record.polishedBy = QStringLiteral("Groq · llama-3.3-70b");
        // The second report has the same id, so it replaces the first statistic. The count stays
        // at one while the words go from four to five.
        rig.controller->voice().onRecorded(record, 3.25);

        QCOMPARE(rig.insights().stats().size(), 1);
        const DictationStat& stat = rig.insights().stats().first();
        QCOMPARE(stat.words, 5);
        // The length comes from the report's own argument, 3.25, and not from the record's 3
        // seconds.
        QCOMPARE(stat.seconds, 3.25);
        // The engine is the part of the polisher's name before the dot.
        QCOMPARE(stat.engine, QStringLiteral("Groq"));
        QCOMPARE(stat.mode, QStringLiteral("Email"));
        QCOMPARE(rig.state().insightsCount(), 1);
        // Recorded, not written yet: once, 2 s later.
        QVERIFY(rig.insights().savePending());
    }

    void theLaunchCountsTheKeptDictations()
    {
        Rig rig(false);
        const qint64 now = rig.fakes.clock.nowMillis();
        rig.controller->history().add(take(now - 2000));
        DictationRecord other = take(now - 1000);
        other.id = QStringLiteral("take-2");
        rig.controller->history().add(other);
        // Adding to the history alone makes no statistic. The launch below is what counts these
        // two.
        QVERIFY(rig.insights().stats().isEmpty());

        rig.controller->applicationDidFinishLaunching();
        QCOMPARE(rig.insights().stats().size(), 2);
        QCOMPARE(rig.insights().stats().first().id, QStringLiteral("take-1"));
        QCOMPARE(rig.state().insightsCount(), 2);
    }

    // Saved at the stop between the dictation controller and the engine,
    // and there at the next start.
    void theStopSaves()
    {
        auto rig = std::make_unique<Rig>();
        rig->controller->voice().onRecorded(take(rig->fakes.clock.nowMillis()), 3);
        // Cleared so that the first three steps in the trace are those of the stop.
        rig->fakes.trace.clear();
        rig->controller->applicationWillTerminate();
        const QStringList steps = rig->fakes.trace;
        QCOMPARE(steps.mid(0, 3), (QStringList{"stop.voice", "stop.insights", "stop.engine"}));
        // The stop writes at once and doesn't leave the save to the 2 s delay.
        QVERIFY(!rig->insights().savePending());
        QVERIFY(QFile::exists(rig->insights().file()));

        // The same data folder and keyring, another controller.
        rig->controller.reset();
        rig->controller = std::make_unique<AppController>(rig->fakes.tracedServices());
        // Read on the store's disk thread.
        QTRY_COMPARE(rig->insights().stats().size(), 1);
        // The take was reported but never put into the history by this test, so the statistic
        // comes from the saved file, and the launch must not add to it or drop it.
        rig->controller->applicationDidFinishLaunching();
        QCOMPARE(rig->state().insightsCount(), 1);
    }

    void onlyATrainedVersionIsNoted_data()
    {
        QTest::addColumn<bool>("trained");
        QTest::newRow("the stock model") << false;
        QTest::newRow("a trained version") << true;
    }

    void onlyATrainedVersionIsNoted()
    {
        QFETCH(bool, trained);
        Rig rig;
        VoiceModelUpdater::Snapshot snapshot;
        snapshot.names.names.insert(QStringLiteral("v3"), QStringLiteral("Tuesday voice"));
        // Set in both rows, so a model folder alone must not be enough for a version to be noted.
        snapshot.activeDir = QDir::tempPath();
        if (trained) {
            snapshot.status = test::trainedStatus(QStringLiteral("voice-v3"));
            snapshot.activeKey = QStringLiteral("voice-v3");
        }
        rig.controller->voice().setModelForTesting(snapshot);
        rig.controller->refreshVoice();
        rig.fakes.clock.advance(60);
        // A second refresh 60 s later, with the same version still active, must not note it again.
        rig.controller->refreshVoice();

        QList<ModelSeen> expected;
        // The expected time is the clock's now less 60,000 ms, the moment of the first refresh. In
        // the stock row the list stays empty.
        if (trained)
            expected.append({QStringLiteral("Tuesday voice"),
                             QStringLiteral("60% fewer mistakes than the original"),
                             rig.fakes.clock.nowMillis() - 60'000});
        QCOMPARE(rig.insights().models(), expected);
    }
    void openInsightsMakesTheWindowOnce()
    {
        Rig rig;
        rig.state().actions().openInsights();
        // Kept to compare after the window is closed and opened again: the pointer must be the
        // same.
        InsightsWindow* window = rig.controller->insightsWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Pemzo Insights"));
        QCOMPARE(window->size(), InsightsView::size);
        QCOMPARE(&window->view()->model(), &rig.model());
        QCOMPARE(rig.model().summary().dictations, 0);
        // The summary has an entry for each of the 30 days in the span, even with no dictations.
        QCOMPARE(rig.model().summary().days.size(), 30);

        // Closed, a dictation kept meanwhile, opened again: the same window, fresh figures.
        window->close();
        // This goes only into the history, so the figure of 1 below shows that opening the window
        // also counts kept dictations.
        rig.controller->history().add(take(rig.fakes.clock.nowMillis() - 1000));
        rig.state().actions().openInsights();
        QCOMPARE(rig.controller->insightsWindow(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(rig.model().summary().dictations, 1);
        QCOMPARE(rig.model().summary().words, 4);
    }

    void theWindowsChoicesRefreshIt()
    {
        Rig rig;
        rig.controller->history().add(take(rig.fakes.clock.nowMillis() - 1000));
        rig.state().actions().openInsights();

        rig.model().chooseSpan(7);
        QCOMPARE(rig.model().summary().days.size(), 7);
        // Stored as given; the store raises it when read.
        rig.model().chooseTypingWPM(8);
        QCOMPARE(rig.fakes.defaults.object(InsightsStore::typingWPMKey), QVariant(8));
        // The defaults hold 8 but the model reads 10: the lower limit is applied on reading, not
        // on storing.
        QCOMPARE(rig.model().typingWPM(), 10);
        rig.model().chooseTypingWPM(60);
        QCOMPARE(rig.model().typingWPM(), 60);
        // 4 words at 60 a minute, less the 3 s spoken.
        QCOMPARE(rig.model().summary().savedMinutes, 4.0 / 60 - 3.0 / 60);

        // Both hold the controller weakly.
        const auto onSpan = rig.model().onSpan;
        const auto onTypingWPM = rig.model().onTypingWPM;
        rig.controller.reset();
        onSpan(30);
        onTypingWPM(45);
        // The 45 never arrives: with the controller gone the callback does nothing, and the 60
        // chosen earlier stays.
        QCOMPARE(rig.fakes.defaults.object(InsightsStore::typingWPMKey), QVariant(60));
    }

    void aTakeRecordedWhileItShowsRefreshesIt()
    {
        Rig rig;
        rig.state().actions().openInsights();
        rig.controller->voice().onRecorded(take(rig.fakes.clock.nowMillis()), 3);
        QCOMPARE(rig.model().summary().dictations, 1);

        // Hidden, it is left as it was until it shows again.
        rig.controller->insightsWindow()->close();
        // A new id makes this a second statistic. The store takes it, but the summary stays at 1
        // until the window opens again.
        rig.controller->voice().onRecorded(take(rig.fakes.clock.nowMillis(), QStringLiteral("take-2")), 3);
        QCOMPARE(rig.model().summary().dictations, 1);
        rig.state().actions().openInsights();
        QCOMPARE(rig.model().summary().dictations, 2);
    }

    void clearInsightsStartsAgainFromTheKeptDictations()
    {
        Rig rig(false);
        const qint64 now = rig.fakes.clock.nowMillis();
        rig.controller->history().add(take(now - 2000));
        rig.controller->history().add(take(now - 1000, QStringLiteral("take-2")));
        rig.controller->applicationDidFinishLaunching();
        // One more counted but no longer in the history.
        rig.controller->voice().onRecorded(take(now, QStringLiteral("take-3")), 3);
        rig.insights().noteModel(QStringLiteral("Tuesday voice"), std::nullopt, QDateTime::currentDateTime());
        // Two counted at launch and one reported afterwards.
        QCOMPARE(rig.state().insightsCount(), 3);

        // The spy is in place before the action, to catch the passing zero that the final count no
        // longer shows.
        QSignalSpy counts(&rig.state(), &AppState::insightsCountWillChange);
        rig.state().actions().clearInsights();
        // The count first drops to 0 and then rises to 2 as the kept dictations are counted again.
        // The take outside the history and the noted model are lost.
        QCOMPARE(counts.first().first().toLongLong(), 0);
        QCOMPARE(rig.insights().stats().size(), 2);
        QVERIFY(rig.insights().models().isEmpty());
        QCOMPARE(rig.state().insightsCount(), 2);
        QCOMPARE(rig.model().summary().dictations, 2);
        QVERIFY(rig.model().models().isEmpty());
    }
};

QTEST_MAIN(TestAppControllerInsights)
#include "TestAppControllerInsights.moc"

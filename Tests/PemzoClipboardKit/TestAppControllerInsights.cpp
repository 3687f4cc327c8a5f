// The insights store inside the application controller, over fakes: every
// take leaves one statistic, the launch counts the kept dictations, the
// stop saves, and a version tuned to the voice is noted.

#include "PemzoClipboardKit/AppController.h"
#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QDir>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

// Holds an application controller over fakes. Passing false for launch stops after construction,
// which lets a test look at what exists by then, or fill the history before the launch reads it.
class Rig {
public:
    explicit Rig(bool launch = true)
    {
        controller = std::make_unique<AppController>(fakes.tracedServices());
        if (launch)
            controller->applicationDidFinishLaunching();
    }

    InsightsStore& insights() { return controller->insights(); }
    AppState& state() { return controller->state(); }

    // Declared before the controller because members are destroyed in reverse order: the
    // controller goes first, while the fakes it was built over still exist.
    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

// The id is fixed, so two records made here count as the same dictation unless the test changes
// one. The text has four words.
DictationRecord take(qint64 created)
{
    return DictationRecord{.id = QStringLiteral("take-1"),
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
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theStoreIsMadeOverTheDataFolder()
    {
        // Not launched: the store and its model must be complete once the controller is
        // constructed.
        Rig rig(false);
        QCOMPARE(rig.insights().file(), QDir(rig.controller->dataFolder()).filePath("insights.bin"));
        QCOMPARE(rig.insights().vault().account(), QStringLiteral("dictation-key"));
        QCOMPARE(rig.insights().vault().service(), Edition::current().keychainService);
        // Compares addresses, so the store has to use the very same settings object and not
        // another one with equal contents.
        QCOMPARE(&rig.insights().defaults(), &rig.fakes.defaults);
        QCOMPARE(rig.controller->insightsModel().span(), 30);
    }

    void aTakesTwoReportsLeaveOneStat()
    {
        Rig rig;
        DictationRecord record = take(rig.fakes.clock.nowMillis());
        rig.controller->voice().onRecorded(record, 3.25);
        // The second report keeps the id and changes the text, as when a polished version follows
        // the raw words. It must replace the first statistic, not add to it.
        record.heard = record.text;
        record.text = QStringLiteral("See you at noon, then.");
        record.polishedBy = QStringLiteral("Groq · llama-3.3-70b");
        rig.controller->voice().onRecorded(record, 3.25);

        QCOMPARE(rig.insights().stats().size(), 1);
        const DictationStat& stat = rig.insights().stats().first();
        // "See you at noon, then." has five words and the first report had four, so 5 shows that
        // the later text was counted.
        QCOMPARE(stat.words, 5);
        // The length comes from the second argument of the report, 3.25, and not from the 3
        // seconds in the record.
        QCOMPARE(stat.seconds, 3.25);
        // Only the part of polishedBy before the dot is kept as the engine; the model name after
        // it is dropped.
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
        // Needs its own id, since the expected count of two relies on the records being different
        // dictations.
        other.id = QStringLiteral("take-2");
        rig.controller->history().add(other);
        // Adding to the history makes no statistic by itself; it is the launch below that counts
        // what is kept.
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
        // Forgets the steps of the launch, so that the trace begins with the stop.
        rig->fakes.trace.clear();
        rig->controller->applicationWillTerminate();
        const QStringList steps = rig->fakes.trace;
        // Only the first three steps are compared, in order; whatever the stop does after the
        // engine is left open.
        QCOMPARE(steps.mid(0, 3), (QStringList{"stop.voice", "stop.insights", "stop.engine"}));
        QVERIFY(!rig->insights().savePending());
        QVERIFY(QFile::exists(rig->insights().file()));

        // The same data folder and keyring, another controller.
        rig->controller.reset();
        rig->controller = std::make_unique<AppController>(rig->fakes.tracedServices());
        // The saved statistic is back as soon as the controller is constructed; the launch below
        // then brings the count into the state without counting the take twice.
        QCOMPARE(rig->insights().stats().size(), 1);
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
        // The name is present in both rows, so a name alone must not be enough for a note; only
        // the trained row adds a status and an active key.
        snapshot.names.names.insert(QStringLiteral("v3"), QStringLiteral("Tuesday voice"));
        snapshot.activeDir = QDir::tempPath();
        if (trained) {
            snapshot.status = test::trainedStatus(QStringLiteral("voice-v3"));
            snapshot.activeKey = QStringLiteral("voice-v3");
        }
        rig.controller->voice().setModelForTesting(snapshot);
        rig.controller->refreshVoice();
        // Advances 60 seconds between two refreshes of the same version. The expected time is now
        // minus 60'000 ms, the moment of the first refresh, so the second one neither adds an
        // entry nor moves the date.
        rig.fakes.clock.advance(60);
        rig.controller->refreshVoice();

        QList<ModelSeen> expected;
        if (trained)
            expected.append({QStringLiteral("Tuesday voice"),
                             QStringLiteral("60% fewer mistakes than the original"),
                             rig.fakes.clock.nowMillis() - 60'000});
        QCOMPARE(rig.insights().models(), expected);
    }
};

QTEST_MAIN(TestAppControllerInsights)
#include "TestAppControllerInsights.moc"

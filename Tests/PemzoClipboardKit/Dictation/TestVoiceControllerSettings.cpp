// The dictation settings the controller applies itself: the after-dictating
// choice, retention with its prune, noise reduction and the pill's theme.

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "Support/AudioSignals.h"
#include "VoiceControllerRig.h"

#include <QDateTime>

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// Changes settings through the controller's setters and checks the stored value, the object the
// setting governs (history, detector or pill) and which callback is called. Callbacks are set once
// the controller exists, so they count only what follows. The rig's clock drives the pill's
// timing, while work on the history is waited for in real time. The last two tests start a
// dictation: one sees that a new theme leaves it alone, the other ends the program in the middle
// and lets a second controller on the same rig recover the recording.
class TestVoiceControllerSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void aFreshInstallTypesAndKeepsTheClipboard()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        QCOMPARE(controller.after(), AfterDictating::pasteAndKeep);
        QCOMPARE(rig.defaults->boolValue("dictation.sendToPhone"), false);
        QCOMPARE(rig.defaults->boolValue("dictation.insertedTick"), false);
        // The defaults apply without being written: a key stays absent until the user chooses
        // something.
        QVERIFY(!rig.defaults->contains("dictation.after"));
        QVERIFY(!rig.defaults->contains("dictation.pillTheme"));
    }

    void theAfterDictatingChoice_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AfterDictating>("after");
        QTest::newRow("absent") << QVariant() << AfterDictating::pasteAndKeep;
        QTest::newRow("paste and keep") << QVariant("pasteAndKeep") << AfterDictating::pasteAndKeep;
        QTest::newRow("copy only") << QVariant("copyOnly") << AfterDictating::copyOnly;
        QTest::newRow("paste and restore") << QVariant("pasteAndRestore") << AfterDictating::pasteAndRestore;
        // Only the exact names count. Another case, an unknown word and a number all end at
        // pasteAndKeep, just like a missing value.
        QTest::newRow("another case") << QVariant("CopyOnly") << AfterDictating::pasteAndKeep;
        QTest::newRow("unknown") << QVariant("typeIt") << AfterDictating::pasteAndKeep;
        QTest::newRow("not a string") << QVariant(2) << AfterDictating::pasteAndKeep;
    }

    void theAfterDictatingChoice()
    {
        QFETCH(QVariant, stored);
        QFETCH(AfterDictating, after);
        VoiceControllerRig rig;
        // An invalid QVariant stands for "absent", so the key is left alone. The value goes in
        // before make(), for the controller to find as it would after a restart.
        if (stored.isValid())
            rig.defaults->set("dictation.after", stored);
        QCOMPARE(rig.make().after(), after);
    }

    void aRetentionChangePrunesThenTellsTheList()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        const qint64 now = rig.clock.nowMillis();
        DictationHistory& history = controller.history();
        // Ten days are past a week's retention and an hour is well within it; times are in
        // milliseconds, 86'400'000 to a day.
        history.add({.id = QStringLiteral("old"), .text = QStringLiteral("ten days ago"),
                     .created = now - 10 * 86'400'000LL});
        history.add({.id = QStringLiteral("new"), .text = QStringLiteral("an hour ago"), .created = now - 3'600'000});
        int changes = 0;
        int historyChanges = 0;
        bool prunedFirst = false;
        controller.onChange = [&] { ++changes; };
        controller.onHistoryChange = [&] {
            ++historyChanges;
            // Looked up inside the callback: a check afterwards would also pass if the list were
            // told first and the old record pruned later.
            prunedFirst = !controller.history().record(QStringLiteral("old"));
        };

        controller.setRetention(DictationRetention::week);
        QCOMPARE(rig.defaults->string("dictation.retention"), std::optional<QString>("week"));
        QCOMPARE(history.retention(), DictationRetention::week);
        QCOMPARE(changes, 1);
        QTRY_COMPARE_WITH_TIMEOUT(historyChanges, 1, 30000);
        QVERIFY(prunedFirst);
        QVERIFY(history.record(QStringLiteral("new")));
    }

    void noiseReductionOnReadiesTheNextDetector()
    {
        VoiceControllerRig rig;
        // A detector is made once the speech library is loaded.
        rig.speechLibrary = true;
        int made = 0;
        // Only counts how often a detector is asked for; the empty pointer is enough, as nothing
        // here listens.
        rig.makeVAD = [&made] {
            ++made;
            return std::shared_ptr<VoiceActivityDetector>();
        };
        VoiceController& controller = rig.make();
        controller.start();
        int changes = 0;
        controller.onChange = [&] { ++changes; };

        controller.setReduceNoise(false);
        QCOMPARE(rig.defaults->boolValue("dictation.reduceNoise"), false);
        // Neither start() nor switching the setting off asks for a detector; switching it on does
        // so at once, without waiting for the next dictation.
        QCOMPARE(made, 0);
        controller.setReduceNoise(true);
        QCOMPARE(rig.defaults->boolValue("dictation.reduceNoise"), true);
        QCOMPARE(made, 1);
        QCOMPARE(changes, 2);
    }

    void aThemeShowsItsSampleForAMoment_data()
    {
        QTest::addColumn<PillTheme>("theme");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("line");
        // The stored word and the name shown differ here: "rado" is kept in the settings while the
        // sample says "Divu".
        QTest::newRow("dark") << PillTheme::rado << "rado" << "Divu · the recording pill";
        QTest::newRow("felt") << PillTheme::paper << "paper" << "Paper · the recording pill";
    }

    void aThemeShowsItsSampleForAMoment()
    {
        QFETCH(PillTheme, theme);
        QFETCH(QString, stored);
        QFETCH(QString, line);
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        PillModel& pill = controller.pill().model();
        // A button left over from an earlier message. The sample has to clear it, or it would
        // offer "Try Again" for something that didn't fail.
        pill.action = PillModel::Action{QStringLiteral("Try Again")};
        int changes = 0;
        controller.onChange = [&] { ++changes; };

        controller.setPillTheme(theme);
        QCOMPARE(rig.defaults->string("dictation.pillTheme"), std::optional<QString>(stored));
        QCOMPARE(pill.theme(), theme);
        QCOMPARE(pill.phase(), PillModel::Phase::done(line, true));
        QCOMPARE(pill.detail(), std::nullopt);
        QVERIFY(!pill.action);
        QCOMPARE(changes, 1);
        // The sample is still there after 2.1 s and gone after 2.3 s, so its end lies in between.
        rig.clock.advance(2.1);
        QVERIFY(controller.pill().isVisible());
        rig.clock.advance(0.2);
        QVERIFY(!controller.pill().isVisible());
        // A second start reads the stored theme back.
        rig.controller.reset();
        // The first controller is gone by now and the rig's defaults remain, so the theme can only
        // come from the stored value.
        QCOMPARE(rig.make().pill().model().theme(), theme);
    }

    void aThemeChosenWhileDictatingShowsNoSample()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        if (!realVAD())
            QSKIP("no voice-activity detector: the speech library or silero is missing");
        VoiceController& controller = rig.make();
        controller.start();
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        QTRY_VERIFY(controller.pill().model().isListening());
        const PillModel::Phase listening = controller.pill().model().phase();
        int changes = 0;
        controller.onChange = [&] { ++changes; };

        controller.setPillTheme(PillTheme::rado);
        QCOMPARE(controller.pill().model().theme(), PillTheme::rado);
        QCOMPARE(controller.pill().model().phase(), listening);
        // The theme is applied and stored, but during a dictation onChange isn't called and the
        // pill keeps its listening phase.
        QCOMPARE(changes, 0);
        QCOMPARE(rig.defaults->string("dictation.pillTheme"), std::optional<QString>("rado"));
        controller.keys().fire(DictationAction::cancel);
    }

    void quittingWhileTalkingKeepsTheRecordingForTheNextStart()
    {
        // The spool's age is the file's: the clock starts at the real time.
        VoiceControllerRig rig(QDateTime::currentMSecsSinceEpoch());
        rig.startable = true;
        if (!realVAD())
            QSKIP("no voice-activity detector: the speech library or silero is missing");
        VoiceController& controller = rig.make();
        DictationSession* fed = nullptr;
        // Takes the place of the microphone: it keeps the session's address so the test can feed
        // it by hand. The pointer is good only while that session lives, so it isn't used after
        // the controller is reset.
        controller.audioSource = [&fed](DictationSession& session) { fed = &session; };
        controller.start();
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(fed);
        // 2.5 s: one whole piece of the spool and a part of the next.
        const QList<float> tone = sine(220, 0.3f, 16000, 1, 40000);
        // Feeds 512 samples at a time. 40000 samples make 78 full blocks and a last one of 64,
        // which the min() keeps within the tone.
        for (qsizetype at = 0; at < tone.size(); at += 512)
            fed->feed(std::vector<float>(tone.begin() + at, tone.begin() + std::min<qsizetype>(at + 512, tone.size())));

        controller.prepareToQuit();
        QDir spools(controller.history().spoolDirectory());
        const QStringList files = spools.entryList({QStringLiteral("*.spool")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // Asks for 16000 bytes beyond one full record, so a spool that wrote only whole records
        // would fail here.
        QVERIFY2(QFileInfo(spools.filePath(files.first())).size() >= RecordingSpool::fullRecordBytes + 2 * 8000,
                 "the part after the first whole piece is on disk");
        // The program ends there.
        rig.controller.reset();

        // The spool file has its real time and the clock is the rig's, so to the next controller
        // the file is about a minute old.
        rig.clock.advance(60);
        VoiceController& next = rig.make();
        int changes = 0;
        // Set before start(), which sets off the recovery, so that its notice isn't missed.
        next.onHistoryChange = [&changes] { ++changes; };
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(changes, 1, 30000);
        const QList<DictationRecord> records = next.history().records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().input, std::optional<QString>(DictationHistory::recoveredInput));
        QVERIFY(records.first().audio);
        const auto samples = next.history().audioSamples(*records.first().audio);
        QVERIFY(samples);
        // All 40000 samples come back, the part after the last whole piece included.
        QCOMPARE(samples->size(), tone.size());
        // Once the recording is in the history the spool is gone, so a further start wouldn't
        // recover it a second time.
        QVERIFY(spools.entryList({QStringLiteral("*.spool")}, QDir::Files).isEmpty());
    }
};

QTEST_MAIN(TestVoiceControllerSettings)
#include "TestVoiceControllerSettings.moc"

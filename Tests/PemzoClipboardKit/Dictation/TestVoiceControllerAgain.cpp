// Typing a dictation again: the newest, a chosen one, and a failed one's
// recording processed once more, over the memory desktop of the take tests.

#include "PemzoClipboardKit/Delivery/DeliveryQueue.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "Support/GeneratedStock.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"
#include "TakeRig.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The helpers and tests share this one id, so the failed record and the recording saved for it
// later meet in the same history entry.
const QString failedID = QStringLiteral("6f1d3c2b-0a9e-4d8c-b7a6-5e4f3d2c1b0a");

} // namespace

// Each test builds its own TakeRig, so only the skip reason and the speech samples outlive a test.
// Where a test needs both helpers, failed() comes before attachRecording(), because the latter
// updates the record the former added.
class TestVoiceControllerAgain : public QObject {
    Q_OBJECT

    QString m_skip;
    // Spoken once in initTestCase() and then only read, both as the failed dictation's recording
    // and as the live take's input. It stays empty when setup stops early, in which case init()
    // skips the tests.
    std::vector<float> m_speech;

    // The rig's controller, decoding with the hello model as the model in use.
    VoiceController* build(TakeRig& rig)
    {
        rig.realEngine = true;
        VoiceController* c = rig.build();
        if (!c)
            return nullptr;
        // A copy is changed and handed back whole, so every field except the folder keeps the
        // value the controller already had.
        VoiceModelUpdater::Snapshot snapshot = c->model();
        snapshot.activeDir = VoiceAssets::modelFolder(QStringLiteral("hello"));
        c->setModelForTesting(snapshot);
        return c;
    }

    // A failed dictation's record, its recording not saved yet.
    static void failed(VoiceController& c)
    {
        // The record has neither text nor audio: the missing text makes it useless for typing
        // again, and the missing audio makes tryAgain() wait.
        c.history().add({.id = failedID, .created = 1'750'000'000'000, .error = QStringLiteral("It couldn't be heard.")});
    }

    // One look's wait: the fake clock moves on, and the task resumes.
    static void step(TakeRig& rig)
    {
        // Advancing the clock makes the wait due, but the task goes on only when the event loop
        // runs. The short real wait gives it that turn before the next step.
        rig.clock.advance(VoiceController::recordingWait);
        QTest::qWait(5);
    }

    // QVERIFY returns from the function it stands in, so a failed check ends this helper and marks
    // the test failed, while the calling test runs on.
    void attachRecording(VoiceController& c)
    {
        const auto saved = c.history().saveAudio(QList<float>(m_speech.begin(), m_speech.end()), failedID, true);
        QVERIFY(saved);
        // The file is saved first and linked second, so the record never names a recording that
        // isn't there.
        c.history().update(failedID, [&saved](DictationRecord& record) {
            record.audio = saved->file;
            record.seconds = saved->seconds;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        Edition::setCurrentForTesting(Edition::personal());
        // A missing model leaves its reason in m_skip instead of failing here; init() then turns
        // that reason into a skip for each test.
        if (!VoiceAssets::ensureModel(QStringLiteral("hello"), &m_skip))
            return;
        if (!realVAD(&m_skip))
            return;
        const VoiceAssets::Speech speech = VoiceAssets::speak({QStringLiteral("say it once more")}, 0, 0.3, 0.6);
        if (!speech.ok()) {
            m_skip = speech.failure;
            return;
        }
        m_speech = speech.samples;
    }

    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void init()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
    }

    void nothingToTypeAgain_data()
    {
        QTest::addColumn<bool>("emptyRecord");
        QTest::newRow("no dictation") << false;
        QTest::newRow("only dictations without text") << true;
    }

    void nothingToTypeAgain()
    {
        QFETCH(bool, emptyRecord);
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        // Both rows expect the same outcome: a record without text counts as no dictation at all.
        if (emptyRecord)
            failed(*c);
        c->reinsertLast();
        QCOMPARE(c->pill().model().phase(), PillModel::Phase::failed(VoiceController::noDictationYet));
        QCOMPARE(c->pill().model().detail(), std::nullopt);
        // The message is still up at 1.5 seconds on the fake clock and gone by 1.6.
        rig.clock.advance(1.5);
        QVERIFY(c->pill().isVisible());
        rig.clock.advance(0.1);
        QVERIFY(!c->pill().isVisible());
        // Real time for a stray delivery to show itself; checking at once would pass even if one
        // were still on its way.
        QTest::qWait(50);
        QVERIFY(rig.presses.isEmpty());
        QCOMPARE(rig.board.string(), std::nullopt);
    }

    void theNewestIsTypedAgainWhereTheFocusIs()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        c->history().add({.id = "older", .text = "older words", .created = 1});
        c->history().add({.id = "newer", .text = "newer words", .created = 2});
        c->reinsertLast();
        // Checked before the event loop runs, so the count has to rise within the call itself, not
        // when the typing starts.
        QCOMPARE(c->typingAgain(), 1);
        QVERIFY(rig.drive([&] { return !rig.presses.isEmpty(); }));
        QCOMPARE(rig.presses, QStringList{"newer words"});
        QVERIFY(rig.drive([&] { return c->pill().model().phase().is(PillModel::Phase::Kind::done); }));
        QVERIFY(c->pill().model().phase().text().contains(QStringLiteral("again")));
        // Its delivery has ended once the pill shows the result.
        QCOMPARE(c->typingAgain(), 0);
    }

    void aReinsertWaitsForTheInsertionBeforeIt()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        auto gate = std::make_shared<TakeGate>();
        bool earlierDone = false;
        // This task enters the queue first and holds it until the gate opens. Its flag is set only
        // after the gate, so finding it true once the words are pressed shows that the order was
        // kept.
        auto earlier = DeliveryQueue::run<bool>([gate, &earlierDone]() -> QCoro::Task<bool> {
            co_await gate->wait();
            earlierDone = true;
            co_return true;
        });
        c->reinsert(QStringLiteral("typed again"));
        QTest::qWait(100);
        QVERIFY(rig.presses.isEmpty());
        // A delivery still waiting its turn is counted too.
        QCOMPARE(c->typingAgain(), 1);
        gate->open();
        QVERIFY(rig.drive([&] { return !rig.presses.isEmpty(); }));
        QVERIFY(earlierDone);
        QCOMPARE(rig.presses, QStringList{"typed again"});
    }

    void tryingAgainWaitsForTheRecording()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        failed(*c);
        // The baseline for checking that looking for the recording asks for no model load. Ten
        // looks stay well under the hundred after which the wait is given up.
        const int loads = rig.loadRequests;
        c->tryAgain(failedID, false, DictationMode::plain());
        QCOMPARE(c->pill().model().phase(), PillModel::Phase::transcribing());
        QVERIFY(!c->pill().model().action);
        for (int i = 0; i < 10; ++i)
            step(rig);
        QCOMPARE(rig.loadRequests, loads);
        attachRecording(*c);
        step(rig);
        QVERIFY(rig.drive([&] { return !rig.presses.isEmpty(); }));
        // The text is read from the record rather than written out here, so the test checks that
        // what was typed is what was stored, whatever the engine heard.
        const QString text = c->history().record(failedID)->text;
        QVERIFY(!text.isEmpty());
        QCOMPARE(rig.presses, QStringList{text});
        QCOMPARE(c->history().record(failedID)->error, std::nullopt);
    }

    void tryingAgainWithoutTheRecordingGivesUp()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        failed(*c);
        c->tryAgain(failedID, false, DictationMode::plain());
        // After 99 looks the pill still shows transcribing; the hundredth, made below, ends the
        // wait.
        for (int i = 0; i < 99; ++i)
            step(rig);
        QCOMPARE(c->pill().model().phase(), PillModel::Phase::transcribing());
        step(rig);
        QTRY_COMPARE(c->pill().model().phase(), PillModel::Phase::failed(VoiceController::stillCouldNot));
        QCOMPARE(c->pill().model().detail(),
                 std::optional<QString>(VoiceController::noRecording + VoiceController::inRecentDictations));
        // This failure stays up for five seconds: visible at 4.9, hidden at 5.0.
        rig.clock.advance(4.9);
        QVERIFY(c->pill().isVisible());
        rig.clock.advance(0.1);
        QVERIFY(!c->pill().isVisible());
        QVERIFY(rig.presses.isEmpty());
    }

    void anEditTriedAgainIsOnlyCopied()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        failed(*c);
        attachRecording(*c);
        // The recording is already attached, so no looks need stepping through.
        c->tryAgain(failedID, false, DictationMode::edit());
        QVERIFY(rig.drive([&] { return c->pill().model().phase().is(PillModel::Phase::Kind::done); }));
        const QString text = c->history().record(failedID)->text;
        QVERIFY(!text.isEmpty());
        QVERIFY(rig.presses.isEmpty());
        QCOMPARE(rig.board.string(), std::optional<QString>(text));
        // The note, as the pill writes notes.
        const QString note = VoiceController::processedEdit;
        // Only the first letter is raised, so "abc" would become "Abc".
        QCOMPARE(c->pill().model().detail(), std::optional<QString>(note.left(1).toUpper() + note.mid(1)));
    }

    void tryingAgainDuringANewDictationTypesNothing()
    {
        TakeRig rig;
        VoiceController* c = build(rig);
        QVERIFY(c);
        failed(*c);
        attachRecording(*c);
        c->tryAgain(failedID, false, DictationMode::plain());
        QVERIFY(rig.startTake());
        // Taken once the new dictation owns the pill. The retry must still store its text in the
        // record, yet leave this phase untouched.
        const PillModel::Phase live = c->pill().model().phase();
        QVERIFY(rig.drive([&] { return !c->history().record(failedID)->text.isEmpty(); }));
        QTest::qWait(100);
        QVERIFY(rig.presses.isEmpty());
        QCOMPARE(c->pill().model().phase(), live);
        c->keys().fire(DictationAction::cancel);
    }

    // The stock model loaded for a processing replaces the host's engine;
    // the live dictation decodes on with its own.
    void aProcessingWithTheStockModelLeavesALiveDictationWhole()
    {
        TakeRig rig;
        rig.stockParts = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("hello"));
        const QString hello = VoiceAssets::modelFolder(QStringLiteral("hello"));
        const QString stock = QDir(rig.voiceRoot()).filePath(QStringLiteral("stock"));
        const QString trained = rig.dir.filePath(QStringLiteral("trained"));
        // Both folders get the same model files, so the trained and stock models differ by path
        // and not by what they decode. QFile::copy fails if the target exists, so the folders must
        // start without these files.
        for (const QString& folder : {stock, trained}) {
            QVERIFY(QDir().mkpath(folder));
            for (const QString& name : VoiceModelStore::needed)
                QVERIFY(QFile::copy(hello + u'/' + name, folder + u'/' + name));
        }
        VoiceModelStore::writeStamp(stock, VoiceModelStore::needed);
        // The build() helper isn't used here because it would make the hello folder the active
        // model instead of the trained one.
        rig.realEngine = true;
        VoiceController* c = rig.build();
        QVERIFY(c);
        VoiceModelUpdater::Snapshot snapshot = c->model();
        snapshot.activeDir = trained;
        snapshot.activeKey = QStringLiteral("v2-0123456789abcdef");
        c->setModelForTesting(snapshot);
        c->setModelOverride(trained);
        failed(*c);
        attachRecording(*c);

        const auto session = rig.startTake();
        QVERIFY(session);
        // The host must hold the live take's engine before the reprocessing starts, or there would
        // be nothing to replace.
        QVERIFY(rig.drive([&] { return c->host().isLoaded(); }));
        // Fed in blocks of 512 samples, with std::min cutting the last one short: 1,300 samples
        // would go in as 512, 512 and 276.
        for (size_t at = 0; at < m_speech.size(); at += 512)
            session->feed(std::vector<float>(m_speech.begin() + ptrdiff_t(at),
                                             m_speech.begin() + ptrdiff_t(std::min(at + 512, m_speech.size()))));
        // Run to its end while the take is still open, so the model changes between the feeding
        // and the stop.
        QCOMPARE(runTask(c->reprocess(failedID, VoiceController::ModelChoice::original(), false, std::nullopt)),
                 std::nullopt);
        QCOMPARE(c->history().record(failedID)->model, std::optional<QString>("Original model"));

        c->perform(DictationKeys::Command::stop(true));
        QVERIFY(rig.drive([&] {
            for (const DictationRecord& record : c->history().records())
                if (record.id != failedID && !record.text.isEmpty())
                    return true;
            return false;
        }));
        // The expected words come from the hello model, not from the phrase spoken. They pass
        // through the same text rules as a dictation, so the comparison allows for what those
        // rules change.
        Dictation expected({}, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
        expected.add(QStringLiteral("hello world"));
        // The wait above ensures that at least one such record exists, so this loop can't pass by
        // comparing nothing.
        for (const DictationRecord& record : c->history().records())
            if (record.id != failedID)
                QCOMPARE(record.text, expected.text().trimmed());
    }
};

QTEST_MAIN(TestVoiceControllerAgain)
#include "TestVoiceControllerAgain.moc"

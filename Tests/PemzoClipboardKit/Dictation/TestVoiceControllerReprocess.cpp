// Processing a kept dictation again on the generated models: the sentences of
// each failure, the choice of mode and its polish, hearing a recording
// plainly, and the switch to the stock model.
//
// The "hello" model spells "hello world" for every piece of speech, whatever
// was said, so the text each recording gives is known beforehand.

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/GeneratedStock.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"
#include "VoiceControllerRig.h"

#include <QTest>

#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Runs reprocess() and hearPlainly() to their end and checks the answer and the record left
// behind. initTestCase() readies the model and two spoken recordings once; if a piece is missing,
// its reason in m_skip makes init() skip the tests. Each test then calls make() for a controller
// on the hello model, and those about a kept dictation call keep(), which stores one record under
// this id, before they process it. FakePolisher takes the real polisher's place where the polish
// matters, so its arguments can be read afterwards.
const QString recordID = QStringLiteral("0d2b9a54-8f61-4b7e-a7c3-5c1e2f3a4b5c");

// Answers every polish with the outcome it is given, noting each call.
class FakePolisher final : public Polisher {
public:
    // Holds copies, since the parameters of run() are gone with its coroutine by the time a test
    // looks at the call.
    struct Call {
        QString text;
        DictationMode mode;
        TextTarget::Context context;
        Waits waits;
        bool typed = true;
    };

    // Set by the test before processing: text and by for a polish that worked, only note for one
    // that gives a reason instead.
    Outcome answer;
    QList<Call> calls;

    std::optional<QString> label(const DictationMode&) const override { return QStringLiteral("Groq"); }
    void prepare(const DictationMode&) override {}
    // Awaits nothing, so it notes the call and answers in one go. The extras and the stop token
    // are ignored: a polish that is cancelled halfway can't be played with it.
    QCoro::Task<Outcome> run(QString text, DictationMode mode, TextTarget::Context context, Extras, Waits waits,
                             bool typed, std::stop_token) override
    {
        calls.append({text, mode, context, waits, typed});
        const Outcome outcome = answer;
        co_return outcome;
    }
};

// What the text rules make of the hello model's pieces, one per phrase.
QString helloText(int pieces)
{
    // Builds the expected text with the Dictation rules themselves instead of a fixed string, so a
    // change in capitals or punctuation there doesn't break the tests here. For one piece it adds
    // "hello world" once and trims what comes out.
    Dictation dictation({}, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
    for (int i = 0; i < pieces; ++i)
        dictation.add(QStringLiteral("hello world"));
    return dictation.text().trimmed();
}

} // namespace

class TestVoiceControllerReprocess : public QObject {
    Q_OBJECT

    QString m_skip;
    std::vector<float> m_speech;
    // Two phrases in one recording, to see that hearPlainly() gives a text for each of them.
    std::vector<float> m_twoPhrases;

    // A controller decoding with the hello model as the model in use.
    VoiceController& make(VoiceControllerRig& rig)
    {
        rig.realEngine = true;
        // The stock model is the hello model, not yet in its folder.
        rig.stockParts = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("hello"));
        VoiceController& controller = rig.make();
        // Takes the present snapshot and changes only the active folder, so the rest of what the
        // controller knows of its model stays as the rig made it.
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir = VoiceAssets::modelFolder(QStringLiteral("hello"));
        controller.setModelForTesting(snapshot);
        return controller;
    }

    // A dictation with the text and its recording, as a finished take leaves it.
    static void keep(VoiceController& controller, const std::vector<float>& samples, const QString& text,
                     const std::optional<QString>& appName = std::nullopt)
    {
        DictationHistory& history = controller.history();
        history.add({.id = recordID, .text = text, .app = QStringLiteral("org.kde.kate"), .appName = appName,
                     .created = 1'700'000'000'000});
        const auto saved = history.saveAudio(QList<float>(samples.begin(), samples.end()), recordID, true);
        QVERIFY(saved);
        // The file is written first, then its name, peaks and length go into the record. Without
        // this step reprocess() would find a record with no audio and answer noRecording.
        history.update(recordID, [&saved](DictationRecord& record) {
            record.audio = saved->file;
            record.peaks = saved->peaks;
            record.seconds = saved->seconds;
        });
    }

    // Runs the coroutine to its end and returns its answer: no value when the processing went
    // through, otherwise the sentence that says why not.
    static std::optional<QString> reprocess(VoiceController& controller, const VoiceController::ModelChoice& choice,
                                            bool polish, const std::optional<QString>& mode)
    {
        return runTask(controller.reprocess(recordID, choice, polish, mode));
    }

private Q_SLOTS:
    // A missing piece ends the setup with a plain return and its reason in m_skip, so the tests
    // are reported as skipped with that reason and not as failed.
    void initTestCase()
    {
        Edition::setCurrentForTesting(Edition::personal());
        if (!VoiceAssets::ensureModel(QStringLiteral("hello"), &m_skip))
            return;
        if (!realVAD(&m_skip))
            return;
        // realVAD() fills in the reason itself, while the host's lookup gives none, so it is
        // written here.
        if (!VoiceEngineHost::vadModel()) {
            m_skip = QStringLiteral("no silero_vad.onnx beside the test program");
            return;
        }
        const VoiceAssets::Speech one = VoiceAssets::speak({QStringLiteral("please write this down for me")}, 0, 0.3, 0.6);
        const VoiceAssets::Speech two = VoiceAssets::speak(
            {QStringLiteral("the first thing to say"), QStringLiteral("and then a second one")}, 1.5, 0.3, 0.6);
        if (!one.ok() || !two.ok()) {
            // The first recording's failure is the one reported when both failed.
            m_skip = one.ok() ? two.failure : one.failure;
            return;
        }
        m_speech = one.samples;
        m_twoPhrases = two.samples;
    }

    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void init()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
    }

    void whatStopsAProcessing_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("answer");
        // Whether the engine is asked to load. The first six rows have to stop before that, on the
        // record, the model's folder or the recording; only the last gets as far as a load.
        QTest::addColumn<bool>("loads");
        QTest::newRow("no record") << "none" << VoiceController::noRecording << false;
        QTest::newRow("no recording") << "no audio" << VoiceController::noRecording << false;
        QTest::newRow("no model in use") << "no model" << VoiceController::modelNotHere << false;
        // The recording and the model in use are both there; the processing stops only because the
        // original is asked for and isn't in its folder.
        QTest::newRow("no stock model") << "no stock" << VoiceController::modelNotHere << false;
        QTest::newRow("recording gone") << "gone" << VoiceController::unreadableRecording << false;
        QTest::newRow("damaged recording") << "damaged" << VoiceController::unreadableRecording << false;
        // The expected answer is the text of the exception set as loadError, passed on unchanged.
        QTest::newRow("the load fails") << "load" << "the model is damaged" << true;
    }

    void whatStopsAProcessing()
    {
        QFETCH(QString, row);
        QFETCH(QString, answer);
        QFETCH(bool, loads);
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        // Changed after make(), which had switched the real engine on: a load now ends in
        // loadError, and it still has to be counted in loadRequests.
        rig.realEngine = false;
        rig.loadError = std::make_exception_ptr(std::runtime_error("the model is damaged"));
        const QString unsaid = QStringLiteral("kept as it was");
        // Nothing is added, so the processing asks for an id the history doesn't have.
        if (row == u"none") {
        } else if (row == u"no audio") {
            controller.history().add({.id = recordID, .text = unsaid, .created = 1});
        } else {
            keep(controller, m_speech, unsaid);
        }
        // Takes back the folder that make() set once the recording is in place, so the model is
        // the only thing missing.
        if (row == u"no model") {
            VoiceModelUpdater::Snapshot snapshot = controller.model();
            snapshot.activeDir.reset();
            controller.setModelForTesting(snapshot);
        }
        // Stays empty for the two rows without a recording, which don't use it.
        const QString file = controller.history().record(recordID) && controller.history().record(recordID)->audio
                                 ? QDir(controller.history().audioDirectory()).filePath(*controller.history().record(recordID)->audio)
                                 : QString();
        if (row == u"gone")
            QVERIFY(QFile::remove(file));
        if (row == u"damaged") {
            QFile damaged(file);
            // ReadWrite keeps the contents; opening with WriteOnly alone would empty the file.
            QVERIFY(damaged.open(QIODevice::ReadWrite));
            // Overwrites 19 bytes from offset 40 on. The file is still there and still opens, so
            // the damage has to be noticed when its contents are read.
            damaged.seek(40);
            damaged.write("not what was sealed");
        }
        int changes = 0;
        // Hooked up after the preparations, so that only the processing is counted.
        controller.onHistoryChange = [&changes] { ++changes; };
        const auto before = controller.history().record(recordID);

        const VoiceController::ModelChoice choice =
            row == u"no stock" ? VoiceController::ModelChoice::original() : VoiceController::ModelChoice::current();
        QCOMPARE(reprocess(controller, choice, true, std::nullopt), std::optional<QString>(answer));
        QCOMPARE(rig.loadRequests, loads ? 1 : 0);
        // A processing that stops early leaves the record as it was, without even an error in it.
        // In the "none" row both sides are without a value.
        QCOMPARE(controller.history().record(recordID), before);
        QCOMPARE(changes, 0);
    }

    // A mode that exists is used whatever the polish switch says: "email" with polish off is still
    // "email", and its polisher is called. The switch decides only when the mode is missing or
    // gone: "gone" gives "smart" with polish on and "plain" with it off.
    void theModeOfAProcessing_data()
    {
        QTest::addColumn<std::optional<QString>>("modeID");
        QTest::addColumn<bool>("polish");
        QTest::addColumn<QString>("used");
        QTest::newRow("a given mode") << std::optional<QString>("email") << false << "email";
        QTest::newRow("a given mode, polish on") << std::optional<QString>("message") << true << "message";
        QTest::newRow("a mode that's gone, polish on") << std::optional<QString>("gone") << true << "smart";
        QTest::newRow("no mode, polish on") << std::optional<QString>() << true << "smart";
        QTest::newRow("no mode, polish off") << std::optional<QString>() << false << "plain";
        QTest::newRow("a mode that's gone, polish off") << std::optional<QString>("gone") << false << "plain";
    }

    void theModeOfAProcessing()
    {
        QFETCH(std::optional<QString>, modeID);
        QFETCH(bool, polish);
        QFETCH(QString, used);
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        auto polisher = std::make_shared<FakePolisher>();
        polisher->answer.text = QStringLiteral("Polished, as asked.");
        polisher->answer.by = QStringLiteral("Groq");
        controller.polisher = polisher;
        keep(controller, m_speech, QStringLiteral("what was typed"), QStringLiteral("Kate"));
        int changes = 0;
        controller.onHistoryChange = [&changes] { ++changes; };

        QCOMPARE(reprocess(controller, VoiceController::ModelChoice::current(), polish, modeID), std::nullopt);
        const DictationRecord record = *controller.history().record(recordID);
        // Plain is taken directly and not looked up; any other id comes from the mode store, with
        // smart in its place if the store doesn't have it.
        const DictationMode mode = used == u"plain" ? DictationMode::plain()
                                   : controller.modes().mode(used).value_or(DictationMode::smart());
        const QString heard = helloText(1);
        QCOMPARE(record.mode, std::optional<QString>(mode.name));
        // The third part of directory() is the model's name; reading it from the controller keeps
        // the expectation in step with how models are named.
        QCOMPARE(record.model, std::optional<QString>(std::get<2>(*controller.directory({}))));
        QCOMPARE(record.error, std::nullopt);
        // One notice for the whole processing, although text, mode and model may all have changed.
        QCOMPARE(changes, 1);
        if (used == u"plain") {
            // Plain doesn't reach the polisher at all, and since the text is what was heard, heard
            // stays unset.
            QVERIFY(polisher->calls.isEmpty());
            QCOMPARE(record.text, heard);
            QCOMPARE(record.heard, std::nullopt);
            QCOMPARE(record.polishedBy, std::nullopt);
            return;
        }
        QCOMPARE(polisher->calls.size(), 1);
        const FakePolisher::Call& call = polisher->calls.first();
        QCOMPARE(call.text, heard);
        QCOMPARE(call.mode.id, mode.id);
        // The context is made from the two app fields that keep() put in the record.
        QCOMPARE(call.context, TextTarget::Context::empty(QStringLiteral("Kate"), QStringLiteral("org.kde.kate")));
        QCOMPARE(call.waits.chat, 3.0);
        QCOMPARE(call.waits.localAnswer, 8.0);
        QCOMPARE(call.waits.localStart, 10.0);
        QCOMPARE(call.waits.deadline, 12.0);
        // The result goes into the record and isn't typed into an app, and the polisher is told
        // so.
        QVERIFY(!call.typed);
        QCOMPARE(record.text, QStringLiteral("Polished, as asked."));
        // The earlier "what was typed" is in neither field now: heard has the words of this run
        // and text has their polish.
        QCOMPARE(record.heard, std::optional<QString>(heard));
        QCOMPARE(record.polishedBy, std::optional<QString>("Groq"));
    }

    void aPolishThatOnlyExplainsKeepsTheWordsAsHeard()
    {
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        auto polisher = std::make_shared<FakePolisher>();
        polisher->answer.note = QStringLiteral("polishing is off");
        controller.polisher = polisher;
        keep(controller, m_speech, QString());

        QCOMPARE(reprocess(controller, {}, true, std::nullopt), std::nullopt);
        const DictationRecord record = *controller.history().record(recordID);
        QCOMPARE(record.text, helloText(1));
        QCOMPARE(record.heard, std::nullopt);
        QCOMPARE(record.polishedBy, std::nullopt);
        // The polisher's note goes in brackets after the mode's name, with "as heard" behind it,
        // so the record tells why a polishing mode left the words alone.
        QCOMPARE(record.mode, std::optional<QString>(DictationMode::smart().name + " (polishing is off, as heard)"));
    }

    void nothingHeard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a failed dictation") << QString();
        QTest::newRow("a dictation with text") << QStringLiteral("said before");
    }

    void nothingHeard()
    {
        QFETCH(QString, text);
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        // Two seconds of zeros at 16000 samples a second. The hello model would write something
        // for any speech, so only a recording without speech leaves nothing.
        keep(controller, std::vector<float>(32000, 0.0f), text);
        const DictationRecord before = *controller.history().record(recordID);
        int changes = 0;
        controller.onHistoryChange = [&changes] { ++changes; };

        QCOMPARE(reprocess(controller, {}, false, std::nullopt), std::optional<QString>(VoiceController::nothingCameOut));
        // Whole records are compared, so nothing else may change. A record with text stays exactly
        // as it was; only one with an empty text gets the error, which names the model.
        DictationRecord expected = before;
        if (text.isEmpty())
            expected.error = "Nothing came out of it with " + std::get<2>(*controller.directory({})) + ".";
        QCOMPARE(*controller.history().record(recordID), expected);
        // Told once in both rows, even where the record stays the same.
        QCOMPARE(changes, 1);
    }

    void hearingPlainlyGivesOneTextAPiece()
    {
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        // The user's words and the noise setting have no say.
        controller.setWords({VocabEntry{QStringLiteral("Zelkova")}});
        rig.defaults->set("dictation.reduceNoise", true);
        const QStringList texts =
            runTask(controller.hearPlainly(QList<float>(m_twoPhrases.begin(), m_twoPhrases.end())));
        // The model's own words, in lower case and one entry for each phrase: neither joined nor
        // given capitals by the text rules.
        QCOMPARE(texts, QStringList({QStringLiteral("hello world"), QStringLiteral("hello world")}));
        // Silence gives an empty list, not a list with an empty text.
        QCOMPARE(runTask(controller.hearPlainly(QList<float>(16000, 0.0f))), QStringList());
    }

    void hearingPlainlyWithoutAModelSaysSo()
    {
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir.reset();
        controller.setModelForTesting(snapshot);
        // runTask() lets the coroutine's exception through. With a model, the same silence gives
        // an empty list, so the missing model has to be reported before it matters whether
        // anything was said.
        try {
            (void)runTask(controller.hearPlainly(QList<float>(16000, 0.0f)));
            QFAIL("no model, and yet it heard");
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem.description(),
                     QStringLiteral("The file couldn't be read (your voice model isn't on this computer yet)."));
        }
    }

    void theStockModelSwitchReleasesTheEngine_data()
    {
        QTest::addColumn<bool>("useOriginal");
        QTest::newRow("changed") << true;
        QTest::newRow("unchanged") << false;
    }

    void theStockModelSwitchReleasesTheEngine()
    {
        QFETCH(bool, useOriginal);
        VoiceControllerRig rig;
        VoiceController& controller = make(rig);
        // Hearing silence is enough to get the engine loaded, which the release below needs as its
        // starting point.
        QCOMPARE(runTask(controller.hearPlainly(QList<float>(16000, 0.0f))), QStringList());
        // The host works on a queue of its own; asking isLoaded() before the queue is done could
        // give the state of a moment ago.
        controller.host().waitForQueue();
        QVERIFY(controller.host().isLoaded());
        const int preloads = controller.preloads();

        controller.setUseOriginal(useOriginal);
        controller.host().waitForQueue();
        // Holds for the "unchanged" row too: the engine is released even when the switch is set to
        // the value it had.
        QVERIFY(!controller.host().isLoaded());
        QCOMPARE(rig.defaults->boolValue("voice.useOriginal"), useOriginal);
        // The new preload comes 0.2 s after the switch: none at 0.19, and exactly one when the
        // last 0.01 is added.
        rig.clock.advance(0.19);
        QCOMPARE(controller.preloads(), preloads);
        rig.clock.advance(0.01);
        QCOMPARE(controller.preloads(), preloads + 1);
    }
};

QTEST_MAIN(TestVoiceControllerReprocess)
#include "TestVoiceControllerReprocess.moc"

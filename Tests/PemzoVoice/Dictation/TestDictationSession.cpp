// One dictation on the scripted input, a fake clock and the stand-in speech
// library; then with the real detector and the generated model, fed and
// through a private PulseAudio.

#include "PemzoVoice/Dictation/DictationSession.h"

#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"
#include "Support/FakeClock.h"
#include "Support/LogCapture.h"
#include "Support/SherpaSession.h"
#include "Support/SoundServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::FakeSherpaControl;
namespace VoiceAssets = pemzo::test::VoiceAssets;
using State = DictationSession::State;
using Kind = DictationSession::State::Kind;

// Lets whole lists of states be a test column, as finalState_data() uses them.
Q_DECLARE_METATYPE(DictationSession::State)

namespace pemzo {
// For QCOMPARE's messages.
char* toString(const DictationSession::State& state)
{
    // Indexed by the number of the kind, so the order here must be that of the enum. A kind added
    // there needs its name here, or the lookup runs past the end.
    static const char* const kinds[] = {"listening", "note", "finishing", "done", "failed"};
    return QTest::toString(QStringLiteral("%1(%2)").arg(QLatin1String(kinds[int(state.kind)]), state.text));
}
} // namespace pemzo

namespace {

constexpr qsizetype frameLength = 512;
// One frame lasts 0.032 s. The times in these tests fall on this grid: framesUntil(1.0) from zero
// gives 32 frames and leaves the clock at 1.024.
constexpr double frameSeconds = 512.0 / 16000;
const char* const voiceCategory = "app.pemzo.mac.voice";
const QString noSound = QStringLiteral(
    "The microphone gave no sound. Check the input in the sound settings, or pick another microphone.");

// Turns seconds into a sample index at 16 kHz, the unit of the detector's script: at(1.5) is
// 24000.
int64_t at(double seconds)
{
    return qRound64(seconds * 16000);
}

State listening()
{
    return {Kind::listening, {}};
}
State finishing()
{
    return {Kind::finishing, {}};
}
State done(const QString& text)
{
    return {Kind::done, text};
}
State failed(const QString& text)
{
    return {Kind::failed, text};
}

// A builder with no text before it, a word test that accepts everything and both options off. A
// scripted piece "w1" comes out as "w1", so the tests can compare exact texts.
Dictation plainBuilder()
{
    return Dictation({}, [](const QString&) { return true; }, false, false);
}

// The standard builder of typed text, as whole-recording transcription makes it.
Dictation standardBuilder()
{
    return Dictation({}, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
}

// Sends samples through the spool's own conversion and back. What is read from a spool can then be
// compared exactly, without a tolerance for the rounding of the stored form.
std::vector<float> stored(const std::vector<float>& samples)
{
    std::vector<float> out;
    for (const float sample : samples)
        out.push_back(RecordingSpool::fromStored(RecordingSpool::toStored(sample)));
    return out;
}

} // namespace

class TestDictationSession : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;
    QTemporaryDir m_dir;

    // One control serves all tests, so init() resets it before each; scripts and counters would
    // otherwise leak from one test or data row into the next.
    const FakeSherpaControl& control() const { return *m_libraries.control; }

    std::shared_ptr<VoiceActivityDetector> fakeDetector() const
    {
        return NoiseReduction::vad(QStringLiteral("/r/silero_vad.onnx"), m_libraries.fake);
    }

    // Fake and real engines differ only in the library and the model folder; every other setting
    // is the same, with no vocabulary entries.
    std::shared_ptr<const VoiceEngine> engine(const std::shared_ptr<const Sherpa>& sherpa, const QString& model)
    {
        return std::make_shared<VoiceEngine>(model, QList<VocabEntry>{}, false, 1, m_dir.filePath(QStringLiteral("work")),
                                             sherpa, [](const QString&) { return false; }, false, 4, std::nullopt);
    }
    std::shared_ptr<const VoiceEngine> fakeEngine() { return engine(m_libraries.fake, m_dir.filePath("model")); }

    // A dictation over the scripted input (16 kHz mono, the capture's voice
    // processing forced off so no watchdog steps in) or fed by hand, with
    // everything it posts.
    struct Take {
        // The one source of time for capture and session, as clock and as scheduler. Both keep
        // plain pointers to it, and the capture another to processes, so these two are declared
        // first and destroyed last.
        FakeClock clock;
        MemoryAudioProcesses processes;
        // Belongs to the capture; this is only a view for pushing frames. Null means that the take
        // is fed by hand, and frame() chooses its path by that.
        MemoryAudioInput* input = nullptr;
        std::shared_ptr<AudioCapture> capture;
        std::unique_ptr<DictationSession> session;
        QList<State> states;
        QStringList texts;
        QList<float> levels;
        // Frames handed over, whether or not the session kept them. recordedFrames() counts the
        // kept ones, and stopTail() needs both.
        qsizetype pushed = 0;

        Take(std::shared_ptr<VoiceActivityDetector> vad, bool withCapture, bool autoStop = false,
             std::unique_ptr<SpeechDenoiser> denoiser = {}, bool denoiseForModel = false, bool gain = false,
             VoiceSegmenter::Options options = VoiceSegmenter::Options::standard())
        {
            if (withCapture) {
                auto owned = std::make_unique<MemoryAudioInput>();
                // Taken before the input is moved into the services, when owned is left empty.
                input = owned.get();
                input->setSource({}, AudioFormat{16000, 1});
                AudioCapture::Services services;
                services.input = std::move(owned);
                services.processes = &processes;
                services.clock = &clock;
                services.watchScheduler = &clock;
                // With no warm time the input closes as soon as the take is over, which
                // finalState() checks without moving the clock further.
                services.warmSeconds = 0;
                capture = std::make_shared<AudioCapture>(std::move(services));
                capture->setForceVoiceProcessing(false);
            }
            session = std::make_unique<DictationSession>(std::move(vad), plainBuilder(), capture, autoStop,
                                                         std::move(denoiser), denoiseForModel, gain, options, &clock,
                                                         &clock);
            // The callbacks are in place before any test calls start(), so the first state can't
            // be missed.
            session->onState = [this](const State& state) { states.append(state); };
            session->onText = [this](const QString& text) { texts.append(text); };
            session->onLevel = [this](float level) { levels.append(level); };
        }

        // Lets the queue and then the main thread catch up.
        void settle()
        {
            // The order matters: the session's queue posts its results to the main thread, so the
            // events are processed only once the queue is empty. The other way round, the last
            // results would still be waiting.
            session->sync();
            QCoreApplication::processEvents();
        }

        // One frame of a constant value, from the input or fed, handled at
        // the clock's time; then the clock moves on by its length.
        void frame(float value = 0.01f)
        {
            const QList<float> samples(frameLength, value);
            if (input)
                input->push(samples, AudioFormat{16000, 1}, clock.monotonicSeconds());
            else
                session->feed(std::vector<float>(samples.begin(), samples.end()));
            ++pushed;
            // Without this wait the queue could handle the frame after the clock has moved on, and
            // the limits measured from it would shift from run to run.
            session->sync();
            clock.advance(frameSeconds);
        }

        // Frames until the time, or until recording has ended.
        void framesUntil(double time, float value = 0.01f)
        {
            // The small margin absorbs rounding in the summed frame lengths. 4.0 s is exactly 125
            // frames, and a sum that fell just short of it would otherwise add one more.
            while (clock.monotonicSeconds() < time - 1e-9 && !ended())
                frame(value);
            settle();
        }

        // Time without sound: the clock moves and whatever falls due runs, but no frame arrives.
        // The tail's time limit and the dead microphone are reached this way.
        void wait(double seconds)
        {
            clock.advance(seconds);
            settle();
        }

        // States reach the list through the main thread's events, so these are processed before
        // looking. Finishing already counts as ended, because recording is over then even if the
        // text is still to come.
        bool ended()
        {
            QCoreApplication::processEvents();
            return std::any_of(states.begin(), states.end(), [](const State& s) { return s.kind != Kind::listening && s.kind != Kind::note; });
        }

        int finals() const
        {
            return int(std::count_if(states.begin(), states.end(), [](const State& s) {
                return s.kind == Kind::done || s.kind == Kind::failed;
            }));
        }

        // Whole frames only; the division drops a partial one at the end.
        qsizetype recordedFrames() { return qsizetype(session->recording().samples.size()) / frameLength; }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        control().reset();
    }

    // stop() at T: the first frame at or after T + 0.25 s is handled in full
    // and ends recording; without frames it ends at T + 0.55 s.
    void stopTail_data()
    {
        QTest::addColumn<int>("framesAfterStop"); // -1: as long as they come
        QTest::addColumn<qsizetype>("recordedAfterStop");
        QTest::addColumn<double>("endsAfter"); // seconds after stop(); 0: with the frame
        // The clock stands on a frame time at stop(), so frames follow at 0, 32, 64 ms and so on.
        // The ninth, at 256 ms, is the first at or past 250 ms, hence 9.
        QTest::newRow("frames go on") << -1 << qsizetype(9) << 0.0;
        QTest::newRow("frames stop at once") << 0 << qsizetype(0) << 0.55;
        QTest::newRow("frames stop inside the tail") << 3 << qsizetype(3) << 0.55;
    }

    void stopTail()
    {
        QFETCH(int, framesAfterStop);
        QFETCH(qsizetype, recordedAfterStop);
        QFETCH(double, endsAfter);
        Take take(fakeDetector(), true);
        take.session->use(fakeEngine());
        take.session->start();
        take.framesUntil(1.0);
        // The input's resampler may hold a little back: frames are counted
        // as the session got them.
        const qsizetype before = take.recordedFrames();
        const qsizetype pushedBefore = take.pushed;
        take.session->stop();
        take.settle();
        const double stoppedAt = take.clock.monotonicSeconds();
        if (framesAfterStop < 0) {
            // The two seconds are only an upper bound; framesUntil() returns as soon as recording
            // has ended.
            take.framesUntil(stoppedAt + 2);
        } else {
            for (int i = 0; i < framesAfterStop; ++i)
                take.frame();
            // Measured from the stop, whatever the extra frames have used up: the clock stands at
            // 0.54 s, just before the limit, and the next wait takes it to 0.56 s, just past it.
            take.wait(stoppedAt + 0.54 - take.clock.monotonicSeconds());
            QVERIFY(!take.ended());
            take.wait(0.02);
        }
        QVERIFY(take.ended());
        // Only where a frame ends the take does the number pushed show when it ended. In the other
        // rows the two waits around 0.55 s have shown it.
        if (endsAfter == 0)
            QCOMPARE(take.pushed - pushedBefore, recordedAfterStop);
        // The tail is part of the recording, the frame that ended it too.
        QCOMPARE(take.recordedFrames(), before + recordedAfterStop);
        // After the end, another stop() and another frame must change neither the recording nor
        // the states.
        take.session->stop();
        take.frame();
        take.settle();
        QCOMPARE(take.recordedFrames(), before + recordedAfterStop);
        QCOMPARE(take.states, (QList<State>{listening(), finishing(), done({})}));
    }

    // A second stop() doesn't move the end of the tail.
    void secondStopDoesNothing()
    {
        Take take(fakeDetector(), true);
        take.session->use(fakeEngine());
        take.session->start();
        take.framesUntil(1.0);
        const qsizetype before = take.recordedFrames();
        take.session->stop();
        // Five frames, 0.16 s into the tail. If the second stop() started the tail again, nine
        // more would follow and 14 would be recorded instead of 9.
        take.framesUntil(take.clock.monotonicSeconds() + 0.15);
        take.session->stop();
        take.framesUntil(take.clock.monotonicSeconds() + 1);
        QCOMPARE(take.recordedFrames(), before + 9);
        QCOMPARE(take.finals(), 1);
    }

    // The input's thread hands frames over without waiting; every one is
    // handled, in order.
    void framesKeepTheirOrder()
    {
        Take take(fakeDetector(), true);
        take.session->start();
        take.settle();
        std::vector<float> sent;
        std::thread tap([&] {
            for (int i = 0; i < 400; ++i) {
                QList<float> samples(frameLength);
                // The values run from about 0.0001 to 0.1 and repeat every 900 samples, which is
                // no multiple of 512. Two frames are alike only when 225 apart, so a lost frame or
                // swapped neighbours show up.
                for (qsizetype j = 0; j < frameLength; ++j)
                    samples[j] = 0.001f * float((i * frameLength + j) % 900 + 1) / 9;
                sent.insert(sent.end(), samples.begin(), samples.end());
                take.input->push(samples, AudioFormat{16000, 1}, 0);
            }
        });
        // Only after the join are all frames handed over and sent free to read; sync() then waits
        // until the session has handled them.
        tap.join();
        take.session->sync();
        const std::vector<float> recorded = take.session->recording().samples;
        QCOMPARE(recorded.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i)
            QVERIFY2(std::abs(recorded[i] - sent[i]) < 1e-6f, qPrintable(QString::number(i)));
    }

    // Frames that stop for more than 10 s end the take as a stop would, with
    // the words said so far.
    void deadMicrophoneFinishesWithTheWords()
    {
        // The detector will report half a second of speech starting at 0.5 s. The frames of 0.3
        // pushed around that time match the scripted piece, whose text is "w1".
        control().scriptSegment(at(1.5), int32_t(at(0.5)), int32_t(at(0.5)));
        control().scriptPiece(0.3f, QStringLiteral("w1"));
        Take take(fakeDetector(), true);
        take.session->use(fakeEngine());
        take.session->start();
        take.framesUntil(0.5);
        take.framesUntil(1.0, 0.3f);
        take.framesUntil(2.0);
        QCOMPARE(take.texts, QStringList{QStringLiteral("w1")});
        pemzo::test::LogCapture log(QString::fromLatin1(voiceCategory));
        // The last frame was handled at 1.984 s and the clock stood at 2.016 s, so this wait
        // leaves a gap of 9.932 s, still under the limit. The next 2.1 s pass the limit and leave
        // room for the stop to complete.
        take.wait(9.9);
        QVERIFY(!take.ended());
        take.wait(2.1);
        QCOMPARE(take.states, (QList<State>{listening(), finishing(), done(QStringLiteral("w1"))}));
        QCOMPARE(log.matching(QStringLiteral("the microphone gave nothing for 10 s mid-dictation")).size(), 1);
    }

    // Fed sessions and the silence rules; speech is what the detector says.
    void automaticStop_data()
    {
        QTest::addColumn<bool>("autoStop");
        QTest::addColumn<double>("speechUntil"); // 0: none
        QTest::addColumn<double>("endsAfter"); // seconds after the start, or after the last speech
        QTest::newRow("nothing said") << true << 0.0 << 20.0;
        QTest::newRow("after the last speech") << true << 4.0 << 30.0;
        QTest::newRow("off runs to the limit") << false << 0.0 << 1800.0;
    }

    void automaticStop()
    {
        QFETCH(bool, autoStop);
        QFETCH(double, speechUntil);
        QFETCH(double, endsAfter);
        Take take(fakeDetector(), false, autoStop);
        QCOMPARE(take.session->autoStop(), autoStop);
        take.session->use(fakeEngine());
        take.session->start();
        if (speechUntil > 0) {
            control().setSpeechNow(true);
            take.framesUntil(speechUntil);
            control().setSpeechNow(false);
            // The limit runs from the last frame with speech, which lies one frame before the
            // clock. With speech until 4.0 s that is 3.968 s, so the end is due after 33.968 s.
            endsAfter += take.clock.monotonicSeconds() - frameSeconds;
        }
        // Large chunks past the first minute; the rule is checked per chunk.
        while (!take.ended() && take.clock.monotonicSeconds() < endsAfter + 1) {
            // Half-second chunks up to one second before the limit, then single frames to find the
            // end to within 32 ms. Reaching 1800 s takes about 3,600 chunks instead of 56,250
            // frames.
            if (take.clock.monotonicSeconds() < endsAfter - 1) {
                take.session->feed(std::vector<float>(size_t(16000 * 0.5), 0.01f));
                take.session->sync();
                take.clock.advance(0.5);
            } else {
                take.frame();
            }
        }
        QVERIFY(take.ended());
        // The frame that ended it came at the first frame time past the limit.
        const double lastFrameAt = take.clock.monotonicSeconds() - frameSeconds;
        QVERIFY2(lastFrameAt > endsAfter && lastFrameAt <= endsAfter + frameSeconds + 1e-6,
                 qPrintable(QString::number(lastFrameAt)));
        QCOMPARE(take.states, (QList<State>{listening(), finishing(), done({})}));
    }

    // Exactly one final state, whatever comes after it.
    void finalState_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<State>>("states");
        const QString busy = QStringLiteral("The microphone couldn't start: it's busy or unavailable (the device is busy). If "
                                            "another app is using it on its own, close that app, or pick another input in the "
                                            "sound settings.");
        // Cancelling skips finishing and gives empty text, although speech has been recorded by
        // then.
        QTest::newRow("cancel") << "cancel" << QList<State>{listening(), done({})};
        QTest::newRow("engine 5 s after stop") << "late engine"
                                               << QList<State>{listening(), finishing(), done(QStringLiteral("w1"))};
        QTest::newRow("engine failed while recording")
            << "model failed" << QList<State>{listening(), finishing(), failed(QStringLiteral("The model didn't load."))};
        // There is no listening state in this row or the next: it is posted once sound arrives,
        // not by start().
        QTest::newRow("no sound") << "no sound" << QList<State>{failed(noSound)};
        QTest::newRow("microphone won't start") << "won't start" << QList<State>{failed(busy)};
        QTest::newRow("failed by the owner") << "fail" << QList<State>{listening(), failed(QStringLiteral("Stopped."))};
    }

    void finalState()
    {
        QFETCH(QString, script);
        QFETCH(QList<State>, states);
        control().scriptSegment(at(1.5), int32_t(at(0.5)), int32_t(at(0.5)));
        control().scriptPiece(0.3f, QStringLiteral("w1"));
        Take take(fakeDetector(), true);
        // Set before start() and far more than one, so that further attempts to open the input
        // fail as well.
        if (script == "won't start")
            take.input->failNextOpens(100);
        // No engine is given yet. The session records without one and keeps the speech until
        // use(), which the "late engine" row depends on.
        take.session->start();
        take.settle();
        if (script == "no sound") {
            take.wait(9.9);
            QVERIFY(take.states.isEmpty());
            take.wait(0.2);
        } else if (script != "won't start") {
            take.framesUntil(0.5);
            // A failed model doesn't cut the recording short: frames go on, and the failure is
            // posted only after the stop, behind finishing.
            if (script == "model failed")
                take.session->modelFailed(QStringLiteral("The model didn't load."));
            take.framesUntil(1.0, 0.3f);
            take.framesUntil(2.0);
            if (script == "cancel") {
                take.session->cancel();
            } else if (script == "fail") {
                take.session->fail(QStringLiteral("Stopped."));
            } else {
                take.session->stop();
                take.framesUntil(3.0);
                QCOMPARE(take.states.value(1), finishing());
                // Five seconds without an engine must not end the take by themselves; the row
                // expects "w1" and not a failure.
                take.wait(5);
            }
        }
        take.settle();
        // Nothing that comes later posts a second final state.
        take.session->use(fakeEngine());
        take.session->stop();
        take.session->cancel();
        take.session->modelFailed(QStringLiteral("later"));
        take.settle();
        QCOMPARE(take.states, states);
        if (take.input)
            QVERIFY(!take.input->isOpen());
    }

    // The builder is replaced while it holds no text, never after.
    void setDictationOnlyBeforeWords()
    {
        control().scriptSegment(at(1.5), int32_t(at(0.5)), int32_t(at(0.5)));
        control().scriptPiece(0.3f, QStringLiteral("w1"));
        int made = 0;
        // Counts how often the session really asks for a builder. The second setDictation() comes
        // when there is text, so the count must stay at 1.
        const auto shout = [&made] {
            ++made;
            return Dictation(QStringLiteral("Hi."), [](const QString&) { return false; }, true, false);
        };
        Take take(fakeDetector(), false);
        take.session->use(fakeEngine());
        take.session->start();
        take.session->setDictation(shout);
        take.framesUntil(0.5);
        take.framesUntil(1.0, 0.3f);
        take.framesUntil(2.0);
        const QString built = take.texts.value(0);
        QVERIFY(!built.isEmpty());
        take.session->setDictation(shout);
        take.session->stop();
        take.settle();
        QCOMPARE(made, 1);
        // Joined to "Hi." by the space the builder put first.
        QCOMPARE(take.states.last(), done(built));
        // The builder given before the words made them.
        QCOMPARE(built, Dictation(QStringLiteral("Hi."), [](const QString&) { return false; }, true, false).preview("w1"));
    }

    // The spool takes the samples as they came, before the gain lifts them.
    void spoolGetsRawSamples()
    {
        const QString path = m_dir.filePath(QStringLiteral("Recording/take.spool"));
        const ClipCrypto crypto(ClipCrypto::randomKey());
        Take take(fakeDetector(), true, false, {}, false, true);
        int asked = 0;
        // Set before start(), since the session asks for its spool during the take. asked shows
        // that it does so just once.
        take.session->makeSpool = [&] {
            ++asked;
            return std::shared_ptr<RecordingSpool>(RecordingSpool::open(path, QStringLiteral("take"), crypto));
        };
        take.session->use(fakeEngine());
        take.session->start();
        take.framesUntil(3.0, 0.002f);
        // The detector heard the gained frames.
        QVERIFY(control().lastVadFrame().front() > 0.0021f);
        // Taken while recording goes on, and the first piece is already written. Taking it doesn't
        // detach it: samples still arrive until the stop, and a later takeSpool() returns the same
        // spool.
        const std::shared_ptr<RecordingSpool> spool = take.session->takeSpool();
        QVERIFY(spool);
        QCOMPARE(spool->pieces(), 1);
        take.session->stop();
        take.framesUntil(4.0, 0.002f);
        QCOMPARE(asked, 1);
        QVERIFY(!spool->isOpen());
        const std::optional<std::vector<float>> read = RecordingSpool::read(path, QStringLiteral("take"), crypto);
        QVERIFY(read);
        // Both sides are raw: recording() also keeps the samples from before the gain.
        QVERIFY(*read == stored(take.session->recording().samples));
        QCOMPARE(take.session->takeSpool(), spool);
    }

    // Gained and denoised audio meet in blocks of 512 whatever the chunks;
    // the last block is filled with zeros. The stand-in denoiser halves.
    void pairing_data()
    {
        QTest::addColumn<bool>("cleanAll");
        QTest::addColumn<bool>("cleanWhenNoisy");
        QTest::addColumn<float>("heard");   // what the detector got
        QTest::addColumn<QString>("text"); // the piece is cut from the raw (0.4) or the denoised (0.2) audio
        QTest::newRow("denoised is heard") << false << false << 0.2f << "loud";
        QTest::newRow("denoised replaces the audio") << true << false << 0.2f << "soft";
        QTest::newRow("denoised kept beside") << false << true << 0.4f << "loud";
    }

    void pairing()
    {
        QFETCH(bool, cleanAll);
        QFETCH(bool, cleanWhenNoisy);
        QFETCH(float, heard);
        QFETCH(QString, text);
        // A single segment over all 2,100 samples. The two pieces differ only in level, so the
        // resulting text tells which audio the session cut it from.
        control().scriptSegment(-1, 0, 2100);
        control().scriptPiece(0.4f, QStringLiteral("loud"));
        control().scriptPiece(0.2f, QStringLiteral("soft"));
        VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        // Asking for clean audio below a gap makes the session keep the denoised samples beside
        // the raw ones. The detector then hears the raw level, 0.4, instead of 0.2.
        if (cleanWhenNoisy)
            options.cleanBelowGap = 10;
        auto denoiser = std::make_unique<SpeechDenoiser>(SpeechDenoiser::Model::gtcrnModel(QStringLiteral("/m/gtcrn.onnx")),
                                                         m_libraries.fake, 1);
        Take take(fakeDetector(), false, false, std::move(denoiser), cleanAll, false, options);
        take.session->use(fakeEngine());
        take.session->start();
        // 2,100 samples: four whole blocks and 52 samples over.
        for (int i = 0; i < 7; ++i)
            take.session->feed(std::vector<float>(300, 0.4f));
        take.settle();
        // Whole blocks go to the detector as they fill; the 52 samples left over wait for the
        // stop. It then sends them as a fifth block, and 5 times 512 makes the 2,560 samples
        // counted.
        QCOMPARE(control().count("vadAccept"), 4);
        take.session->stop();
        take.settle();
        QCOMPARE(control().count("vadAccept"), 5);
        QCOMPARE(control().count("vadAcceptedSamples"), 2560);
        std::vector<float> last(512, 0.0f);
        // 52 samples at the level heard, then 460 zeros. The filling is for the detector only; the
        // recording keeps its 2,100 samples.
        std::fill(last.begin(), last.begin() + 52, heard);
        QVERIFY(control().lastVadFrame() == last);
        QCOMPARE(take.states.last(), done(text));
        QCOMPARE(take.session->recording().samples.size(), size_t(2100));
    }

    // With the real detector and the generated model, the live text is the
    // whole recording's.
    void liveTextIsTheWholeRecordingsText()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        // Missing libraries skip the test, but a missing model fails it, so a broken fixture can't
        // pass unnoticed.
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        VoiceAssets::Speech speech =
            VoiceAssets::speak({"we go home and then we rest by the river", "seven green apples fell from the old tree",
                                "please send the letter to the office tomorrow"},
                               2.0, 0.5, 1.0);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        // Cut to whole frames, so that the feeding loop never reads past the end and both ways of
        // transcribing get the same samples.
        speech.samples.resize(speech.samples.size() / frameLength * frameLength);
        // Each run gets a detector of its own, because a detector carries state from the audio it
        // has heard.
        const auto vad = [&real] { return NoiseReduction::vad(VoiceAssets::sileroModel(), real); };
        const std::shared_ptr<const VoiceEngine> model = engine(real, VoiceAssets::modelFolder());
        const VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        const OfflineTranscriber::Result whole =
            OfflineTranscriber::transcribe(*model, vad(), speech.samples, true, {}, options, true, nullptr);
        QVERIFY(!whole.text.isEmpty());

        FakeClock clock;
        DictationSession session(vad(), standardBuilder(), nullptr, false, nullptr, false, true, options, &clock, &clock);
        QList<State> states;
        session.onState = [&](const State& state) { states.append(state); };
        session.start();
        session.use(model);
        // Fed as fast as the loop runs, with the clock standing still. That is enough here:
        // without a capture there is no tail to wait for, and stop() ends the take directly.
        for (size_t from = 0; from < speech.samples.size(); from += frameLength)
            session.feed(std::vector<float>(speech.samples.begin() + ptrdiff_t(from),
                                            speech.samples.begin() + ptrdiff_t(from + frameLength)));
        session.stop();
        session.sync();
        // The real model works in real time, hence the long limit. Exactly three states are
        // expected, so a note or a second final state would fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 120000);
        QCOMPARE(states, (QList<State>{listening(), finishing(), done(whole.text)}));
    }

    // Speech played into a private PulseAudio becomes text, and the spool
    // holds the take.
    void onSoundServer_speechBecomesText()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        const auto server = pemzo::test::SoundServer::start(&failure);
        if (!server)
            QSKIP(qPrintable(failure));
        // Has to come before the capture is made, as its services name no input and it opens the
        // one of this process.
        server->useInThisProcess();
        const QString wav = m_dir.filePath(QStringLiteral("speech.wav"));
        if (!pemzo::test::SoundServer::speak(QStringLiteral("we go home and then we rest by the river"), wav, &failure))
            QSKIP(qPrintable(failure));

        ProblemLog problems(50);
        AudioCapture::Services services;
        services.problems = &problems;
        services.warmSeconds = 0;
        const auto capture = std::make_shared<AudioCapture>(std::move(services));
        const QString path = m_dir.filePath(QStringLiteral("Recording/live.spool"));
        const ClipCrypto crypto(ClipCrypto::randomKey());
        DictationSession session(NoiseReduction::vad(VoiceAssets::sileroModel(), real), standardBuilder(), capture,
                                 false, nullptr, false, true, VoiceSegmenter::Options::standard());
        QList<State> states;
        session.onState = [&](const State& state) { states.append(state); };
        session.makeSpool = [&] {
            return std::shared_ptr<RecordingSpool>(RecordingSpool::open(path, QStringLiteral("live"), crypto));
        };
        session.use(engine(real, VoiceAssets::modelFolder()));
        session.start();
        // Playing starts only when the capture records; otherwise the first words would be lost.
        QTRY_VERIFY_WITH_TIMEOUT(capture->isRecording(), 10000);
        {
            const pemzo::test::SoundServer::Child player = server->play(wav);
            QVERIFY(player->waitForFinished(30000));
        }
        // The player ends before its last sound has passed through the server and the capture.
        // Stopping at once could cut off the end of the sentence.
        QTest::qWait(500);
        session.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && (states.last().kind == Kind::done || states.last().kind == Kind::failed), 30000);
        // Notes of the watchdog may come between, on a loaded machine.
        states.removeIf([](const State& state) { return state.kind == Kind::note; });
        QCOMPARE(states.size(), 3);
        QCOMPARE(states.first(), listening());
        QCOMPARE(states.value(1), finishing());
        QCOMPARE(states.last().kind, Kind::done);
        // The recognised words may vary with playback and timing, so only their presence is
        // checked; the exact text is compared in liveTextIsTheWholeRecordingsText().
        QVERIFY2(!states.last().text.isEmpty(), "the speech gave no text");
        const DictationSession::Recording recording = session.recording();
        QVERIFY(recording.speech);
        const std::optional<std::vector<float>> read = RecordingSpool::read(path, QStringLiteral("live"), crypto);
        QVERIFY(read);
        QVERIFY(*read == stored(recording.samples));
    }
};

// Runs on QCoreApplication, so no display is needed, yet there is an event loop to deliver the
// session's states.
QTEST_GUILESS_MAIN(TestDictationSession)
#include "TestDictationSession.moc"

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/DecoderPool.h"

#include "Support/SherpaSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace pemzo;
using namespace std::chrono_literals;
using pemzo::test::FakeSherpaControl;
namespace VoiceAssets = pemzo::test::VoiceAssets;
using OfflineTranscriber::Result;
using OfflineTranscriber::Segment;

namespace {

constexpr int64_t block = 512;

// Turns seconds into a sample index at 16,000 samples a second. It rounds instead of truncating,
// so a time such as 2.3 that has no exact binary form still gives 36,800 and not one less.
int64_t at(double seconds)
{
    return qRound64(seconds * 16000);
}

// The engines the factories of one test made, and where: a worker has
// ended once its engine is gone (or its factory failed).
struct Workers {
    // Raised when the factories are handed out, before a thread can run one, so the two counts
    // below can't catch up with it too early.
    std::atomic<int> made{0};
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    // Guards the two lists, which several workers append to; the counters are atomic and do
    // without it.
    QMutex lock;
    QStringList threads;
    // Kept for comparing addresses only. The threads may have ended by the time a test looks, so
    // the pointers must not be followed.
    QList<QThread*> threadObjects;

    // Call this only once allEnded() holds, or a late worker would add its start or end to the
    // counts of the next test.
    void reset()
    {
        made = started = ended = 0;
        QMutexLocker locker(&lock);
        threads.clear();
        threadObjects.clear();
    }

    // True as well when no factories were made (0, 0, 0), so tests without workers pass the wait
    // in cleanup() at once. A factory that is made but not called keeps this false.
    bool allEnded() const { return started == made && ended == made; }
};

// Hands out a recording in chunks.
struct Chunks {
    // A copy of the recording, so one set of words can feed several runs, each from its own start.
    std::vector<float> samples;
    size_t size = 4000;
    // The read position in samples. Tests pass the object through std::ref, so they can read this
    // and the call count after the run; a plain std::function would advance its own copy.
    size_t at = 0;
    int calls = 0;

    std::optional<std::vector<float>> operator()()
    {
        ++calls;
        // Asking again after the end is harmless: the position stays put and the answer is again
        // the empty optional that marks the end.
        if (at >= samples.size())
            return std::nullopt;
        // The last chunk is whatever is left: 128,100 samples in chunks of 4,000 give 32 full ones
        // and one of 100, and the 34th call ends the stream.
        const size_t n = std::min(size, samples.size() - at);
        std::vector<float> chunk(samples.begin() + ptrdiff_t(at), samples.begin() + ptrdiff_t(at + n));
        at += n;
        return chunk;
    }
};

// Eight seconds (and 100 samples, so the last frame is a partial one) of a
// quiet room with three words the stand-in recognizer tells apart by their
// loudness: 0.2 at 1 s, 0.4 at 4 s and 0.6 at 6 s, each with its segment.
struct Words {
    std::vector<float> samples;

    Words()
    {
        // Eight seconds are 128,000 samples, exactly 250 frames of 512, so without the extra 100
        // there would be no partial frame.
        samples.assign(size_t(at(8)) + 100, 0.0001f);
        const auto word = [this](double from, double seconds, float level) {
            std::fill(samples.begin() + at(from), samples.begin() + at(from + seconds), level);
        };
        word(1, 1, 0.2f);
        word(4, 1, 0.4f);
        word(6, 0.5, 0.6f);
    }

    // Has to be called before the run it is meant for, and again after each reset of the control.
    static void script(const FakeSherpaControl& control)
    {
        // The three numbers are the moment the segment is reported, its start and its length. Each
        // is reported 0.3 s after it ends: 1 + 1 + 0.3 = 2.3 here, then 5.3 and 6.8.
        control.scriptSegment(at(2.3), int32_t(at(1)), int32_t(at(1)));
        control.scriptSegment(at(5.3), int32_t(at(4)), int32_t(at(1)));
        control.scriptSegment(at(6.8), int32_t(at(6)), int32_t(at(0.5)));
        // The level has to match the one the word was filled with, since loudness is all that
        // links a piece to its text.
        control.scriptPiece(0.2f, QStringLiteral("um so we go home"));
        control.scriptPiece(0.4f, QStringLiteral("and then we rest"));
        // The third word decodes to nothing.
    }

    // The first piece runs from the start (its segment is less than a second
    // in) to 0.3 s after its segment; the second from a second before its
    // segment; the third leaves no segment.
    static QList<Segment> segments()
    {
        return {{0.0, 2.3, QStringLiteral("um so we go home")}, {3.0, 5.3, QStringLiteral("and then we rest")}};
    }
};

} // namespace

// QTest runs each slot once per row of its _data companion, with init() and cleanup() around every
// row, while the libraries, the folder and the counters are shared by the whole run. A row must
// therefore leave no worker behind.
class TestOfflineTranscriber : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;
    QTemporaryDir m_dir;
    Workers m_workers;

    const FakeSherpaControl& control() const { return *m_libraries.control; }

    std::shared_ptr<VoiceActivityDetector> detector() const
    {
        return NoiseReduction::vad(QStringLiteral("/r/silero_vad.onnx"), m_libraries.fake);
    }

    // The engines share one work folder, whose runtime settings are written
    // (and synced to disk) only once.
    std::shared_ptr<const VoiceEngine> engine(const std::shared_ptr<const Sherpa>& sherpa, const QString& model)
    {
        const QString work = m_dir.filePath(QStringLiteral("work"));
        return std::make_shared<VoiceEngine>(model, QList<VocabEntry>{}, false, 1, work, sherpa,
                                             [](const QString&) { return false; }, false, 4, std::nullopt);
    }

    // Builds a new engine on each call, so each worker has its own, and letting go of the returned
    // pointer ends that engine.
    std::shared_ptr<const VoiceEngine> fakeEngine() { return engine(m_libraries.fake, m_dir.filePath("model")); }

    // Factories that note the thread each runs on and when its engine goes;
    // with `failures`, each throws its text instead, the later ones after a wait.
    QList<OfflineTranscriber::EngineFactory> factories(int count, const QStringList& failures = {})
    {
        QList<OfflineTranscriber::EngineFactory> out;
        // Counted for the whole batch up front. If each factory counted itself, allEnded() could
        // hold while some had yet to start.
        m_workers.made += count;
        for (int i = 0; i < count; ++i) {
            // value() gives an empty string past the end of the list, so a list shorter than the
            // count leaves the remaining factories working.
            const QString failure = failures.value(i);
            out.append([this, i, failure]() -> std::shared_ptr<const VoiceEngine> {
                ++m_workers.started;
                {
                    QMutexLocker locker(&m_workers.lock);
                    m_workers.threads.append(QThread::currentThread()->objectName());
                    m_workers.threadObjects.append(QThread::currentThread());
                }
                if (!failure.isEmpty()) {
                    // Factory 0 throws at once and factory 1 after 100 ms, which makes the order
                    // of failures predictable.
                    std::this_thread::sleep_for(i * 100ms);
                    // Counted before the throw, as there is no engine here whose deleter could do
                    // it later.
                    ++m_workers.ended;
                    throw std::runtime_error(failure.toStdString());
                }
                std::shared_ptr<const VoiceEngine> made = fakeEngine();
                // Wraps the engine in a second shared pointer whose deleter holds the real owner.
                // When the last user lets go, the deleter destroys the engine first and counts
                // afterwards, so a count that has caught up means the engine is really gone. The
                // lambda is mutable because it resets its own captured copy.
                return std::shared_ptr<const VoiceEngine>(made.get(), [this, made](const VoiceEngine*) mutable {
                    made.reset();
                    ++m_workers.ended;
                });
            });
        }
        return out;
    }

    // The reference result for the stream forms: standard options, no gain and no denoiser.
    Result wholeRecording(const std::vector<float>& samples, bool cleanUp = false)
    {
        // The temporary pointer from fakeEngine() lives until the end of the full expression, so
        // the engine reference stays valid for the whole call.
        return OfflineTranscriber::transcribe(*fakeEngine(), detector(), samples, cleanUp, {},
                                              VoiceSegmenter::Options::standard(), false, nullptr);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
        // The text builder's lower-case words come from this list, not the machine's.
        const QString words = m_dir.filePath(QStringLiteral("words"));
        QFile file(words);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("and\ngo\nhome\nrest\nso\nthen\nwe\n");
        // Closing flushes the buffered words to disk before the path is handed over for reading.
        file.close();
        WordLists::setPathForTesting(words);
    }

    void init()
    {
        control().reset();
    }

    void cleanup()
    {
        control().reset();
        // Workers may still be finishing when a test returns. Waiting here, before the counters
        // are zeroed, keeps their ends out of the next test's counts.
        QTRY_VERIFY(m_workers.allEnded());
        m_workers.reset();
    }

    // 1,000 samples: a whole frame and a partial one of 488, filled with
    // zeros, except in the denoised path, which leaves the partial frame out.
    void lastFrame_data()
    {
        QTest::addColumn<bool>("denoiser");
        QTest::addColumn<bool>("cleanBelowGap");
        QTest::addColumn<bool>("gain");
        // Samples the detector should receive: 1,024 is two frames, the second padded, and 512 is
        // the first frame alone.
        QTest::addColumn<int64_t>("fed");
        QTest::addColumn<QString>("denoised");

        QTest::newRow("plain") << false << false << false << int64_t(1024) << QString();
        QTest::newRow("denoised") << true << true << false << int64_t(512) << QStringLiteral("1000,flush");
        QTest::newRow("a denoiser the options don't ask for is not used")
            << true << false << false << int64_t(1024) << QString();
        QTest::newRow("with gain the detector hears the gained samples")
            << false << false << true << int64_t(1024) << QString();
    }

    void lastFrame()
    {
        QFETCH(bool, denoiser);
        QFETCH(bool, cleanBelowGap);
        QFETCH(bool, gain);
        QFETCH(int64_t, fed);
        QFETCH(QString, denoised);

        std::vector<float> samples(1000);
        // Each sample has its own value, from 0.00001 up to 0.01, so a shifted or repeated frame
        // can't pass for the right one.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i + 1) * 1e-5f;
        VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        if (cleanBelowGap)
            options.cleanBelowGap = 10;
        std::optional<SpeechDenoiser> cleaner;
        if (denoiser)
            cleaner.emplace(NoiseReduction::denoiser(QStringLiteral("/r/gtcrn_simple.onnx")), m_libraries.fake, 1);

        const Result result = OfflineTranscriber::transcribe(*fakeEngine(), detector(), samples, false, {}, options,
                                                             gain, cleaner ? &*cleaner : nullptr);
        // 1000 / 16000 = 0.0625: the length covers every sample given, even when the detector was
        // fed only 512 of them.
        QCOMPARE(result, (Result{QString(), {}, 0.0625}));
        QCOMPARE(control().count("vadAcceptedSamples"), fed);
        QCOMPARE(control().denoiseChunks(), denoised);

        // The expected samples come from the same gain code, so this checks that the detector
        // hears its output, not that the gain itself is right.
        const std::vector<float> input = gain ? InputGain::run(samples, 512, InputGain::Settings::standard) : samples;
        // With two frames fed, the last one starts at sample 512: 488 samples remain and the
        // resize adds 24 zeros. With one frame fed, the copy starts at 0 and the resize cuts 1,000
        // samples down to the first 512.
        std::vector<float> expected(input.begin() + (fed == 1024 ? 512 : 0), input.end());
        expected.resize(512, 0.0f);
        QVERIFY(control().lastVadFrame() == expected);
    }

    void resultText_data()
    {
        QTest::addColumn<bool>("cleanUp");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain: the segments joined by spaces") << false
                                                              << QStringLiteral("um so we go home and then we rest");
        QTest::newRow("cleaned up: the rule-built text") << true << QStringLiteral("So we go home and then we rest");
    }

    void resultText()
    {
        QFETCH(bool, cleanUp);
        QFETCH(QString, text);

        Words::script(control());
        const Words words;
        const Result result = wholeRecording(words.samples, cleanUp);
        // The segments are the same in both rows and keep their "um"; cleaning up changes the
        // joined text alone.
        QCOMPARE(result.segments, Words::segments());
        QCOMPARE(result.text, text);
        QCOMPARE(result.seconds, double(words.samples.size()) / 16000);
        // All three pieces were decoded; the third left nothing.
        QCOMPARE(control().count("decodeStream"), 3);
    }

    // Every stream form cuts and decodes like the whole-recording form,
    // whatever the chunks, and a pool names its threads.
    void streamsMatchTheWholeRecording_data()
    {
        QTest::addColumn<qsizetype>("chunk");
        QTest::addColumn<int>("workers"); // -1: the one-engine form
        // Nine seconds are 144,000 samples, more than the 128,100 of the recording, so a single
        // chunk carries all of it.
        const qsizetype all = at(9);
        QTest::newRow("one engine, 4,000-sample chunks") << qsizetype(4000) << -1;
        QTest::newRow("one engine, chunks shorter than a frame") << qsizetype(300) << -1;
        QTest::newRow("one engine, one chunk") << all << -1;
        QTest::newRow("one factory: decoded on the calling thread") << qsizetype(4000) << 1;
        QTest::newRow("two workers, chunks shorter than a frame") << qsizetype(300) << 2;
        QTest::newRow("three workers, one chunk") << all << 3;
    }

    void streamsMatchTheWholeRecording()
    {
        QFETCH(qsizetype, chunk);
        QFETCH(int, workers);

        const Words words;
        Words::script(control());
        const Result whole = wholeRecording(words.samples, true);
        QCOMPARE(whole.segments, Words::segments());

        // The control is emptied and scripted again so the second run starts from the same state
        // as the first.
        control().reset();
        Words::script(control());
        Chunks next{words.samples, size_t(chunk)};
        QList<double> progress;
        const Result streamed = workers < 0
            ? OfflineTranscriber::transcribe(*fakeEngine(), detector(), true, {}, VoiceSegmenter::Options::standard(),
                                             std::ref(next), [&](double s) { progress.append(s); })
            : OfflineTranscriber::transcribe(factories(workers), detector(), true, {},
                                             VoiceSegmenter::Options::standard(), std::ref(next),
                                             [&](double s) { progress.append(s); }, [] { return false; });
        QCOMPARE(streamed, whole);
        // A worker may start after the pool is stopped; it still makes its engine, then ends.
        QTRY_VERIFY(m_workers.allEnded());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), whole.seconds);
        // Checked for one engine only. With workers, progress can drop back to the start of a
        // piece that is still being decoded, as the next test expects.
        if (workers < 0)
            QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        if (workers == 1)
            QCOMPARE(m_workers.threadObjects, QList<QThread*>{QThread::currentThread()});
        if (workers > 1) {
            QStringList expected;
            for (int i = 0; i < workers; ++i)
                expected.append(QStringLiteral("app.pemzo.mac.transcribe.%1").arg(i));
            // Workers start in no fixed order, so the names are sorted first. Text order equals
            // number order below ten workers; with eleven, ".10" would come before ".2". All
            // workers have ended by now, so the list is read without its lock.
            m_workers.threads.sort();
            QCOMPARE(m_workers.threads, expected);
        }
    }

    // Piece 0 is held until piece 1 is decoded: the texts still come in
    // spoken order, and progress stays at piece 0's start until it is in.
    void workersHandOverInSpokenOrder()
    {
        // Needs two workers: one sits on the held piece while the other decodes the second.
        const Words words;
        Words::script(control());
        control().holdPiece(0.2f, true);
        Chunks chunks{words.samples};
        bool released = false;
        QList<double> progress;
        qsizetype releasedAt = -1;
        const auto next = [&]() -> std::optional<std::vector<float>> {
            if (std::optional<std::vector<float>> chunk = chunks())
                return chunk;
            if (!released) {
                // Silence goes on until the second piece is decoded, then the first may finish.
                if (control().decodedPieces(0.4f) == 0) {
                    QThread::msleep(5);
                    return std::vector<float>(4000, 0.0001f);
                }
                released = true;
                // Noted before the hold is lifted, so every report up to this index was made while
                // piece 0 was still out.
                releasedAt = progress.size();
                control().holdPiece(0.2f, false);
            }
            return std::nullopt;
        };
        const Result result = OfflineTranscriber::transcribe(
            factories(2), detector(), false, {}, VoiceSegmenter::Options::standard(), next,
            [&](double s) { progress.append(s); }, [] { return false; });

        QCOMPARE(result.segments, Words::segments());
        QCOMPARE(result.text, QStringLiteral("um so we go home and then we rest"));
        // From the chunk that cut piece 0 (at 2.3 s) until the extra silence ended.
        const qsizetype handed = std::find(progress.begin(), progress.end(), 0.0) - progress.begin();
        QVERIFY(handed < releasedAt);
        // Guards against a loop that checks next to nothing. The cut at sample 36,800 falls in the
        // tenth of 33 chunks, so with one report per chunk about 24 lie in this range.
        QVERIFY2(releasedAt - handed > 10, qPrintable(QString::number(releasedAt - handed)));
        for (qsizetype i = handed; i < releasedAt; ++i)
            QCOMPARE(progress[i], 0.0);
        // Compared with the result's own length and not 8 s, because the extra silence makes the
        // stream longer by an amount that depends on timing.
        QCOMPARE(progress.last(), result.seconds);
    }

    void cancelEndsEverything_data()
    {
        QTest::addColumn<bool>("whileWaiting");
        QTest::newRow("while waiting for a held piece") << true;
        QTest::newRow("while reading") << false;
    }

    void cancelEndsEverything()
    {
        QFETCH(bool, whileWaiting);

        const Words words;
        Words::script(control());
        std::atomic<bool> cancelled{false};
        // Set by the canceller before it lifts the holds, so finding it still false after the call
        // proves the cancel alone ended the wait.
        std::atomic<bool> released{false}; // the held pieces were let go
        std::thread canceller;
        std::atomic<bool> finished{false};
        Chunks chunks{words.samples};
        // The plain chunk source, used when waiting on held pieces; the reading row replaces it
        // below.
        OfflineTranscriber::Next next = std::ref(chunks);
        if (whileWaiting) {
            // Both workers busy: nobody signals, only the timed wait sees the cancel.
            control().holdPiece(0.2f, true);
            control().holdPiece(0.4f, true);
            canceller = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                cancelled = true;
                // The pieces stay held until the transcription gives up; should the
                // cancel go unseen they are let go after a while, so the test fails
                // rather than hangs.
                for (int i = 0; i < 3000 && !finished; ++i)
                    std::this_thread::sleep_for(10ms);
                released = true;
                control().holdPiece(0.2f, false);
                control().holdPiece(0.4f, false);
            });
        } else {
            // Endless silence that borrows the chunk counter: the 50th read sets the cancel, and
            // the limit of 10,000 ends the stream if the cancel is missed, so the test can fail
            // instead of running on.
            next = [&]() -> std::optional<std::vector<float>> {
                if (++chunks.calls == 50)
                    cancelled = true;
                if (chunks.calls > 10000)
                    return std::nullopt;
                return std::vector<float>(4000, 0.0001f);
            };
        }
        bool thrown = false;
        try {
            (void)OfflineTranscriber::transcribe(factories(2), detector(), false, {},
                                                 VoiceSegmenter::Options::standard(), next, {},
                                                 [&] { return cancelled.load(); });
        } catch (const OfflineTranscriber::Cancelled&) {
            thrown = true;
        }
        // Read before finished is set, because from then on the canceller lifts the holds as a
        // matter of course.
        const bool releasedFirst = released;
        const int reads = chunks.calls;
        // Has to come before the join, which would otherwise wait out the canceller's loop of up
        // to 30 s.
        finished = true;
        if (canceller.joinable())
            canceller.join();
        // The checks wait until after the join: a failing QVERIFY returns from the function, and
        // destroying a thread that is still joinable ends the program.
        QVERIFY(thrown);
        if (whileWaiting)
            QVERIFY2(!releasedFirst, "the cancel was seen only once the held pieces were let go");
        else
            QVERIFY2(reads < 10000, qPrintable(QString::number(reads)));
        // The held workers end once their pieces are done, the others on their own.
        control().holdPiece(0.2f, false);
        control().holdPiece(0.4f, false);
        QTRY_VERIFY_WITH_TIMEOUT(m_workers.allEnded(), 10000);
    }

    // The workers hold the pool: one stopped and let go while a worker
    // decodes still takes that worker's text, and the worker then ends.
    void stoppedPoolOutlivesItsOwner()
    {
        control().scriptPiece(0.2f, QStringLiteral("late"));
        control().holdPiece(0.2f, true);
        std::shared_ptr<DecoderPool> pool = DecoderPool::start(factories(1), [] { return false; });
        // 4,000 samples last 0.25 s, which is the piece's final value.
        pool->submit(0, VoiceSegmenter::Piece{std::vector<float>(4000, 0.2f), 0, 0, 0.25});
        // The decoding must have begun before the pool is stopped, or the test would not cover a
        // worker caught in the middle of a piece.
        QTRY_COMPARE(control().count("decodeStream"), 1);
        // A weak pointer shows whether the pool still exists without keeping it alive.
        const std::weak_ptr<DecoderPool> watched = pool;
        pool->stop();
        pool.reset();
        // The test's own pointer is gone, so what keeps the pool here is the worker's.
        QVERIFY(!watched.expired());
        control().holdPiece(0.2f, false);
        QTRY_VERIFY(m_workers.allEnded());
        // A separate wait, since the engine is counted as gone before the worker has necessarily
        // dropped its hold on the pool.
        QTRY_VERIFY(watched.expired());
    }

    void errors_data()
    {
        QTest::addColumn<int>("workers"); // -1: the one-engine form
        QTest::addColumn<bool>("cancel");
        QTest::newRow("next throws, one engine") << -1 << false;
        QTest::newRow("next throws, two workers") << 2 << false;
        QTest::newRow("cancelled at the next chunk, one engine") << -1 << true;
    }

    void errors()
    {
        QFETCH(int, workers);
        QFETCH(bool, cancel);

        int calls = 0;
        const auto next = [&]() -> std::optional<std::vector<float>> {
            if (++calls == 3 && !cancel)
                throw std::runtime_error("the file went away");
            if (calls > 100)
                return std::nullopt;
            return std::vector<float>(4000, 0.0001f);
        };
        // With cancel false this stops before it reads calls, a plain int that next() writes, so
        // the row with workers does not touch it from here.
        const auto cancelled = [&] { return cancel && calls >= 3; };
        try {
            if (workers < 0)
                (void)OfflineTranscriber::transcribe(*fakeEngine(), detector(), false, {},
                                                     VoiceSegmenter::Options::standard(), next, {}, cancelled);
            else
                (void)OfflineTranscriber::transcribe(factories(workers), detector(), false, {},
                                                     VoiceSegmenter::Options::standard(), next, {}, cancelled);
            QFAIL("no error");
        } catch (const OfflineTranscriber::Cancelled&) {
            QVERIFY(cancel);
        } catch (const std::runtime_error& error) {
            QVERIFY(!cancel);
            QCOMPARE(error.what(), "the file went away");
        }
        // Holds for every row: either the third call throws, or the cancel is noticed after the
        // third chunk and before a fourth is asked for.
        QCOMPARE(calls, 3);
    }

    // The first to fail is the one reported, once both have failed.
    void everyWorkerFailsToLoad()
    {
        // QTest fails a test whose expected message doesn't appear, so these lines also prove that
        // both failures were logged, including the one that comes 100 ms later.
        QTest::ignoreMessage(QtCriticalMsg, "a transcription worker's model didn't load: the first model is damaged");
        QTest::ignoreMessage(QtCriticalMsg, "a transcription worker's model didn't load: the second model is missing");
        const QList<OfflineTranscriber::EngineFactory> failing =
            factories(2, {"the first model is damaged", "the second model is missing"});
        const Words words;
        Words::script(control());
        Chunks next{words.samples};
        try {
            (void)OfflineTranscriber::transcribe(failing, detector(), false, {}, VoiceSegmenter::Options::standard(),
                                                 std::ref(next), {}, [] { return false; });
            QFAIL("no error");
        } catch (const std::runtime_error& error) {
            QCOMPARE(error.what(), "the first model is damaged");
        }
    }

    void noFactories_data()
    {
        QTest::addColumn<bool>("speech");
        QTest::newRow("speech: cancelled at the first piece") << true;
        QTest::newRow("no speech: an empty result") << false;
    }

    void noFactories()
    {
        QFETCH(bool, speech);
        const Words words;
        if (speech)
            Words::script(control());
        // The silent row has the same length as the spoken one, so the expected 128,100 / 16,000 =
        // 8.00625 s can be taken from the words.
        Chunks next{speech ? words.samples : std::vector<float>(words.samples.size(), 0.0001f)};
        try {
            const Result result = OfflineTranscriber::transcribe(QList<OfflineTranscriber::EngineFactory>{}, detector(), false, {},
                                                                 VoiceSegmenter::Options::standard(), std::ref(next),
                                                                 {}, [] { return false; });
            QVERIFY(!speech);
            QCOMPARE(result, (Result{QString(), {}, double(words.samples.size()) / 16000}));
        } catch (const OfflineTranscriber::Cancelled&) {
            QVERIFY(speech);
            // Thrown when the first piece, cut at 2.3 s, was handed over.
            QVERIFY(next.at <= size_t(at(2.3)) + 4000);
        }
    }

    // The real detector and the generated model on two minutes of espeak-ng
    // speech with pauses: the whole recording, a stream of 4,000-sample
    // chunks and a pool of three workers give the same segments.
    void realComponentsAgree()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        QStringList phrases;
        const QStringList sentences{"we go home and then we rest by the river", "the cat sat on the mat all day long",
                                    "seven green apples fell from the old tree",
                                    "please send the letter to the office tomorrow"};
        // Goes through the four sentences five times.
        for (int i = 0; i < 20; ++i)
            phrases.append(sentences[i % sentences.size()]);
        const VoiceAssets::Speech speech = VoiceAssets::speak(phrases, 3.5, 1.0, 1.0);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));

        const QString model = VoiceAssets::modelFolder();
        // Called once for each of the three runs, so each asks for its own detector.
        const auto vad = [&real] { return NoiseReduction::vad(VoiceAssets::sileroModel(), real); };
        const VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        const Result whole = OfflineTranscriber::transcribe(*engine(real, model), vad(), speech.samples, false, {},
                                                            options, false, nullptr);
        // At least 10 segments for 20 phrases: enough to keep the comparisons below from passing
        // on empty results, without tying the test to exactly where the detector cuts.
        QVERIFY2(whole.segments.size() >= phrases.size() / 2, qPrintable(QString::number(whole.segments.size())));

        Chunks stream{speech.samples};
        const Result streamed = OfflineTranscriber::transcribe(*engine(real, model), vad(), false, {}, options,
                                                               std::ref(stream), {});
        QCOMPARE(streamed, whole);

        QList<OfflineTranscriber::EngineFactory> three;
        // The captures are copies, so each factory holds its own reference to the library while a
        // worker thread runs it.
        for (int i = 0; i < 3; ++i)
            three.append([this, real, model] { return engine(real, model); });
        Chunks pooled{speech.samples};
        const Result fromPool = OfflineTranscriber::transcribe(three, vad(), false, {}, options, std::ref(pooled), {},
                                                               [] { return false; });
        QCOMPARE(fromPool, whole);
    }
};

// Runs without a GUI. The moc output has to be included after the class, because a Q_OBJECT class
// defined in a source file has no header for moc to work from.
QTEST_GUILESS_MAIN(TestOfflineTranscriber)
#include "TestOfflineTranscriber.moc"

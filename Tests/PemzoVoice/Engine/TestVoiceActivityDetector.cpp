/*
 * Checks the voice activity detector against a fake speech library that records the settings it is
 * given and counts the calls made to it, and once against the real library with synthesized
 * speech. The fake-based tests script segments through the control, drive the detector and then
 * read back the record or the counts. The control is shared by the whole class and reset before
 * each test. The library is opened once at the start, because fake() and control() use what the
 * session holds.
 */
#include "PemzoVoice/Engine/VoiceActivityDetector.h"

#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include "Support/SherpaSession.h"

#include <QTest>

#include <optional>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;
namespace VoiceAssets = pemzo::test::VoiceAssets;

class TestVoiceActivityDetector : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;

    const std::shared_ptr<const Sherpa>& fake() const { return m_libraries.fake; }
    const FakeSherpaControl& control() const { return *m_libraries.control; }

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions, so they can't dereference a
        // missing control.
        QVERIFY(m_libraries.openFake());
    }

    void init()
    {
        // A refusal switched on in one test must not reach the next, which expects its detector to
        // load.
        control().reset();
    }

    void recordCarriesTheSettings()
    {
        {
            // The five numbers all differ, so two swapped arguments would show in the record. The
            // inner scope destroys the detector before destroyVad is counted.
            VoiceActivityDetector detector("/r/silero_vad.onnx", fake(), 0.4f, 0.25f, 0.125f, 20.0f, 30.0f);
        }
        const QMap<QString, QString> got = control().record("vad");
        QCOMPARE(got.value("model"), QStringLiteral("\"/r/silero_vad.onnx\""));
        QCOMPARE(got.value("threshold"), QStringLiteral("0.4"));
        QCOMPARE(got.value("min_silence_duration"), QStringLiteral("0.25"));
        QCOMPARE(got.value("min_speech_duration"), QStringLiteral("0.125"));
        QCOMPARE(got.value("max_speech_duration"), QStringLiteral("20"));
        QCOMPARE(got.value("window_size"), QStringLiteral("512"));
        QCOMPARE(got.value("sample_rate"), QStringLiteral("16000"));
        QCOMPARE(got.value("num_threads"), QStringLiteral("1"));
        QCOMPARE(got.value("provider"), QStringLiteral("\"cpu\""));
        QCOMPARE(got.value("debug"), QStringLiteral("0"));
        QCOMPARE(got.value("ten_vad_model"), QStringLiteral("null"));
        QCOMPARE(got.value("buffer_seconds"), QStringLiteral("30"));
        QCOMPARE(control().count("destroyVad"), 1);
    }

    void refusedModelCouldNotLoad()
    {
        control().refuse(true);
        QVERIFY_THROWS_EXCEPTION(OfflineRecognizer::Failure,
                                 VoiceActivityDetector("/r/x.onnx", fake(), 0.5f, 0.5f, 0.25f, 20, 30));
    }

    // Segments come out oldest first, copied, each destroyed and removed.
    void popTakesSegmentsInOrder()
    {
        VoiceActivityDetector detector("/r/silero_vad.onnx", fake(), 0.5f, 0.5f, 0.25f, 20, 30);
        QVERIFY(detector.isEmpty());
        QVERIFY(!detector.pop());
        control().pushSegment(512, {0.1f, 0.2f});
        // A segment without samples must still come out as a value, or a loop that pops until
        // nothing is left would stop early.
        control().pushSegment(4096, {});
        control().setSpeechNow(true);
        QVERIFY(detector.isSpeech());
        QVERIFY(!detector.isEmpty());
        QCOMPARE(detector.pop(), std::optional(VoiceActivityDetector::Segment{512, {0.1f, 0.2f}}));
        QCOMPARE(detector.pop(), std::optional(VoiceActivityDetector::Segment{4096, {}}));
        QVERIFY(!detector.pop());
        // Four pops were made, but the two on an empty queue must neither destroy nor remove
        // anything.
        QCOMPARE(control().count("destroySegment"), 2);
        QCOMPARE(control().count("vadPop"), 2);
        const std::vector<float> frame(512, 0.0f);
        detector.accept(frame);
        detector.flush();
        QCOMPARE(control().count("vadAcceptedSamples"), 512);
        QCOMPARE(control().count("vadFlush"), 1);
    }

    // The real detector on three phrases 1.5 s apart: one segment around each.
    void sileroFindsTheWords()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        const VoiceAssets::Speech speech =
            VoiceAssets::speak({"the quick brown fox", "jumps over the lazy dog", "and runs home"}, 1.5, 1.0, 1.0);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));

        VoiceActivityDetector detector(VoiceAssets::sileroModel(), real, 0.5f, 0.5f, 0.25f, 20.0f, 60.0f);
        QList<VoiceActivityDetector::Segment> segments;
        const size_t window = VoiceActivityDetector::window;
        // Only whole windows are fed: 1300 samples give windows at 0 and 512, and the last 276 are
        // left out.
        for (size_t at = 0; at + window <= speech.samples.size(); at += window) {
            detector.accept(std::span<const float>(speech.samples).subspan(at, window));
            while (auto segment = detector.pop())
                segments.append(*segment);
        }
        // Speech still open when the audio ends becomes a segment only at the flush, hence the
        // second drain.
        detector.flush();
        while (auto segment = detector.pop())
            segments.append(*segment);

        // Equal sizes also keep phrases[i] in range below, since a failed comparison returns here.
        QCOMPARE(segments.size(), speech.phrases.size());
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const double start = double(segments[i].start) / 16000;
            const double end = start + double(segments[i].samples.size()) / 16000;
            const auto [phraseStart, phraseEnd] = speech.phrases[i];
            // A phrase from 1.0 to 2.2 s accepts a start from 0.5 to 1.5 s and an end from 1.7 to
            // 3.0 s.
            QVERIFY2(start >= phraseStart - 0.5 && start <= phraseStart + 0.5, qPrintable(QString::number(start)));
            QVERIFY2(end >= phraseEnd - 0.5 && end <= phraseEnd + 0.8, qPrintable(QString::number(end)));
        }
    }
};

QTEST_GUILESS_MAIN(TestVoiceActivityDetector)
#include "TestVoiceActivityDetector.moc"

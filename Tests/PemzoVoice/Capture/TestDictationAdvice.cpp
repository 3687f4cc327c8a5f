/*
 * Checks the advice given after a dictation, from measuring the samples to choosing a hint. Levels
 * holds a background floor and a voice level in dB plus the length in seconds, either given
 * directly or measured from samples, and after() turns it into a hint, depending on voice
 * processing and isolation. The last test pins what MicMode reports where the standard mode is the
 * one in use.
 */
#include "PemzoVoice/Capture/DictationAdvice.h"
#include "PemzoVoice/Capture/MicMode.h"

#include <QTest>

#include <vector>

using namespace pemzo;

// Lets the enum serve as a column type, since QTest stores row values by metatype.
Q_DECLARE_METATYPE(DictationAdvice::Value)

class TestDictationAdvice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void advice_data()
    {
        QTest::addColumn<float>("floor");
        QTest::addColumn<float>("voice");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<DictationAdvice::Value>("plain");     // without voice processing, isolation off
        QTest::addColumn<DictationAdvice::Value>("processed"); // with it, isolation off
        QTest::addColumn<DictationAdvice::Value>("isolated");  // without it, isolation on
        using A = DictationAdvice;
        // Same levels as the next row but 0.1 s shorter: below 2 seconds no hint is given, and 2.0
        // itself is enough.
        QTest::newRow("too short") << -55.0f << -41.0f << 1.9 << A::none << A::none << A::none;
        QTest::newRow("far") << -55.0f << -41.0f << 2.0 << A::moveCloser << A::moveCloser << A::moveCloser;
        // The voice is 11.5 dB above the floor, less than the 14 dB of the row before, yet at
        // -38.5 dB it is loud enough unless voice processing is on.
        QTest::newRow("far only when processed") << -50.0f << -38.5f << 2.0 << A::none << A::moveCloser << A::none;
        // As quiet as the "far" row, but 24 dB above the floor instead of 14, so the hint remains
        // only with processing.
        QTest::newRow("quiet but clear of the floor") << -65.0f << -41.0f << 2.0 << A::none << A::moveCloser << A::none;
        // The gap is 14 dB as in "far", but both levels are high, so the room is blamed; with
        // isolation already on there is nothing left to suggest.
        QTest::newRow("noisy room") << -44.0f << -30.0f << 5.0 << A::voiceIsolation << A::voiceIsolation << A::none;
        QTest::newRow("digital silence") << -140.0f << -140.0f << 5.0 << A::none << A::none << A::none;
    }

    void advice()
    {
        QFETCH(float, floor);
        QFETCH(float, voice);
        QFETCH(double, seconds);
        QFETCH(DictationAdvice::Value, plain);
        QFETCH(DictationAdvice::Value, processed);
        QFETCH(DictationAdvice::Value, isolated);
        const DictationAdvice::Levels levels(floor, voice, seconds);
        QCOMPARE(DictationAdvice::after(levels, false, false), plain);
        QCOMPARE(DictationAdvice::after(levels, true, false), processed);
        QCOMPARE(DictationAdvice::after(levels, false, true), isolated);
    }

    // Ten windows: one at 0.001, eight at 0.01 and one at 0.1, and a part
    // window that is left out.
    void measuresRecordings()
    {
        std::vector<float> samples;
        const auto add = [&samples](float magnitude, size_t count) { samples.insert(samples.end(), count, magnitude); };
        add(0.001f, 512);
        add(0.01f, 8 * 512);
        add(0.1f, 512);
        add(1.0f, 300);
        const DictationAdvice::Levels levels(samples);
        // The windows measure about -60, -40 (eight times) and -20 dB. The floor passes over the
        // single quietest window, and the voice is the loudest one. Had the part window counted,
        // the voice would be 0 dB.
        QCOMPARE(qRound(levels.floor), -40);
        QCOMPARE(qRound(levels.voice), -20);
        QCOMPARE(qRound(levels.gap()), 20);
        // The length does count the part window: 5,420 samples at 16,000 a second are 0.33875 s.
        QCOMPARE(levels.seconds, double(samples.size()) / 16000);

        // One sample short of a window leaves nothing to measure, so both levels stay at the -140
        // dB used for silence.
        const DictationAdvice::Levels none(std::vector<float>(511, 0.5f));
        QCOMPARE(none.floor, -140.0f);
        QCOMPARE(none.voice, -140.0f);
    }

    void micModeIsStandard()
    {
        QCOMPARE(MicMode::preferred(), MicMode::Mode::standard);
        QCOMPARE(MicMode::active(), MicMode::Mode::standard);
        QVERIFY(!MicMode::isVoiceIsolation());
        QCOMPARE(MicMode::name(MicMode::preferred()), QStringLiteral("Standard"));
        QCOMPARE(MicMode::name(MicMode::Mode::voiceIsolation), QStringLiteral("Voice Isolation"));
        QCOMPARE(MicMode::name(MicMode::Mode::wideSpectrum), QStringLiteral("Wide Spectrum"));
        // Nothing is compared afterwards; the call just has to return.
        MicMode::showPicker();
    }
};

QTEST_GUILESS_MAIN(TestDictationAdvice)
#include "TestDictationAdvice.moc"

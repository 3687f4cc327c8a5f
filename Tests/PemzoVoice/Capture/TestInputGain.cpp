/*
 * Checks the automatic gain that brings quiet speech up to a target level. Each apply() call first
 * moves a smoothed level towards the frame's RMS, then moves the gain part of the way to target
 * over level, and scales and limits that same frame. Level and gain carry over between calls, so
 * results depend on the order of frames. run() does the same over a whole recording, cut into
 * windows.
 */
#include "PemzoVoice/Capture/InputGain.h"

#include <QTest>

#include <cmath>

using namespace pemzo;

namespace {

// A constant signal has an RMS equal to its magnitude, so the rows can state levels directly.
std::vector<float> steady(float value, size_t n = 512)
{
    return std::vector<float>(n, value);
}

bool near(float a, float b, float tolerance = 1e-4f)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it: at 16 with 1e-3, a
    // difference of 0.016 passes.
    return std::abs(a - b) <= tolerance * std::max(1.0f, std::abs(b));
}

} // namespace

class TestInputGain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settles_data()
    {
        QTest::addColumn<float>("rms");
        QTest::addColumn<float>("gain");
        // 0.07 / 0.0035 is 20, held at the largest gain.
        QTest::newRow("quiet input: the largest gain") << 0.0035f << 16.0f;
        QTest::newRow("a little louder: the target over the level") << 0.01f << 7.0f;
        QTest::newRow("at the target: no gain") << 0.07f << 1.0f;
        QTest::newRow("louder than the target: never below 1") << 0.3f << 1.0f;
        QTest::newRow("silence: up to the largest gain") << 0.0f << 16.0f;
    }

    void settles()
    {
        QFETCH(float, rms);
        QFETCH(float, gain);
        InputGain input;
        // The gain covers 5% of the remaining distance per frame, so it takes many frames to come
        // to rest.
        for (int i = 0; i < 3000; ++i)
            (void)input.apply(steady(rms));
        QVERIFY2(near(input.gain, gain, 1e-3f), qPrintable(QString::number(input.gain)));
    }

    void levelFollows_data()
    {
        QTest::addColumn<float>("before");
        QTest::addColumn<float>("rms");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<float>("after");
        QTest::addColumn<bool>("gainMoves");
        // 0.003 + 0.3 * (0.103 - 0.003) = 0.033. The wanted gain is then 0.07 / 0.033, about 2.1,
        // so the gain leaves 1.
        QTest::newRow("louder: 30% of the way at once") << 0.003f << 0.103f << qsizetype(512) << 0.033f << true;
        // Loud enough that the wanted gain stays 1.
        QTest::newRow("quieter: 1% per frame") << 0.1f << 0.0f << qsizetype(512) << 0.099f << false;
        // The 0.5 has no effect, since a length of 0 makes an empty frame. The level drops 1%, and
        // the gain still heads for its maximum.
        QTest::newRow("an empty frame counts as silence and still steps")
            << 0.003f << 0.5f << qsizetype(0) << 0.00297f << true;
    }

    void levelFollows()
    {
        QFETCH(float, before);
        QFETCH(float, rms);
        QFETCH(qsizetype, length);
        QFETCH(float, after);
        QFETCH(bool, gainMoves);
        InputGain input;
        input.level = before;
        const float gainBefore = input.gain;
        const std::vector<float> out = input.apply(steady(rms, size_t(length)));
        QCOMPARE(out.size(), size_t(length));
        QVERIFY2(near(input.level, after), qPrintable(QString::number(input.level)));
        QCOMPARE(input.gain != gainBefore, gainMoves);
    }

    // The first frame of 0.01 moves the level to 0.0051 and the gain 5% of
    // the way from 1 to 0.07 / 0.0051, to 1.636: that gain scales this frame.
    void newGainAppliesToTheFrame()
    {
        InputGain input;
        const std::vector<float> out = input.apply(steady(0.01f));
        QVERIFY2(near(input.gain, 1.6363f), qPrintable(QString::number(input.gain)));
        for (const float sample : out)
            QVERIFY(near(sample, 0.01f * 1.6363f));
    }

    void outputIsLimited()
    {
        InputGain input(InputGain::Settings{0.07f, 16, 0, 2});
        const std::vector<float> in{1.0f, -1.0f, 0.25f, -0.4f};
        // The gain stays at exactly 2 with these settings, so 0.25 and -0.4 simply double, while
        // the full-scale samples would reach 2 and -2 and are held at 0.99 and -0.99.
        QCOMPARE(input.apply(in), (std::vector<float>{0.99f, -0.99f, 0.5f, -0.8f}));
        QCOMPARE(input.gain, 2.0f);
    }

    // 1,000 samples in windows of 512: a step over 512 and one over 488.
    void runStepsWindowByWindow()
    {
        std::vector<float> samples(1000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i < 512 ? 0.002f : 0.2f;
        const std::vector<float> out = InputGain::run(samples, 512, InputGain::Settings::standard);
        QCOMPARE(out.size(), size_t(1000));

        InputGain steps;
        const std::vector<float> first = steps.apply(std::span<const float>(samples).first(512));
        const float firstGain = steps.gain;
        const std::vector<float> second = steps.apply(std::span<const float>(samples).subspan(512));
        // Guards the comparison below: the gain goes to 1.75 in the first window and back to about
        // 1.72 in the second, so a run() that used one gain throughout would not match.
        QVERIFY(firstGain != steps.gain);
        // Compared exactly, so run() has to carry level and gain from one window to the next just
        // as the single object does.
        QCOMPARE(std::vector<float>(out.begin(), out.begin() + 512), first);
        QCOMPARE(std::vector<float>(out.begin() + 512, out.end()), second);

        QVERIFY(InputGain::run({}, 512, InputGain::Settings::standard).empty());
    }
};

QTEST_GUILESS_MAIN(TestInputGain)
#include "TestInputGain.moc"

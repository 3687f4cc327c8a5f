/*
 * Checks the running meter behind a microphone check. Each add() turns one window of samples into
 * a level in dB, appends it to a bounded history and updates the floor, the peak, the clipped
 * samples and the window count. verdict() turns these totals into a sentence for the user, with
 * wording that depends on whether voice isolation is on. The tests use windows of constant
 * magnitude, so each expected level follows from a single number.
 */
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/Capture/MicMode.h"

#include <QTest>

#include <cmath>

using namespace pemzo;

namespace {

// A 512-sample window of a constant magnitude, alternating in sign.
QList<float> window(float magnitude, qsizetype length = 512)
{
    // Alternating signs leave the RMS equal to the magnitude and put clipped samples on both the
    // positive and the negative side.
    QList<float> samples(length);
    for (qsizetype i = 0; i < length; ++i)
        samples[i] = i % 2 ? -magnitude : magnitude;
    return samples;
}

float db(float magnitude)
{
    return float(20 * std::log10(double(magnitude)));
}

} // namespace

class TestInputLevels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAtTheQuietEnd()
    {
        const InputLevels levels;
        // -90 dB stands until the first window arrives; a window that is measured as silent reads
        // -140 instead.
        QCOMPARE(levels.level, -90.0f);
        QCOMPARE(levels.floor, -90.0f);
        QCOMPARE(levels.peak, -90.0f);
        QCOMPARE(levels.clipped, 0);
        QCOMPARE(levels.windows, 0);
        QVERIFY(levels.history().isEmpty());
        QCOMPARE(levels.verdict(false), QStringLiteral("Listening…"));
    }

    void summarisesWindows()
    {
        InputLevels levels;
        levels.add(window(0.1f));
        QCOMPARE(levels.level, db(0.1f));
        QCOMPARE(levels.peak, db(0.1f));
        levels.add(window(0.01f));
        QCOMPARE(levels.level, db(0.01f));
        QCOMPARE(levels.peak, db(0.1f)); // the loudest so far
        // An empty window isn't skipped: it reads as silence, enters the history and is counted.
        levels.add(QList<float>());
        QCOMPARE(levels.level, -140.0f);
        QCOMPARE(levels.windows, 3);
        QCOMPARE(levels.floor, -140.0f); // index 3 / 10 of the sorted levels
        // Clipping is counted per sample, in either sign, and starts below full scale: 0.995
        // already counts.
        levels.add(window(0.995f, 4));
        QCOMPARE(levels.clipped, 4);
    }

    // The floor is the quietest tenth of the last 300 windows.
    void historyKeepsThreeHundred()
    {
        InputLevels levels;
        for (int i = 0; i < 31; ++i)
            levels.add(window(0.001f)); // -60 dB
        for (int i = 0; i < 269; ++i)
            levels.add(window(0.1f)); // -20 dB
        QCOMPARE(levels.history().size(), 300);
        // Index 300 / 10 = 30 of the sorted levels is the last of the 31 quiet ones, so losing a
        // single quiet window tips the floor to -20 dB.
        QCOMPARE(levels.floor, db(0.001f));
        levels.add(window(0.1f)); // the 301st pushes out the first
        QCOMPARE(levels.history().size(), 300);
        QCOMPARE(levels.history().first(), db(0.001f));
        QCOMPARE(levels.history().last(), db(0.1f));
        QCOMPARE(levels.floor, db(0.1f)); // index 30 of 30 quiet and 270 loud
        // The count of windows goes on past the 300 that the history keeps.
        QCOMPARE(levels.windows, 301);
    }

    void verdict_data()
    {
        QTest::addColumn<QList<float>>("magnitudes"); // one window each
        QTest::addColumn<bool>("isolation");
        QTest::addColumn<QString>("verdict");
        // Even clipping isn't reported before the tenth window.
        const QList<float> nineClipped(9, 1.0f);
        QTest::newRow("nine windows, whatever they hold") << nineClipped << false << QStringLiteral("Listening…");
        QList<float> clippedOnce(10, 0.1f);
        clippedOnce[0] = 1.0f;
        // 59 clean windows follow the clipped one and don't clear it. Their floor of -20 dB is
        // higher than in the noisy row below, so clipping is also reported ahead of noise.
        QTest::newRow("a clipped sample sticks")
            << clippedOnce + QList<float>(50, 0.1f) << false
            << QStringLiteral("Too loud: it clips. Lower the input volume in the sound settings.");
        // 0.005 is about -46 dB, for the floor as well as the peak.
        QTest::newRow("very quiet") << QList<float>(10, 0.005f) << false
                                    << QStringLiteral("Very quiet: speak up, come closer, or raise the input volume in "
                                                      "the sound settings.");
        QTest::newRow("noisy") << QList<float>(10, 0.05f) << false
                               << QStringLiteral("Noisy here (background at -26 dB): turn on Voice Isolation.");
        QTest::newRow("noisy with isolation on")
            << QList<float>(10, 0.05f) << true << QStringLiteral("Noisy here: background at -26 dB, loudest -26 dB.");
        // With ten windows the floor is index 1 of the sorted levels, still -60 dB, and 0.3 is
        // -10.46 dB, shown as -10.
        QList<float> good(9, 0.001f);
        good.append(0.3f);
        QTest::newRow("good") << good << false << QStringLiteral("Good: background at -60 dB, loudest -10 dB.");
    }

    void verdict()
    {
        QFETCH(QList<float>, magnitudes);
        QFETCH(bool, isolation);
        QFETCH(QString, verdict);
        InputLevels levels;
        for (const float magnitude : magnitudes)
            levels.add(window(magnitude));
        QCOMPARE(levels.verdict(isolation), verdict);
    }

    void noisyWithoutAModeToTurnOn()
    {
        // The expected text depends on this: with no argument and no mode on offer, the verdict
        // states the levels, as with isolation on, and doesn't suggest turning anything on.
        QVERIFY(!MicMode::offered());
        InputLevels levels;
        for (int i = 0; i < 10; ++i)
            levels.add(window(0.05f));
        QCOMPARE(levels.verdict(), QStringLiteral("Noisy here: background at -26 dB, loudest -26 dB."));
    }

    void copiesDontShare()
    {
        InputLevels first;
        first.add(window(0.1f));
        InputLevels second = first;
        QCOMPARE(second, first);
        // Adding to the copy must leave the first object's history and totals as they were.
        second.add(window(0.2f));
        QVERIFY(second != first);
        QCOMPARE(first.windows, 1);
    }
};

QTEST_GUILESS_MAIN(TestInputLevels)
#include "TestInputLevels.moc"

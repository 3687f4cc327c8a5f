#include "PemzoClipboardKit/SelfChecks/SampleFeeder.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <atomic>
#include <cmath>

using namespace pemzo;

namespace {

// Time that passes only when the feeder sleeps, each wake-up `late` seconds
// after the moment asked for.
struct LatePace {
    double late = 0;
    double time = 0;

    SampleFeeder::Pace pace()
    {
        return {[this] { return time; }, [this](double until) { time = std::max(time, until) + late; }};
    }
};

// What the feeder fed: each piece with the moment it came and its level.
struct Fed {
    QMutex lock;
    std::vector<std::vector<float>> pieces;
    QList<double> times;
    QList<float> levels;
};

std::vector<float> constant(qsizetype count, float value)
{
    return std::vector<float>(size_t(count), value);
}

} // namespace

class TestSampleFeeder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void feedsAtPaceThenSilence_data()
    {
        QTest::addColumn<qsizetype>("sampleCount");
        QTest::addColumn<double>("late");
        QTest::addColumn<int>("piecesFed");
        QTest::addColumn<float>("firstLevel");

        // 160000 samples are 312 whole pieces and half of one.
        QTest::newRow("10 s of speech, every wake-up 5 ms late") << qsizetype(160000) << 0.005 << 320 << 0.5f;
        QTest::newRow("under 512 samples: one padded piece, then silence")
            << qsizetype(300) << 0.001 << 4 << float(0.5 * std::sqrt(300.0 / 512.0));
        QTest::newRow("no samples: silence at once") << qsizetype(0) << 0.001 << 3 << 0.0f;
    }

    void feedsAtPaceThenSilence()
    {
        QFETCH(qsizetype, sampleCount);
        QFETCH(double, late);
        QFETCH(int, piecesFed);
        QFETCH(float, firstLevel);

        // Sample k is a value of its own, so a piece out of place shows.
        std::vector<float> samples(static_cast<size_t>(sampleCount));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = (k % 2 ? 0.5f : -0.5f) * (1.0f + float(k % 7) * 1e-6f);
        LatePace clock{late};
        std::atomic<bool> talking{true};
        Fed fed;
        {
            SampleFeeder feeder(
                SampleFeeder::pieces(samples), talking,
                [&](std::vector<float> piece) {
                    fed.pieces.push_back(std::move(piece));
                    fed.times.append(clock.time);
                    // The speaker stops while the last piece plays.
                    if (int(fed.pieces.size()) == piecesFed)
                        talking.store(false);
                },
                [&](float level) { fed.levels.append(level); }, clock.pace());
        }

        QCOMPARE(int(fed.pieces.size()), piecesFed);
        QCOMPARE(fed.levels.size(), piecesFed);
        QVERIFY(std::abs(fed.levels.first() - firstLevel) < 1e-3f);
        for (int i = 0; i < piecesFed; ++i) {
            const std::vector<float>& piece = fed.pieces[size_t(i)];
            QCOMPARE(qsizetype(piece.size()), SampleFeeder::pieceLength);
            for (qsizetype j = 0; j < SampleFeeder::pieceLength; ++j) {
                const qsizetype k = qsizetype(i) * SampleFeeder::pieceLength + j;
                const float wanted = k < sampleCount ? samples[size_t(k)] : 0.0f;
                if (piece[size_t(j)] != wanted)
                    QFAIL(qPrintable(QStringLiteral("piece %1, sample %2: %3, not %4")
                                         .arg(i).arg(j).arg(piece[size_t(j)]).arg(wanted)));
            }
            // Late wake-ups don't add up: each piece stays within one of its slot.
            const double slot = i * SampleFeeder::pieceSeconds;
            QVERIFY2(std::abs(fed.times[i] - slot) < SampleFeeder::pieceSeconds,
                     qPrintable(QStringLiteral("piece %1 at %2 s, its slot %3 s").arg(i).arg(fed.times[i]).arg(slot)));
        }
    }

    // On the real clock: the pace holds for a second, and once the flag is
    // cleared no more than the piece under way is fed.
    void stopsWithinOnePieceOfTheFlag()
    {
        std::atomic<bool> talking{true};
        Fed fed;
        QElapsedTimer clock;
        clock.start();
        std::optional<SampleFeeder> feeder;
        feeder.emplace(
            SampleFeeder::pieces(constant(4 * 16000, 0.25f)), talking,
            [&](std::vector<float>) {
                const QMutexLocker locker(&fed.lock);
                fed.times.append(double(clock.nsecsElapsed()) / 1e9);
            },
            [](float) {});
        QTest::qWait(1000);
        talking.store(false);
        const double clearedAt = double(clock.nsecsElapsed()) / 1e9;
        feeder.reset();

        int before = 0;
        int after = 0;
        for (const double time : fed.times)
            (time < clearedAt ? before : after) += 1;
        QVERIFY2(after <= 1, qPrintable(QStringLiteral("%1 pieces after the flag").arg(after)));
        const double expected = clearedAt / SampleFeeder::pieceSeconds;
        QVERIFY2(std::abs(before - expected) <= 2,
                 qPrintable(QStringLiteral("%1 pieces in %2 s").arg(before).arg(clearedAt)));
    }
};

QTEST_GUILESS_MAIN(TestSampleFeeder)
#include "TestSampleFeeder.moc"

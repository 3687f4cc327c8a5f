/*
 * Tests the helpers that let ordinary blocking code wait on the Qt event loop: for a length of
 * time, for a condition, or for a coroutine to end. Timers and a small coroutine that pauses show
 * whether the loop really turns during the wait, since none of them can go on without it. Errors
 * thrown in the coroutine must reach the caller, and time limits are checked against a clock.
 */
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <optional>
#include <stdexcept>

using namespace pemzo;

namespace {

// Gives the number after the pause, or throws instead.
QCoro::Task<int> later(int value, bool fails)
{
    // Suspends instead of blocking, so the task ends only if someone turns the event loop
    // meanwhile. The error, too, comes after the pause and not at the call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(60));
    if (fails)
        throw std::runtime_error("the task failed");
    co_return value;
}

} // namespace

// Needed for std::optional<int> to be a column type in within_data().
Q_DECLARE_METATYPE(std::optional<int>)

class TestRunLoop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spinServesTimersForItsWhileAtLeast()
    {
        bool fired = false;
        QTimer::singleShot(30, this, [&fired] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        RunLoop::spin(0.15);
        QVERIFY(fired);
        QVERIFY(clock.elapsed() >= 150);
    }

    // A row's condition holds after `holdsAfter` seconds of the wait (never
    // when negative), seen through a timer or the clock.
    void waitUntil_data()
    {
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("holdsAfter");
        QTest::addColumn<bool>("byTimer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("mostTests");

        QTest::newRow("holds at once") << 5.0 << 0.0 << false << true << 1;
        QTest::newRow("a timer makes it hold") << 10.0 << 0.05 << true << true << 1000;
        // The small number of tests allowed means the wait must pause between them; a busy loop
        // would make far more than 12 in 0.2 s.
        QTest::newRow("never holds") << 0.2 << -1.0 << false << false << 12;
        // The condition turns true just as the time runs out, so it passes only if it is tested
        // once more at the end.
        QTest::newRow("holds only at the deadline") << 0.2 << 0.2 << false << true << 12;
        // Even with no time the condition is tested once.
        QTest::newRow("no time at all") << 0.0 << -1.0 << false << false << 1;
    }

    void waitUntil()
    {
        QFETCH(double, limit);
        QFETCH(double, holdsAfter);
        QFETCH(bool, byTimer);
        QFETCH(bool, result);
        QFETCH(int, mostTests);
        bool flag = false;
        if (byTimer)
            QTimer::singleShot(int(holdsAfter * 1000), this, [&flag] { flag = true; });
        QElapsedTimer clock;
        clock.start();
        int tests = 0;
        const bool held = RunLoop::waitUntil(limit, [&] {
            ++tests;
            if (byTimer)
                return flag;
            return holdsAfter >= 0 && clock.nsecsElapsed() >= qint64(holdsAfter * 1e9);
        });
        QCOMPARE(held, result);
        QVERIFY2(tests >= 1 && tests <= mostTests, qPrintable(QString::number(tests)));
        // Giving up is allowed only after the full limit.
        if (!result)
            QVERIFY(clock.nsecsElapsed() >= qint64(limit * 1e9));
    }

    // The loop turns while the task waits: its own timer and others fire.
    void finish_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("a value") << false;
        QTest::newRow("an error") << true;
    }

    void finish()
    {
        QFETCH(bool, fails);
        bool other = false;
        // Due after 20 ms, well within the task's 60 ms pause, so it must have fired by the time
        // finish() returns or throws.
        QTimer::singleShot(20, this, [&other] { other = true; });
        try {
            QCOMPARE(RunLoop::finish(later(7, fails), 0.02), 7);
            // Reached only when nothing was thrown; it fails the error row if the error got lost.
            QVERIFY(!fails);
        } catch (const std::runtime_error& error) {
            QVERIFY(fails);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the task failed"));
        }
        QVERIFY(other);
    }

    // A task given a time: its value, its error, or none once the time is up.
    void within_data()
    {
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<std::optional<int>>("value");
        QTest::newRow("ends in time") << 5.0 << false << std::optional(7);
        // The empty value is never compared in this row, as the error leaves the comparison first.
        QTest::newRow("throws in time") << 5.0 << true << std::optional<int>();
        // The limit of 10 ms ends long before the task's 60 ms pause.
        QTest::newRow("still running at the limit") << 0.01 << false << std::optional<int>();
    }

    void within()
    {
        QFETCH(double, limit);
        QFETCH(bool, fails);
        QFETCH(std::optional<int>, value);
        QElapsedTimer clock;
        clock.start();
        try {
            QCOMPARE(RunLoop::within(limit, later(7, fails)), value);
            QVERIFY(!fails);
        } catch (const std::runtime_error& error) {
            QVERIFY(fails);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the task failed"));
        }
        // Never longer than the task or the limit, whichever is shorter.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // What the late task gives afterwards goes nowhere.
        RunLoop::spin(0.1);
    }
};

// No GUI is needed: a core application already gives timers their event loop.
QTEST_GUILESS_MAIN(TestRunLoop)
#include "TestRunLoop.moc"

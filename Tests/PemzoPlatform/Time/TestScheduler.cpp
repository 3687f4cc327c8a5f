// The main thread's scheduler on real timers.

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QtTest>

using namespace pemzo;

// The timers need a running event loop, which QTRY_COMPARE, QTRY_VERIFY and qWait() provide while
// they wait.
class TestScheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void afterRunsOnce()
    {
        int runs = 0;
        auto work = Scheduler::main().after(0.01, [&] { ++runs; });
        QVERIFY(work->isPending());
        QTRY_COMPARE(runs, 1);
        QVERIFY(!work->isPending());
        // Five times the delay, so a second run would show up in the count.
        QTest::qWait(50);
        QCOMPARE(runs, 1);
    }

    void everyRepeatsUntilCancelled()
    {
        int runs = 0;
        auto work = Scheduler::main().every(0.01, 0.005, [&] { ++runs; });
        QTRY_VERIFY(runs >= 3);
        QVERIFY(work->isPending());
        work->cancel();
        // Read after cancel() because more than three ticks may have passed by then; the event
        // loop doesn't run between the two lines.
        const int stopped = runs;
        QTest::qWait(50);
        QCOMPARE(runs, stopped);
        QVERIFY(!work->isPending());
    }

    void droppingTheHandleCancels()
    {
        int runs = 0;
        auto work = Scheduler::main().after(0.01, [&] { ++runs; });
        work.reset();
        QTest::qWait(50);
        QCOMPARE(runs, 0);
    }

    void workMayDropItsOwnHandle()
    {
        int runs = 0;
        std::unique_ptr<ScheduledWork> work;
        work = Scheduler::main().every(0.01, 0.005, [&] {
            ++runs;
            // The handle goes while its own callback is still running, so the scheduler must
            // finish this call without relying on it and then not repeat.
            work.reset();
        });
        QTRY_VERIFY(!work);
        QTest::qWait(50);
        QCOMPARE(runs, 1);
    }

    void clocksMove()
    {
        const qint64 wall = Clock::system().nowMillis();
        const double mono = Clock::system().monotonicSeconds();
        QTest::qWait(20);
        // Asks for 15 of the 20 milliseconds waited, which leaves room for coarse timers.
        QVERIFY(Clock::system().nowMillis() >= wall + 15);
        QVERIFY(Clock::system().monotonicSeconds() >= mono + 0.015);
        QVERIFY(qAbs(wall - QDateTime::currentMSecsSinceEpoch()) < 5000);
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "TestScheduler.moc"

// A scheduler on a thread of its own.

#include "PemzoPlatform/Time/ThreadScheduler.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace pemzo;

// Plain locals are shared with the scheduler's thread where a sync() follows before they are read;
// where the test reads while work may still run, they are atomic.
class TestThreadScheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workRunsOnTheThreadInOrder()
    {
        ThreadScheduler scheduler(QStringLiteral("test.queue"));
        QList<int> order;
        QThread* thread = nullptr;
        for (int i = 0; i < 5; ++i)
            scheduler.post([&, i] {
                order.append(i);
                thread = QThread::currentThread();
            });
        // An empty sync() is the barrier: it returns once the five posted calls before it are
        // done, so order and thread can be read here without a lock.
        scheduler.sync([] {});
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY(thread != QThread::currentThread());
        QCOMPARE(thread->objectName(), QStringLiteral("test.queue"));
        bool inside = false;
        scheduler.sync([&] { inside = scheduler.isCurrent(); });
        QVERIFY(inside);
        QVERIFY(!scheduler.isCurrent());
    }

    void syncRethrowsAndMayNest()
    {
        ThreadScheduler scheduler(QStringLiteral("test.queue"));
        // The exception is thrown on the scheduler's thread and must surface in the thread that
        // called sync().
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scheduler.sync([] { throw std::runtime_error("no"); }));
        int depth = 0;
        // The inner call is made on the scheduler's own thread. It has to run in place, as
        // queueing it and waiting would block that thread on itself.
        scheduler.sync([&] { scheduler.sync([&] { depth = 2; }); });
        QCOMPARE(depth, 2);
    }

    void timersFireOnTheThread()
    {
        ThreadScheduler scheduler(QStringLiteral("test.queue"));
        QSemaphore fired;
        std::atomic<bool> onThread = false;
        auto once = scheduler.after(0.01, [&] {
            onThread = scheduler.isCurrent();
            fired.release();
        });
        // This blocks the test's thread without running its event loop, so the timer can't be
        // leaning on that thread to fire.
        QVERIFY(fired.tryAcquire(1, 5000));
        QVERIFY(onThread);
        // The semaphore is released from inside the callback, so this thread may get here before
        // the work is marked as done; hence the retry.
        QTRY_VERIFY(!once->isPending());

        std::atomic<int> ticks = 0;
        auto repeating = scheduler.every(0.01, 0.005, [&] { ++ticks; });
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(repeating->isPending());
    }

    void cancelledWorkNeverRuns()
    {
        ThreadScheduler scheduler(QStringLiteral("test.queue"));
        std::atomic<int> runs = 0;
        // Cancelled from this thread before, and after, the timer exists.
        auto early = scheduler.after(0.02, [&] { ++runs; });
        early->cancel();
        auto later = scheduler.every(0.02, 0.001, [&] { ++runs; });
        // Lets the scheduler's thread catch up, so that the reset below meets a timer already set
        // up, unlike the cancel above.
        scheduler.sync([] {});
        later.reset();
        QTest::qWait(100);
        QCOMPARE(runs.load(), 0);
        QVERIFY(!early->isPending());
    }

    void endingDropsWaitingWork()
    {
        std::atomic<int> runs = 0;
        std::unique_ptr<ScheduledWork> work;
        {
            ThreadScheduler scheduler(QStringLiteral("test.queue"));
            // The handle is kept outside the block and so outlives its scheduler, which ends long
            // before the 0.05 seconds are up.
            work = scheduler.after(0.05, [&] { ++runs; });
        }
        QTest::qWait(100);
        QCOMPARE(runs.load(), 0);
        // Dropping a handle whose scheduler is gone must do no harm.
        work.reset();
    }
};

QTEST_GUILESS_MAIN(TestThreadScheduler)
#include "TestThreadScheduler.moc"

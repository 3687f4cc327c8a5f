/*
 * Pushes small tasks through a SerialQueue and checks how async(), sync() and the destructor order
 * them against the calling thread. Each test builds its own queue and lets the tasks write to
 * locals captured by reference. Those locals are read only after a sync() or the queue's
 * destruction has waited for the tasks.
 */
#include "PemzoSyncCore/Store/SerialQueue.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace pemzo;

class TestSerialQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsTasksOneAtATimeInOrder();
    void syncWaitsForWhatCameBefore();
    void destructionFinishesScheduledTasks();
    void throwingTaskLeavesTheQueueRunning();
};

void TestSerialQueue::runsTasksOneAtATimeInOrder()
{
    SerialQueue queue(QStringLiteral("test.serial"));
    QList<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    bool elsewhere = false;
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // The counter goes 0, 1, 0 around each task, so a task that finds anything but 0 has
            // run beside another one.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (!queue.isCurrent())
                elsewhere = true;
            order.append(i);
            running.fetch_sub(1);
        });
    }
    // The empty sync() is the barrier: without it the plain locals would be read while tasks still
    // write them.
    queue.sync([] {});
    QVERIFY(!overlapped);
    QVERIFY(!elsewhere);
    QCOMPARE(order.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(order[i], i);
    QVERIFY(!queue.isCurrent());
}

void TestSerialQueue::syncWaitsForWhatCameBefore()
{
    SerialQueue queue(QStringLiteral("test.serial"));
    QSemaphore release;
    bool slowDone = false;
    queue.async([&] {
        release.acquire();
        slowDone = true;
    });
    // The slow task can't pass acquire() before this, so it may well be unfinished when sync()
    // queues its own task.
    release.release();
    bool ran = false;
    queue.sync([&] { ran = slowDone; });
    QVERIFY(ran);
}

void TestSerialQueue::destructionFinishesScheduledTasks()
{
    std::atomic<int> done{0};
    {
        SerialQueue queue(QStringLiteral("test.serial"));
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                // The pause leaves tasks pending when the scope ends: 50 of them need at least 5
                // ms.
                QThread::usleep(100);
                ++done;
            });
    }
    QCOMPARE(done.load(), 50);
}

void TestSerialQueue::throwingTaskLeavesTheQueueRunning()
{
    SerialQueue queue(QStringLiteral("test.serial"));
    // Has to be registered before the task runs; QTest also fails the test if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed: async failure"));
    queue.async([] { throw std::runtime_error("async failure"); });
    bool thrown = false;
    try {
        queue.sync([] { throw std::runtime_error("sync failure"); });
    } catch (const std::runtime_error& error) {
        thrown = QByteArray(error.what()) == "sync failure";
    }
    QVERIFY2(thrown, "sync() passes the task's exception to its caller");
    bool ran = false;
    queue.sync([&] { ran = true; });
    QVERIFY(ran);
}

QTEST_GUILESS_MAIN(TestSerialQueue)
#include "TestSerialQueue.moc"

// The hand-moved clock and scheduler that time-driven tests rely on.

#include "Support/FakeClock.h"

#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

// Time stands still until advance() moves it, so counts and time stamps can be compared exactly.
// nowMillis() is in milliseconds, while delays and advances are in seconds.
class TestFakeClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workRunsInDueOrderAtItsDueTime()
    {
        FakeClock clock(1000);
        QStringList log;
        auto late = clock.after(2, [&] { log.append(QString("late@%1").arg(clock.nowMillis())); });
        auto early = clock.after(1, [&] { log.append(QString("early@%1").arg(clock.nowMillis())); });
        auto tieA = clock.after(1.5, [&] { log.append("tieA"); });
        auto tieB = clock.after(1.5, [&] { log.append("tieB"); });
        clock.advance(0.999);
        QVERIFY(log.isEmpty());
        // One advance from 1999 to 6999 stops at each due time on its way, so the callbacks see
        // 2000 and 3000 rather than 6999. The two due at 2500 run in the order they were
        // scheduled.
        clock.advance(5);
        QCOMPARE(log, (QStringList{"early@2000", "tieA", "tieB", "late@3000"}));
        QCOMPARE(clock.nowMillis(), 6999);
        QCOMPARE(clock.pendingCount(), 0);
    }

    void repeatingWorkAndCancelling()
    {
        FakeClock clock;
        int ticks = 0;
        auto tick = clock.every(0.4, 0.1, [&] { ++ticks; });
        for (int i = 0; i < 3; ++i)
            clock.advance(0.4);
        QCOMPARE(ticks, 3);
        clock.advance(2);
        // Two more seconds bring the total to 3.2, which is 8 steps of 0.4; the tick due exactly
        // at the end counts.
        QCOMPARE(ticks, 8);
        tick->cancel();
        clock.advance(2);
        QCOMPARE(ticks, 8);
        QVERIFY(!tick->isPending());
    }

    void workScheduledByWorkRunsInTheSameAdvance()
    {
        FakeClock clock;
        QStringList log;
        std::unique_ptr<ScheduledWork> second;
        auto first = clock.after(1, [&] {
            log.append("first");
            // Due at 1 + 1 = 2, inside the advance to 3. The handle is stored outside the
            // callback, since losing it would cancel the work.
            second = clock.after(1, [&] { log.append("second"); });
        });
        clock.advance(3);
        QCOMPARE(log, (QStringList{"first", "second"}));
    }

    void droppedHandleNeverRuns()
    {
        FakeClock clock;
        bool ran = false;
        clock.after(1, [&] { ran = true; }).reset();
        clock.advance(2);
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TestFakeClock)
#include "TestFakeClock.moc"

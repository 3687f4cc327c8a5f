/*
 * Checks a wrapper that runs blocking work on a pool thread while the caller waits, and gives up
 * waiting soon after a cancel. The work itself is not stopped by force: it may run on, its result
 * is dropped, and a cancel test handed to it tells it to stop. The tests therefore wait for the
 * thread pool before they end, because the work left behind still refers to their locals.
 */
#include "PemzoVoice/Transcription/AsyncWork.h"

#include "Support/RunTask.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace pemzo;

class TestAsyncWork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unlessCancelled_data()
    {
        // How long the work sleeps; it never looks at the cancel flag, so just the wrapper can end
        // the call early.
        QTest::addColumn<int>("workMillis");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("cancelAtMillis"); // -1: never
        QTest::addColumn<QString>("outcome");
        QTest::newRow("the work's result") << 50 << false << -1 << "result";
        QTest::newRow("the work's error") << 50 << true << -1 << "error";
        // The call has to end soon after 300 ms, long before the work wakes at 1500 ms.
        QTest::newRow("cancelled while the work blocks") << 1500 << false << 300 << "cancelled";
        QTest::newRow("cancelled before it starts") << 1500 << false << 0 << "cancelled";
        // The timer fires when the result is already in, and must not change it.
        QTest::newRow("a cancel after the work is done") << 50 << false << 400 << "result";
    }

    // The call ends within a fifth of a second of the cancel, whatever the
    // work does; what the work gives after that is dropped.
    void unlessCancelled()
    {
        QFETCH(int, workMillis);
        QFETCH(bool, fails);
        QFETCH(int, cancelAtMillis);
        QFETCH(QString, outcome);
        // 0 raises the flag before the call; −1 leaves it down and starts no timer.
        std::atomic<bool> cancelled = cancelAtMillis == 0;
        // Owned here, so a cancel due after the call can't outlive the flag.
        QTimer cancelLater;
        cancelLater.setSingleShot(true);
        QObject::connect(&cancelLater, &QTimer::timeout, [&cancelled] { cancelled = true; });
        if (cancelAtMillis > 0)
            cancelLater.start(cancelAtMillis);
        // Watches the result without keeping it alive, to show at the end that nobody still holds
        // it.
        std::weak_ptr<int> made;
        auto work = [workMillis, fails, &made]() -> std::shared_ptr<int> {
            std::this_thread::sleep_for(std::chrono::milliseconds(workMillis));
            if (fails)
                throw std::runtime_error("the work failed");
            auto result = std::make_shared<int>(42);
            made = result;
            return result;
        };
        QElapsedTimer clock;
        clock.start();
        QString got;
        try {
            const std::shared_ptr<int> result = test::runTask(AsyncWork::unlessCancelled<std::shared_ptr<int>>(
                [&cancelled] { return cancelled.load(); }, work));
            // The result lives inside the try block, so this test's own reference is gone before
            // the final check.
            got = result && *result == 42 ? QStringLiteral("result") : QStringLiteral("wrong result");
        } catch (const OfflineTranscriber::Cancelled&) {
            got = QStringLiteral("cancelled");
            // Time passed since the cancel: a call that ends at 480 ms after a cancel at 300 is
            // 180 ms late. The 100 ms added below is slack for a busy machine.
            const qint64 late = clock.elapsed() - std::max(cancelAtMillis, 0);
            QVERIFY2(late < AsyncWork::watchMilliseconds + 100, qPrintable(QString::number(late)));
        } catch (const std::runtime_error&) {
            got = QStringLiteral("error");
        }
        QCOMPARE(got, outcome);
        // A cancel after the work is done changes nothing.
        QTRY_VERIFY(!cancelLater.isActive());
        // Cancelled work can still be asleep and will write to "made", so it has to finish before
        // this function returns.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        // Holds for a dropped result too: what the work gave after the cancel was released, not
        // kept somewhere.
        QVERIFY(made.expired());
    }

    // Work left behind keeps asking its cancel test after the caller's state
    // is gone: it hears "cancelled" and never reaches the caller's test again.
    void abandonedWorkStopsWithoutTheCaller()
    {
        // On the heap, so the test can destroy the flag while the work is still running.
        auto callerFlag = std::make_unique<std::atomic<bool>>(false);
        std::atomic<int> callerAsks = 0;
        std::atomic<bool> workSawCancel = false;
        QTimer::singleShot(200, [&callerFlag] { *callerFlag = true; });
        bool cancelled = false;
        try {
            test::runTask(AsyncWork::unlessCancelled<void>(
                [&callerFlag, &callerAsks] {
                    // Counted here so that a later ask can be noticed; the counter itself outlives
                    // the work.
                    ++callerAsks;
                    return callerFlag->load();
                },
                [&workSawCancel](const OfflineTranscriber::CancelTest& stillWanted) {
                    QElapsedTimer waited;
                    waited.start();
                    // The limit of 3 s lets the work end even if it never hears of the cancel, and
                    // the test then fails instead of hanging.
                    while (!stillWanted() && waited.elapsed() < 3000)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    // Past the caller: the answer no longer comes from its state.
                    std::this_thread::sleep_for(std::chrono::milliseconds(3 * AsyncWork::watchMilliseconds));
                    // Asked once more after three watch periods, when the caller has had time to
                    // leave; the answer must still be "cancelled".
                    workSawCancel = stillWanted();
                }));
        } catch (const OfflineTranscriber::Cancelled&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        // From here an ask that reached the caller's test would read a destroyed flag.
        callerFlag.reset();
        // Taken once the call has returned, while the work may still be asking its own test.
        const int asksAtAbandon = callerAsks;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        QVERIFY(workSawCancel);
        // An equal count shows that the later asks were answered without the caller.
        QCOMPARE(callerAsks.load(), asksAtAbandon);
    }

    void withoutResult()
    {
        std::atomic<int> runs = 0;
        // With an empty cancel test the work still runs, exactly once. Work may also take no
        // argument, unlike the lambda above that receives the cancel test.
        test::runTask(AsyncWork::unlessCancelled<void>({}, [&runs] { ++runs; }));
        QCOMPARE(runs.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAsyncWork)
#include "TestAsyncWork.moc"

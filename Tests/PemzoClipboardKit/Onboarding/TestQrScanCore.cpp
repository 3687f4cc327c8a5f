/*
 * Feeds video frames to a QrScanCore and checks what it hands back through its two callbacks: a
 * stop, then the payload found. Calls records both callbacks with their threads, while
 * frameShowing draws texts as codes into a frame, so some tests go through the real reader and
 * others pass in a reader of their own. Frames are judged on a worker thread and the results
 * arrive on the main thread, so the tests call waitForIdle for the worker and then let the event
 * loop run for the callbacks. Semaphores inside the injected readers hold the worker at a known
 * point, which makes the overlapping cases repeatable.
 */
#include "PemzoClipboardKit/Onboarding/QrScanCore.h"

#include "QrFrames.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// What the core handed back, in order, with the thread each ran on.
struct Calls {
    QStringList names;
    QList<QThread*> threads;

    // The returned lambda captures this, so a Calls has to outlive the core that holds it; the
    // tests declare it first for that reason.
    std::function<void()> stop()
    {
        return [this] {
            names << QStringLiteral("stop");
            threads << QThread::currentThread();
        };
    }
    std::function<void(const QString&)> found()
    {
        return [this](const QString& payload) {
            names << QStringLiteral("found ") + payload;
            threads << QThread::currentThread();
        };
    }
};

QVideoFrame frameShowing(const QStringList& texts)
{
    return frameOf(codesPicture(texts), QVideoFrameFormat::Format_Y8);
}

} // namespace

class TestQrScanCore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyThePairingCodeIsHandedOnAfterTheStop()
    {
        const QString code = realPairingCode();
        Calls calls;
        QrScanCore core(calls.stop(), calls.found());
        core.offer(frameShowing({QStringLiteral("https://example.org/")}));
        core.waitForIdle();
        QCOMPARE(core.judged(), 1);
        QCoreApplication::processEvents();
        // A web address is no pairing code: the camera keeps running.
        QVERIFY(calls.names.isEmpty());

        core.offer(frameShowing({QStringLiteral("https://example.org/"), code}));
        // The retrying compare spins the event loop, which the queued callbacks need; the order of
        // the list also proves that the stop comes before the payload.
        QTRY_COMPARE(calls.names, (QStringList{QStringLiteral("stop"), QStringLiteral("found ") + code}));
        QCOMPARE(calls.threads, (QList<QThread*>{qApp->thread(), qApp->thread()}));

        // Later frames find the core done.
        core.offer(frameShowing({code}));
        core.waitForIdle();
        QCoreApplication::processEvents();
        // Still 2 after three offers: the frame offered after the find is not judged at all.
        QCOMPARE(core.judged(), 2);
        QCOMPARE(calls.names.size(), 2);
    }

    void theSameCodeInTwoFramesIsHandedOnOnce()
    {
        // The leading spaces must survive: the text counts as a pairing code in spite of them and
        // is handed on untrimmed.
        const QString code = QStringLiteral("  pemzop1:abc");
        Calls calls;
        std::atomic<int> read{0};
        QSemaphore release;
        // The first frame is held until the second waits behind it.
        QrScanCore core(calls.stop(), calls.found(), [&](const QVideoFrame&) {
            if (read++ == 0)
                release.acquire();
            return QStringList{code};
        });
        core.offer(frameShowing({code}));
        // Waits until the reader holds the first frame; otherwise the second could replace it
        // before it was read.
        QTRY_COMPARE(read.load(), 1);
        core.offer(frameShowing({code}));
        release.release();
        core.waitForIdle();
        QTRY_COMPARE(calls.names.size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(calls.names, (QStringList{QStringLiteral("stop"), QStringLiteral("found ") + code}));
        // The waiting second frame was dropped unread once the first had given a code.
        QCOMPARE(read.load(), 1);
    }

    void aFloodKeepsOnlyTheNewestFrame()
    {
        Calls calls;
        QList<qint64> judged;
        QList<QThread*> threads;
        QSemaphore entered;
        QSemaphore release;
        QrScanCore core(calls.stop(), calls.found(), [&](const QVideoFrame& frame) {
            judged << frame.startTime();
            threads << QThread::currentThread();
            entered.release();
            release.acquire();
            return QStringList{QStringLiteral("not a pairing code")};
        });
        const QVideoFrame blank = frameOf(codesPicture({}), QVideoFrameFormat::Format_Y8);
        const auto offer = [&](qint64 index) {
            QVideoFrame frame = blank;
            frame.setStartTime(index);
            core.offer(frame);
        };
        offer(0);
        // Frame 0 must be inside the reader before the flood starts, or a later frame could take
        // its place and the list would not begin with 0.
        QVERIFY(entered.tryAcquire(1, 10000));
        for (qint64 i = 1; i <= 100; ++i)
            offer(i);
        // One permit for frame 0 and one for frame 100; frames 1 to 99 were each replaced while
        // waiting. A third judged frame would block in the reader.
        release.release(2);
        core.waitForIdle();
        QCOMPARE(judged, (QList<qint64>{0, 100}));
        QCOMPARE(core.judged(), 2);
        // Judged off the main thread, on the one thread of the core.
        QVERIFY(threads[0] != qApp->thread());
        QCOMPARE(threads[1], threads[0]);
        QVERIFY(calls.names.isEmpty());
    }

    void aCoreThatGoesDropsWhatItFound()
    {
        Calls calls;
        {
            // The core dies at the end of this block, before processEvents below can deliver a
            // result still queued for the main thread.
            QrScanCore core(calls.stop(), calls.found());
            core.offer(frameShowing({realPairingCode()}));
            core.waitForIdle();
            QCOMPARE(core.judged(), 1);
        }
        QCoreApplication::processEvents();
        QVERIFY(calls.names.isEmpty());
    }
};

QTEST_MAIN(TestQrScanCore)
#include "TestQrScanCore.moc"

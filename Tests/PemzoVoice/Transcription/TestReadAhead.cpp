/*
 * Tests a reader that pulls audio chunks from a callback on another thread and hands them out
 * through next(). Lambdas stand in for the stream and count their calls in an atomic, so a test
 * can compare what was asked of the stream with what came out of the reader. The cases cover
 * order, end, exception, read-ahead limit and interruption on destruction.
 */
#include "PemzoVoice/Transcription/ReadAhead.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace pemzo;

namespace {

// Chunk i holds i + 1 samples of value i.
std::vector<float> chunkAt(int i)
{
    // Both length and value depend on i, so a lost, repeated or swapped chunk fails the
    // comparison: chunkAt(2) is {2, 2, 2}.
    return std::vector<float>(size_t(i + 1), float(i));
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stream_data()
    {
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("throwAt"); // -1: the stream ends
        QTest::newRow("empty") << 0 << -1;
        QTest::newRow("fewer than the depth") << 3 << -1;
        QTest::newRow("many times the depth") << int(ReadAhead::depth) * 5 + 3 << -1;
        QTest::newRow("a throw first") << 10 << 0;
        // Needs a depth of at least 5. With 4 there would be 12 chunks, and the stream would end
        // at call 12 without reaching the throw at 13.
        QTest::newRow("a throw midway") << int(ReadAhead::depth) * 3 << 13;
    }

    // The chunks come in order, each once, then the throw where the stream
    // threw, then nothing; the stream is read on another thread.
    void stream()
    {
        QFETCH(int, chunks);
        QFETCH(int, throwAt);
        // Atomic because the lambda changes it on the reading thread while the test reads it here.
        std::atomic<int> at = 0;
        std::atomic<bool> elsewhere = true;
        QThread* caller = QThread::currentThread();
        ReadAhead reading([&]() -> std::optional<std::vector<float>> {
            if (QThread::currentThread() == caller)
                elsewhere = false;
            const int i = at++;
            // Checked before the end of the stream, so a throw wins when both fall on the same
            // call.
            if (i == throwAt)
                throw std::runtime_error("midway");
            if (i >= chunks)
                return std::nullopt;
            return chunkAt(i);
        });
        const int expected = throwAt >= 0 ? throwAt : chunks;
        for (int i = 0; i < expected; ++i) {
            const std::optional<std::vector<float>> chunk = reading.next();
            QVERIFY(chunk);
            QCOMPARE(*chunk, chunkAt(i));
        }
        if (throwAt >= 0)
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, reading.next());
        QVERIFY(!reading.next());
        QVERIFY(!reading.next());
        // One call beyond the delivered chunks: 3 chunks take 4 calls, the last returning nullopt
        // or throwing. A higher count would mean the stream was asked again after it had finished.
        QCOMPARE(at.load(), expected + 1);
        QVERIFY(elsewhere);
    }

    // Unread, it reads no further than its depth.
    void readsOnlyItsDepthAhead()
    {
        std::atomic<int> asked = 0;
        ReadAhead reading([&]() -> std::optional<std::vector<float>> { return chunkAt(asked++); });
        QTRY_COMPARE(asked.load(), int(ReadAhead::depth));
        // Gives a reader that overruns its depth time to show it, since the count above is already
        // met on the way past.
        QTest::qWait(100);
        QCOMPARE(asked.load(), int(ReadAhead::depth));
        QCOMPARE(*reading.next(), chunkAt(0));
        // Taking one chunk makes room for exactly one more read.
        QTRY_COMPARE(asked.load(), int(ReadAhead::depth) + 1);
    }

    // Going before the end interrupts a read that would block for good;
    // after the end nothing is interrupted.
    void interrupt_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("a read blocks") << false;
        QTest::newRow("the stream has ended") << true;
    }

    void interrupt()
    {
        QFETCH(bool, ended);
        // Declared outside the block below, so the flag outlives the reader whose callbacks use it
        // and can be checked after its destruction.
        std::atomic<bool> interrupted = false;
        std::atomic<int> asked = 0;
        {
            ReadAhead reading(
                [&]() -> std::optional<std::vector<float>> {
                    if (asked++ == 0)
                        return chunkAt(0);
                    if (ended)
                        return std::nullopt;
                    // Only the interrupt callback ends this loop.
                    while (!interrupted)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return std::nullopt;
                },
                [&] { interrupted = true; });
            QVERIFY(reading.next());
            if (ended)
                QVERIFY(!reading.next());
            else
                QTRY_COMPARE(asked.load(), 2);
        }
        QCOMPARE(interrupted.load(), !ended);
    }
};

QTEST_GUILESS_MAIN(TestReadAhead)
#include "TestReadAhead.moc"

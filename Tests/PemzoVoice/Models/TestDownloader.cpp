/*
 * Runs downloads against a test server and checks which requests are made, how long the waits
 * between passes are, how the fetch ends and what is left on disk. A test queues faulty answers on
 * the shared server, starts a fetch and hands its task to run, which turns the event loop in real
 * time but moves the retry waits along on a fake clock. Once the queue is used up, the server
 * sends the file normally. Server and content are made once for all tests, so init clears the
 * queue, the request list and the pace before each row.
 */
#include "PemzoVoice/Models/Downloader.h"

#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "Support/FakeClock.h"
#include "Support/ModelFileServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <stop_token>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::ModelFileServer;
using Fault = ModelFileServer::Fault;
using Answers = QList<ModelFileServer::Answer>;

// Makes the type known to Qt's meta-type system, through which test columns carry their values.
Q_DECLARE_METATYPE(ModelFileServer::Answer)

namespace {

// Spans many of the server's pieces: at 16 KiB each, 300,000 bytes take 19, which leaves room for
// drops and resumes in the middle.
constexpr qint64 fileSize = 300'000;

// The fake clock, noting each wait it is asked for.
class WaitLog final : public Scheduler {
public:
    // Only these one-shot waits are noted, as the retry waits are what the tests compare. Work
    // given to every is passed on unrecorded.
    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override
    {
        waits.append(seconds);
        return clock.after(seconds, std::move(work));
    }
    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override
    {
        return clock.every(interval, tolerance, std::move(work));
    }

    FakeClock clock;
    QList<double> waits;
};

// Turns the exception into one line that a table column can hold. A null pointer means the fetch
// ended normally; a type not listed here passes through the empty handler to "other".
QString outcome(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("ok");
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return QStringLiteral("cancelled");
    } catch (const Downloader::BadServerResponse& bad) {
        return bad.description();
    } catch (const SyncAPI::TransportError& transport) {
        return QStringLiteral("transport %1: %2").arg(int(transport.error)).arg(transport.message);
    } catch (const FileError& file) {
        return QStringLiteral("file: ") + file.reason;
    } catch (...) {
    }
    return QStringLiteral("other");
}

// A file that can't be opened reads as empty, which never equals the served content, so callers
// need no separate check.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The header value a resume sends: range(150'000) gives "bytes=150000-", with the end left open.
QString range(qint64 from)
{
    return QStringLiteral("bytes=%1-").arg(from);
}

// Stands for a request without a Range header, so that the list still has one entry for each
// request.
const QString none = QStringLiteral("-");

} // namespace

class TestDownloader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_content;
    // Declared after m_dir and so destroyed before it: the folder outlives the server that reads
    // from it.
    std::unique_ptr<ModelFileServer> m_server;
    int m_runs = 0;

    // A new name each time, because a file already at the destination would be resumed and change
    // the requests a test expects.
    QString freshDestination() { return m_dir.filePath(QStringLiteral("model-%1.bin").arg(++m_runs)); }

    // Runs the fetch to its end, moving the fake clock on through each wait;
    // `whileWaiting` is called once at the first wait, in place of moving on.
    std::exception_ptr run(QCoro::Task<> task, WaitLog& scheduler, const std::function<bool()>& whileWaiting = {})
    {
        bool done = false;
        std::exception_ptr error;
        // This lambda is a coroutine working on captured references, so the closure and the locals
        // above must outlive it. They stay in scope until the loop has seen `done`.
        auto runner = [&]() -> QCoro::Task<> {
            try {
                co_await task;
            } catch (...) {
                // Kept for the caller, since nothing awaits the runner and an exception leaving it
                // would go unseen.
                error = std::current_exception();
            }
            done = true;
        };
        // A QCoro task starts at once, so a fetch with nothing to wait for can be done before the
        // loop begins.
        QCoro::Task<> running = runner();
        QElapsedTimer clock;
        clock.start();
        bool interrupted = false;
        // The limit is in real time while the retry waits pass on the fake clock, so a long series
        // of retries doesn't use it up.
        while (!done && clock.elapsed() < 60000) {
            // Runs the event loop, without which the network replies would make no headway.
            QTest::qWait(2);
            // With nothing pending on the fake clock, the fetch isn't in a retry wait and the
            // clock must stay where it is.
            if (done || scheduler.clock.pendingCount() == 0)
                continue;
            // Once the callback has returned true, this loop never moves the clock again: the
            // callback must advance it or make the fetch end, and a further wait would last until
            // the limit above. After false it is called again on the next turn.
            if (whileWaiting && !interrupted) {
                interrupted = whileWaiting();
                continue;
            }
            // Moves on by exactly the wait last asked for, so that it falls due. This relies on
            // the pending work having come through after, as last() needs a non-empty list.
            if (!interrupted)
                scheduler.clock.advance(scheduler.waits.last());
        }
        if (!done)
            qFatal("the fetch didn't end");
        return error;
    }

    QStringList ranges() const
    {
        QStringList seen;
        for (const ModelFileServer::Request& request : m_server->requests())
            seen.append(request.range ? QString::fromLatin1(*request.range) : none);
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(m_dir.filePath("served"));
        m_content.resize(fileSize);
        // The fixed seed gives the same bytes on every run. Random content also shows up bytes
        // written at a wrong offset, which a repeating pattern could hide.
        QRandomGenerator random(31);
        for (char& byte : m_content)
            byte = char(random.bounded(256));
        QFile file(m_dir.filePath("served/model.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_content) == fileSize);
        // Closing flushes the buffer, so the server finds the whole file on disk.
        file.close();
        m_server = std::make_unique<ModelFileServer>(m_dir.filePath("served"));
        QVERIFY(m_server->start());
        // Many reads per answer, so the progress shows where a pass began.
        m_server->setPace(16 * 1024, 0.001);
    }

    // Qt Test calls this before each row. A slowed pace or the requests of the row before would
    // otherwise carry over.
    void init()
    {
        m_server->clearScript();
        m_server->clearRequests();
        m_server->setPace(16 * 1024, 0.001);
    }

    void fetch_data()
    {
        QTest::addColumn<qint64>("start"); // bytes of the file already there; -1: a larger file
        QTest::addColumn<Answers>("script");
        QTest::addColumn<QStringList>("ranges");
        QTest::addColumn<QList<double>>("waits");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("progressFromStart"); // every count is above the resumed size

        const qint64 half = fileSize / 2;
        const QString ok = QStringLiteral("ok");
        // No request means no progress either, so the last column isn't compared in this row.
        QTest::newRow("complete: no request") << fileSize << Answers{} << QStringList{} << QList<double>{} << ok << true;
        QTest::newRow("half: a range from that size")
            << half << Answers{} << QStringList{range(half)} << QList<double>{} << ok << true;
        // The counts start again from the beginning, below the 150,000 bytes that were there,
        // hence false.
        QTest::newRow("200 to a range: cut and written again")
            << half << Answers{{Fault::ignoreRange, 0}} << QStringList{range(half)} << QList<double>{} << ok << false;
        // The file starts at 300,004 bytes. None of them is reused, so the counts are compared
        // with 0.
        QTest::newRow("larger: removed, no range")
            << qint64(-1) << Answers{} << QStringList{none} << QList<double>{} << ok << true;
        // One first try and eight retries. The wait grows by 2 s with each failure in a row, which
        // adds up to 72 s on the fake clock.
        QTest::newRow("404: nine passes, then the error")
            << qint64(0) << Answers(9, {Fault::status, 404}) << QStringList(9, none)
            << QList<double>{2, 4, 6, 8, 10, 12, 14, 16}
            << QStringLiteral("transport %1: The server answered 404.").arg(int(QNetworkReply::OperationCanceledError))
            << true;
        // The 100,000 bytes received before the drop stay in the file and set the next range.
        QTest::newRow("a drop, resumed after 2 s")
            << qint64(0) << Answers{{Fault::dropAfter, 100'000}} << QStringList{none, range(100'000)}
            << QList<double>{2} << ok << true;
        // The two 404s cost waits of 2 and 4 s. The short body ends without an error, so the next
        // pass follows at once from byte 1000 and the count goes back to zero; the 503 it meets
        // then costs 2 s, not 6.
        QTest::newRow("a success resets the count")
            << qint64(0) << Answers{{Fault::status, 404}, {Fault::status, 404}, {Fault::shortBody, 1000}, {Fault::status, 503}}
            << QStringList{none, none, none, range(1000), range(1000)} << QList<double>{2, 4, 2} << ok << true;
        // Two requests but no wait: following the redirect is part of the same pass.
        QTest::newRow("a redirect keeps the range")
            << half << Answers{{Fault::redirect, 0}} << QStringList{range(half), range(half)} << QList<double>{} << ok
            << true;
        QTest::newRow("a longer body stops at the expected size")
            << qint64(0) << Answers{{Fault::longer, 5000}} << QStringList{none} << QList<double>{} << ok << true;
        // Bytes from another place can't be joined to the half already there. The file is cut, so
        // the retry asks without a range.
        QTest::newRow("a range from elsewhere: cut, and the pass fails")
            << half << Answers{{Fault::wrongStart, 10}} << QStringList{range(half), none} << QList<double>{2} << ok
            << false;
        // A pass that ends cleanly at a wrong size costs no wait, but the third one ends the
        // fetch. The file grows to 1000, 2000 and then 3000 bytes on the way.
        QTest::newRow("three clean passes at a wrong size")
            << qint64(0) << Answers(3, {Fault::shortBody, 1000}) << QStringList{none, range(1000), range(2000)}
            << QList<double>{} << Downloader::BadServerResponse().description() << true;
    }

    void fetch()
    {
        QFETCH(qint64, start);
        QFETCH(Answers, script);
        QFETCH(QStringList, ranges);
        QFETCH(QList<double>, waits);
        QFETCH(QString, outcome);
        QFETCH(bool, progressFromStart);

        const QString destination = freshDestination();
        {
            // The block closes the file, so its bytes are on disk before the fetch looks at its
            // size.
            QFile file(destination);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(start < 0 ? m_content + "more" : m_content.left(start));
        }
        for (const ModelFileServer::Answer& answer : script)
            m_server->enqueue(answer);

        WaitLog scheduler;
        Downloader downloader(scheduler);
        QList<qint64> progress;
        const std::exception_ptr error = run(
            downloader.fetch(m_server->url("model.bin"), destination, fileSize,
                             [&](qint64 written) { progress.append(written); }),
            scheduler);

        // The fetched columns hide the function and the method of the same names, hence the ::
        // here and the this-> below.
        QCOMPARE(::outcome(error), outcome);
        QCOMPARE(this->ranges(), ranges);
        QCOMPARE(scheduler.waits, waits);
        if (!error)
            QVERIFY(read(destination) == m_content);
        if (!progress.isEmpty()) {
            const qint64 resumed = std::max<qint64>(start, 0);
            // The smallest count tells whether bytes already on disk were fetched again: after a
            // true resume from 150,000, even the first count lies above that.
            QCOMPARE(*std::min_element(progress.begin(), progress.end()) > resumed, progressFromStart);
            QVERIFY(*std::max_element(progress.begin(), progress.end()) <= fileSize);
        }
        // A file that was complete from the start reports no progress, and last() needs an
        // element.
        if (!error && start != fileSize)
            QCOMPARE(progress.last(), fileSize);
    }

    // The partial file is not lost to a failure: a later fetch resumes it.
    void failureKeepsThePartialFile()
    {
        const QString destination = freshDestination();
        m_server->enqueue({Fault::dropAfter, 70'000});
        // The drop is the first pass, so eight more failures make up the nine that end a fetch.
        // None of them may shorten the file.
        m_server->enqueue({Fault::status, 404}, 8);
        WaitLog scheduler;
        Downloader downloader(scheduler);
        QVERIFY(run(downloader.fetch(m_server->url("model.bin"), destination, fileSize), scheduler));
        QCOMPARE(QFileInfo(destination).size(), 70'000);

        // Forgets the nine requests of the first fetch, so that the list shows the second alone.
        m_server->clearRequests();
        QVERIFY(!run(downloader.fetch(m_server->url("model.bin"), destination, fileSize), scheduler));
        QCOMPARE(ranges(), QStringList{range(70'000)});
        QVERIFY(read(destination) == m_content);
    }

    void rateUnderTheFloorFailsAsAStall_data()
    {
        QTest::addColumn<qint64>("pieceBytes"); // what the server sends every `seconds`
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("floor"); // bytes a second over the window
        QTest::addColumn<double>("window");
        QTest::addColumn<bool>("stalls");
        // About two bytes arrive in the 2 s window, where the floor asks for 2048.
        QTest::newRow("one byte a second") << qint64(1) << 1.0 << qint64(1024) << 2.0 << true;
        // 32 KiB every 0.1 s is 320 KiB a second, twenty times the floor. The file still takes ten
        // pieces and close to a second, so a whole 0.5 s window passes while data flows.
        QTest::newRow("steadily above the floor") << qint64(32 * 1024) << 0.1 << qint64(16 * 1024) << 0.5 << false;
    }

    // Qt's time-out counts only silence; a trickle fails the pass within the
    // floor's window, and the retry resumes where it stopped.
    void rateUnderTheFloorFailsAsAStall()
    {
        QFETCH(qint64, pieceBytes);
        QFETCH(double, seconds);
        QFETCH(qint64, floor);
        QFETCH(double, window);
        QFETCH(bool, stalls);
        m_server->setPace(pieceBytes, seconds);
        const QString destination = freshDestination();
        WaitLog scheduler;
        Downloader downloader(scheduler);
        downloader.setRateFloor(floor, window);
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> failedAfterMs;
        const std::exception_ptr error =
            run(downloader.fetch(m_server->url("model.bin"), destination, fileSize), scheduler, [&] {
                // Called when the slow pass has failed and its wait is pending. The pace is raised
                // before the clock moves, or the retry would trickle too; the clock is moved here
                // because run stops doing so once this returns true.
                failedAfterMs = clock.elapsed();
                m_server->setPace(16 * 1024, 0.001);
                scheduler.clock.advance(scheduler.waits.last());
                return true;
            });
        QCOMPARE(::outcome(error), QStringLiteral("ok"));
        QVERIFY(read(destination) == m_content);
        if (!stalls) {
            // No wait came up, so the callback was never called.
            QCOMPARE(failedAfterMs, std::nullopt);
            QCOMPARE(ranges(), QStringList{none});
            return;
        }
        QVERIFY(failedAfterMs);
        // Measured in real time and so with leeway: for the 2 s window the failure must come
        // between 1750 and 3500 ms.
        QVERIFY2(*failedAfterMs >= qint64(window * 1000) - 250 && *failedAfterMs <= qint64(window * 1000) + 1500,
                 qPrintable(QString::number(*failedAfterMs) + " ms"));
        QCOMPARE(scheduler.waits, QList<double>{2});
        const QStringList asked = ranges();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.first(), none);
        // A range starting above 0 shows that the bytes that trickled in were kept.
        QVERIFY2(asked.last().startsWith(QStringLiteral("bytes=")) && asked.last() != range(0), qPrintable(asked.last()));
    }

    void hostileAnswersEndTheFetch_data()
    {
        QTest::addColumn<Answers>("script");
        QTest::addColumn<qint64>("dripBytes"); // the server's pace for unscripted answers: bytes every 0.05 s; 0: full speed
        QTest::addColumn<QList<double>>("waits");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("whole"); // the file as served, or only its size

        const QString ok = QStringLiteral("ok");
        const QString stopped =
            QStringLiteral("transport %1: The download stopped coming.").arg(int(QNetworkReply::TimeoutError));
        // Success promises only the size: the bytes differ from the served file, hence false.
        QTest::newRow("endless: the expected size, for the digest to judge")
            << Answers{{Fault::endless, 0}} << qint64(0) << QList<double>{} << ok << false;
        // Made a qint64 before the shift, as 2 << 30 doesn't fit a 32-bit int.
        QTest::newRow("2 GiB more announced: stops at the expected size")
            << Answers{{Fault::longer, qint64(2) << 30}} << qint64(0) << QList<double>{} << ok << true;
        QTest::newRow("cut short: resumed after 2 s")
            << Answers{{Fault::dropAfter, 1000}} << qint64(0) << QList<double>{2} << ok << true;
        // One byte every 0.05 s makes about 6 in the 0.3 s window, where the floor asks for about
        // 307. The third stall in a row ends the fetch, while a server answering 404 gets nine
        // passes.
        QTest::newRow("dripping: three stalls end it")
            << Answers{} << qint64(1) << QList<double>{2, 4} << stopped << false;
        QTest::newRow("silent after the headers: three stalls end it")
            << Answers(3, {Fault::stallAfter, 0}) << qint64(0) << QList<double>{2, 4} << stopped << false;
        // Two stalls stay under the limit, and the third request gets the normal answer.
        QTest::newRow("two stalls, then the file")
            << Answers(2, {Fault::stallAfter, 0}) << qint64(0) << QList<double>{2, 4} << ok << true;
    }

    // Whatever the server does, the fetch ends: what it writes is bounded
    // by the expected size, and a server that drips or goes silent is
    // given up after a few floor windows, not after every retry.
    void hostileAnswersEndTheFetch()
    {
        QFETCH(Answers, script);
        QFETCH(qint64, dripBytes);
        QFETCH(QList<double>, waits);
        QFETCH(QString, outcome);
        QFETCH(bool, whole);
        for (const ModelFileServer::Answer& answer : script)
            m_server->enqueue(answer);
        if (dripBytes > 0)
            m_server->setPace(dripBytes, 0.05);
        const QString destination = freshDestination();
        WaitLog scheduler;
        Downloader downloader(scheduler);
        // A short window, so that three stalls take only about a second of real time.
        downloader.setRateFloor(1024, 0.3);
        const std::exception_ptr error =
            run(downloader.fetch(m_server->url("model.bin"), destination, fileSize), scheduler);
        QCOMPARE(::outcome(error), outcome);
        QCOMPARE(scheduler.waits, waits);
        // Holds after a failure too; a file that doesn't exist counts as size 0.
        QVERIFY(QFileInfo(destination).size() <= fileSize);
        if (!error)
            QCOMPARE(QFileInfo(destination).size(), fileSize);
        QCOMPARE(read(destination) == m_content, whole);
    }

    void cancelDuringAWait()
    {
        const QString destination = freshDestination();
        m_server->enqueue({Fault::dropAfter, 50'000});
        WaitLog scheduler;
        Downloader downloader(scheduler);
        std::stop_source stop;
        const std::exception_ptr error = run(
            downloader.fetch(m_server->url("model.bin"), destination, fileSize, {}, stop.get_token()), scheduler,
            [&] {
                // The clock isn't moved, so the fetch has to notice the stop during the wait
                // itself, not when the wait runs out.
                stop.request_stop();
                return true;
            });
        QCOMPARE(::outcome(error), QStringLiteral("cancelled"));
        QCOMPARE(scheduler.waits, QList<double>{2});
        QCOMPARE(scheduler.clock.monotonicSeconds(), 0.0); // ended without the wait running out
        QCOMPARE(m_server->requests().size(), 1);
        // Cancelling keeps the partial file, just as a failure does.
        QCOMPARE(QFileInfo(destination).size(), 50'000);
    }

    void destinationThatCantBeOpened()
    {
        const QString destination = m_dir.filePath("missing-folder/model.bin");
        WaitLog scheduler;
        Downloader downloader(scheduler);
        const std::exception_ptr error = run(downloader.fetch(m_server->url("model.bin"), destination, fileSize), scheduler);
        QVERIFY(::outcome(error).startsWith("file: "));
        // Opening the destination is part of each pass, so its failure is retried like others. It
        // comes before the request, which is why the server sees none.
        QCOMPARE(scheduler.waits.size(), Downloader::retries);
        QVERIFY(m_server->requests().isEmpty());
    }

    void nothingExpected()
    {
        const QString destination = freshDestination();
        WaitLog scheduler;
        Downloader downloader(scheduler);
        QVERIFY(!run(downloader.fetch(m_server->url("model.bin"), destination, 0), scheduler));
        // With 0 bytes expected there is nothing to fetch, and not even an empty file is created.
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(m_server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDownloader)
#include "TestDownloader.moc"

/*
 * Checks the progress texts and numbers a batch derives from its files: ready line, summary,
 * fraction, time left, position and output folder. No audio is processed. Each row describes files
 * by state, length and audio done, and made() turns them into a preview batch at a given stage
 * with a fake clock. The test then compares a single value, so a row fully describes its case.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "Support/FakeClock.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::FakeClock;
using State = TranscriptionBatch::Item::State;
using Stage = BatchQueue::Stage;
using File = TranscriptionBatch::PreviewFile;
using Files = QList<TranscriptionBatch::PreviewFile>;

// QTest keeps column values as QVariants, so both types must be declared as metatypes before
// addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An empty optional means the length hasn't been measured, which is different from a length of
// zero.
const std::optional<double> unknown;

File file(State::Kind kind, std::optional<double> duration = unknown, double done = 0)
{
    // The counter runs on across calls and rows, so a file's number depends on what was built
    // before it. No expected text should contain these names.
    static int n = 0;
    return {QStringLiteral("f%1.mp3").arg(++n), std::nullopt, State::of(kind), duration, 0, done};
}

File running(std::optional<double> duration, double done)
{
    return {QStringLiteral("now.mp3"), std::nullopt, State::transcribingAt(0), duration, 0, done};
}

// The default of 4 minutes is where the summary row gets its "in 4 min". The clock is taken by
// reference, so tests declare it before the batch.
std::unique_ptr<TranscriptionBatch> made(const Files& files, Stage stage, FakeClock& clock,
                                         const QStringList& skipped = {}, double minutes = 4)
{
    return TranscriptionBatch::preview(QUrl::fromLocalFile("/home/ann/Talks"), files, skipped, stage, BatchOptions{},
                                       minutes, clock);
}

} // namespace

class TestTranscriptionBatchProgress : public QObject {
    Q_OBJECT

private slots:
    void readyLine_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QString>("line");
        QTest::newRow("one measured file") << Files{file(State::waiting, 65)} << QStringList{}
                                           << "1 file \u00B7 01:05 of audio";
        // The unmeasured file is taken to be as long as the average measured one: 65 s twice is
        // 130 s, or 02:10. The word "about" marks the estimate, and with nothing measured the
        // length is left out.
        QTest::newRow("one not measured yet") << Files{file(State::waiting, 65), file(State::waiting)}
                                              << QStringList{} << "2 files \u00B7 about 02:10 of audio";
        QTest::newRow("none measured") << Files{file(State::waiting), file(State::waiting)} << QStringList{}
                                       << "2 files";
        QTest::newRow("nothing") << Files{} << QStringList{} << "0 files";
        QTest::newRow("a skip") << Files{file(State::waiting, 3600)} << QStringList{"notes.txt"}
                                << "1 file \u00B7 1:00:00 of audio \u00B7 1 skipped";
    }

    void readyLine()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, skipped);
        QFETCH(QString, line);
        FakeClock clock;
        QCOMPARE(made(files, Stage::ready, clock, skipped)->readyLine(), line);
    }

    void summary_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("line");
        QTest::newRow("one failed") << Files{file(State::failed, 30)} << "0 transcribed \u00B7 1 failed";
        // Only finished transcripts count as audio: the failed 30 s and the cancelled 40 s are
        // left out. The second done file has no length and isn't estimated here, so the total
        // stays at 65 s, or 01:05.
        QTest::newRow("all kinds")
            << Files{file(State::done, 65), file(State::done), file(State::failed, 30), file(State::cancelled, 40)}
            << "2 transcribed \u00B7 1 failed \u00B7 1 cancelled \u00B7 01:05 of audio in 4 min";
        // Without a known length the whole last part goes, the minutes included.
        QTest::newRow("nothing known") << Files{file(State::done)} << "1 transcribed";
    }

    void summary()
    {
        QFETCH(Files, files);
        QFETCH(QString, line);
        FakeClock clock;
        QCOMPARE(made(files, Stage::finished, clock)->summary(), line);
    }

    void fraction_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<double>("fraction");
        // With every file cancelled there is no audio to divide by, so the stage decides: 1 when
        // finished, 0 while running.
        QTest::newRow("all cancelled, finished") << Files{file(State::cancelled, 10)} << Stage::finished << 1.0;
        QTest::newRow("all cancelled, running") << Files{file(State::cancelled, 10)} << Stage::running << 0.0;
        QTest::newRow("nothing, ready") << Files{} << Stage::ready << 0.0;
        // Done audio over total audio: (60 + 30 + 0) / (60 + 60 + 120) = 90 / 240 = 0.375.
        QTest::newRow("by audio") << Files{file(State::done, 60), running(60, 30), file(State::waiting, 120)}
                                  << Stage::running << 0.375;
        // The done file counts as 100 s, the average of the two measured ones: (100 + 50 + 0) /
        // 300 = 0.5.
        QTest::newRow("an unknown length counts the average")
            << Files{file(State::done), running(100, 50), file(State::waiting, 100)} << Stage::running << 0.5;
        // The cancelled 600 s are in neither sum, which leaves 60 / 120. If they stayed in the
        // total, the bar could never fill.
        QTest::newRow("cancelled files drop out")
            << Files{file(State::done, 60), file(State::cancelled, 600), file(State::waiting, 60)} << Stage::running
            << 0.5;
        // A file can report more audio done than was measured, here 100 of 60 s, and the result
        // must still stop at 1.
        QTest::newRow("past the measured length") << Files{running(60, 100)} << Stage::running << 1.0;
        // With no length known at all, files are counted instead: done and failed make 2 of 4. The
        // 5 s of the running file don't count.
        QTest::newRow("by count") << Files{file(State::done), file(State::failed), running(unknown, 5), file(State::waiting)}
                                  << Stage::running << 0.5;
    }

    void fraction()
    {
        QFETCH(Files, files);
        QFETCH(Stage, stage);
        QFETCH(double, fraction);
        FakeClock clock;
        QCOMPARE(made(files, stage, clock)->fraction(), fraction);
    }

    // The preview runs at 21 times real time: spent = audio done ÷ 21.
    void timeLeft_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<std::optional<QString>>("left");
        const std::optional<QString> none;
        QTest::newRow("not running") << Files{file(State::done, 600), file(State::waiting, 600)} << Stage::finished
                                     << none;
        // Only 20 / 21, or about 1 s, has been spent, too little to judge the speed by. The next
        // row has spent 42 / 21 = 2 s and still gives no estimate.
        QTest::newRow("20 s of audio done") << Files{running(600, 20), file(State::waiting, 600)} << Stage::running
                                            << none;
        QTest::newRow("2 s spent") << Files{running(600, 42), file(State::waiting, 600)} << Stage::running << none;
        // Left are 540 s of the running file and 600 s waiting: 1140 / 21 is about 54 s.
        QTest::newRow("under a minute") << Files{file(State::done, 600), running(600, 60), file(State::waiting, 600)}
                                        << Stage::running << std::optional<QString>("less than a minute left");
        // The unmeasured file counts as the average, 600 s. That leaves 540 + 3 × 600 = 2340 s,
        // and 2340 / 21 is about 111 s, which rounds to 2 minutes.
        QTest::newRow("minutes")
            << Files{file(State::done, 600), running(600, 60), file(State::waiting, 600), file(State::waiting, 600),
                     file(State::waiting)}
            << Stage::running << std::optional<QString>("about 2 min left");
        // A running file of unknown length adds no remaining time, and nothing else is waiting, so
        // no text is shown.
        QTest::newRow("nothing left") << Files{file(State::done, 600), running(unknown, 60)} << Stage::running << none;
    }

    void timeLeft()
    {
        QFETCH(Files, files);
        QFETCH(Stage, stage);
        QFETCH(std::optional<QString>, left);
        FakeClock clock;
        QCOMPARE(made(files, stage, clock)->timeLeft(), left);
    }

    void position_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("position");
        const File w = file(State::waiting, 10);
        // Between two files the next one is counted: two are over, failed included, so the third
        // is up. When all are done the number stays at the total instead of going one past it.
        QTest::newRow("between files") << Files{file(State::done), file(State::failed), w, w, w} << "3 of 5";
        QTest::newRow("all done") << Files{file(State::done), file(State::done)} << "2 of 2";
        QTest::newRow("the second runs") << Files{file(State::done), running(10, 1), w} << "2 of 3";
        // Cancelled files leave both numbers: two files remain, one is done and the waiting one is
        // the second.
        QTest::newRow("cancelled drop out") << Files{file(State::cancelled), file(State::done), w} << "2 of 2";
        QTest::newRow("nothing") << Files{} << "0 of 0";
    }

    void position()
    {
        QFETCH(Files, files);
        QFETCH(QString, position);
        FakeClock clock;
        QCOMPARE(made(files, Stage::running, clock)->position(), position);
    }

    void outputFolderText()
    {
        FakeClock clock;
        const auto batch = TranscriptionBatch::preview(QUrl::fromLocalFile(QDir::homePath() + "/Talks"),
                                                       {file(State::waiting)}, {}, Stage::ready, BatchOptions{}, 0,
                                                       clock);
        // The default lies beside the dropped folder, not inside it, and the home folder is
        // shortened to a tilde.
        QCOMPARE(batch->outputFolderText(), QStringLiteral("~/Transcripts"));
        BatchOptions options;
        options.folder = "/srv/out";
        batch->setOptions(options);
        QCOMPARE(batch->outputFolderText(), QStringLiteral("/srv/out"));
        batch->useDefaultFolder();
        // Going back to the default clears the chosen folder instead of storing the default path
        // in the options.
        QCOMPARE(batch->options().folder, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionBatchProgress)
#include "TestTranscriptionBatchProgress.moc"

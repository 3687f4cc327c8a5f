// The transcription windows' sample recordings, jobs and shots.

#include "PemzoClipboardKit/Previews/TranscribeSamples.h"

#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"

#include "Support/FakeClock.h"

#include <QTest>

#include <algorithm>

using namespace pemzo;

namespace {

using Phase = TranscriptionJob::Phase;

// Checks the made-up recordings behind the transcription windows from the inside out: first the
// segments and the text joined from them, then the jobs and batch lists built on those, and last
// the finished shots. Jobs are made with TranscriptionJob::preview over a fake clock, so times
// counted back from now can be compared exactly. The clock goes in by reference, and each test
// declares it before its jobs so that it outlives them. filmJob makes the finished film job, with
// or without polished text.
std::unique_ptr<TranscriptionJob> filmJob(Clock& clock, bool polished)
{
    return TranscriptionJob::preview(TranscribeSamples::filmURL(), 7550, 7550, TranscribeSamples::filmResult(),
                                     Phase::done(), polished, false, true, clock);
}

} // namespace

class TestTranscribeSamples : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixes the timing as well as the words, as later checks depend on both: the joined text, the
    // polished paragraph and the search for "keeper".
    void filmSegments()
    {
        const auto& film = TranscribeSamples::film();
        QCOMPARE(film.size(), 26);
        QCOMPARE(film.first().start, 4.2);
        QCOMPARE(film.at(9).start, 76.4);
        QCOMPARE(film.at(17).end, 146.8);
        QCOMPARE(film.last().end, 216.1);
        // Indexes of the segments that follow a long pause, not of those before one.
        const QList<int> longPauses{3, 6, 9, 12, 15, 18, 21, 23};
        // Starts at 1 because a pause is measured back to the segment before.
        for (int i = 1; i < film.size(); ++i) {
            const double pause = film.at(i).start - film.at(i - 1).end;
            // The slack of 1e-9 absorbs rounding from subtracting decimal fractions. Segment 9
            // starts at 76.4, so the one before it has to end between 69.7 and 71.7. Any other
            // pause must be 0.6 or 0.7.
            if (longPauses.contains(i))
                QVERIFY2(pause >= 4.7 - 1e-9 && pause <= 6.7 + 1e-9, qPrintable(QString::number(i)));
            else
                QVERIFY2(qFuzzyCompare(pause, 0.6) || qFuzzyCompare(pause, 0.7), qPrintable(QString::number(i)));
        }
        QCOMPARE(film.at(0).text, QStringLiteral("The lighthouse at the end of the bay was built in 1874."));
        QCOMPARE(film.at(1).text, QStringLiteral("For more than a hundred years, a keeper climbed its hundred and twelve "
                                                 "steps every evening at dusk."));
        QCOMPARE(film.at(3).text, QStringLiteral("Um, most nights nothing happened at all."));
        QCOMPARE(film.at(9).text,
                 QStringLiteral("So what does a lighthouse keeper actually do when the light is working?"));
        QList<int> keeper;
        // Counts from 1 and ignores case: the question at index 9 gives 10. Changing a sentence so
        // that it gains or loses the word alters this list.
        for (int i = 0; i < film.size(); ++i)
            if (film.at(i).text.contains(QStringLiteral("keeper"), Qt::CaseInsensitive))
                keeper.append(i + 1);
        QCOMPARE(keeper, (QList<int>{2, 10, 16, 26}));
    }

    // Checks that the joined text follows from the segments, with one space between neighbours:
    // "1874." and "For more" come from the first two.
    void results()
    {
        const OfflineTranscriber::Result film = TranscribeSamples::filmResult();
        QCOMPARE(film.seconds, 7550.0);
        QCOMPARE(film.segments, TranscribeSamples::film());
        QVERIFY(film.text.startsWith(QStringLiteral("The lighthouse at the end of the bay was built in 1874. For more")));
        QVERIFY(!film.text.contains(QStringLiteral("  ")));
        const OfflineTranscriber::Result call = TranscribeSamples::callResult();
        QCOMPARE(call.seconds, 1934.0);
        QCOMPARE(call.segments.size(), 4);
        QCOMPARE(call.segments.at(2).start, 17.0);
        QCOMPARE(call.segments.at(3).end, 27.9);
        // Takes the third segment from the sample itself, so this checks the joining around it:
        // the text before must end in "Tuesday." and the fourth segment must follow.
        QVERIFY(call.text.endsWith(QStringLiteral("Tuesday. ") + call.segments.at(2).text + QStringLiteral(" Yes. I'll have "
                                                                                                       "them by Thursday "
                                                                                                       "night, so we can "
                                                                                                       "look at them "
                                                                                                       "together.")));
        // Only the ends of the paths are compared, so the folders in front may differ from one
        // machine to another.
        QVERIFY(TranscribeSamples::callURL().toLocalFile().endsWith(QStringLiteral("/Desktop/Team call 2026-10-24.m4a")));
        QVERIFY(TranscribeSamples::filmURL().toLocalFile().endsWith(QStringLiteral(").mp4")));
    }

    // startedBefore is in milliseconds while done and duration are in seconds. Each row has 50 ms
    // for every second done, which is 20 times real time: 2710 × 50 = 135'500 and 1934 × 50 =
    // 96'700.
    void jobs_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<double>("done");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("startedBefore");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("label");
        QTest::newRow("running film") << 0 << 2710.0 << 7550.0 << 135'500 << int(Phase::Kind::transcribing)
                                      << "Your voice v3";
        QTest::newRow("short call") << 1 << 1934.0 << 1934.0 << 96'700 << int(Phase::Kind::done) << "Your voice v3";
        QTest::newRow("downloading call") << 2 << 0.0 << 0.0 << 0 << int(Phase::Kind::downloading) << "";
    }

    // Takes one job through each of three phases: part way through, finished, and still fetching
    // its file. Only the finished one is given a result.
    void jobs()
    {
        QFETCH(int, which);
        QFETCH(double, done);
        QFETCH(double, duration);
        QFETCH(int, startedBefore);
        QFETCH(int, phase);
        QFETCH(QString, label);
        test::FakeClock clock;
        const QUrl call = TranscribeSamples::callURL();
        std::unique_ptr<TranscriptionJob> job;
        if (which == 0)
            job = TranscriptionJob::preview(TranscribeSamples::filmURL(), 2710, 7550, std::nullopt, Phase::transcribing(),
                                            false, false, true, clock);
        else if (which == 1)
            job = TranscriptionJob::preview(call, 1934, 1934, TranscribeSamples::callResult(), Phase::done(), false,
                                            false, true, clock);
        else
            job = TranscriptionJob::preview(call, 0, 0, std::nullopt, Phase::downloading(), false, false, true, clock);
        QCOMPARE(job->done(), done);
        QCOMPARE(job->duration(), duration);
        // Exact only because the clock is fake: real time passing between making the job and this
        // line would shift the difference.
        QCOMPARE(job->started(), clock.nowMillis() - startedBefore);
        QCOMPARE(int(job->phase().kind), phase);
        QCOMPARE(job->modelLabel(), label);
        QCOMPARE(job->workers(), 3);
        // Holds for the row in the transcribing phase too: a preview job shows that phase without
        // doing any work.
        QVERIFY(!job->isRunning());
        // About 92.1 seconds. This is a value of its own and not the 96.7 seconds between started
        // and now.
        if (which == 1)
            QCOMPARE(job->finishedIn(), std::optional(1934.0 / 21));
        if (which == 2) {
            QCOMPARE(job->downloadFrom(), QStringLiteral("iCloud"));
            QCOMPARE(job->fileBytes(), 1'912'000'000);
            // The download began 42 seconds ago, whereas started is equal to now for this job, as
            // no audio has been transcribed yet.
            QCOMPARE(job->downloadStarted(), clock.nowMillis() - 42'000);
        }
    }

    // Compares a polished job with a plain one from the same recording, to show that polishing
    // adds a second text and leaves the heard one and all times as they were.
    void polishedDiffersOnlyByTheComma()
    {
        test::FakeClock clock;
        const auto plain = filmJob(clock, false);
        const auto polished = filmJob(clock, true);
        QVERIFY(!plain->polished());
        QVERIFY(polished->polished());
        QVERIFY(polished->showPolished());
        const QList<TranscriptParagraph>& heard = polished->paragraphs();
        const QList<TranscriptParagraph>& written = *polished->polished();
        QCOMPARE(heard, plain->paragraphs());
        // Needed before the loop, which uses one index for both lists.
        QCOMPARE(written.size(), heard.size());
        int changed = 0;
        for (qsizetype i = 0; i < heard.size(); ++i) {
            QCOMPARE(written[i].start, heard[i].start);
            QCOMPARE(written[i].end, heard[i].end);
            if (written[i].text != heard[i].text) {
                ++changed;
                // The segment reads "Um, most nights nothing", so the paragraphs are already
                // tidied: the filler is gone and the sentence starts with a capital.
                QVERIFY(heard[i].text.contains(QStringLiteral("Most nights nothing")));
                // Works on a copy because replace changes the string in place. Deriving the
                // expected text this way means nothing but the comma may differ.
                QCOMPARE(written[i].text, QString(heard[i].text).replace(QStringLiteral("Most nights"),
                                                                         QStringLiteral("Most nights,")));
            }
        }
        // Without the count, a polished text identical to the heard one would pass the loop
        // unnoticed.
        QCOMPARE(changed, 1);
        QCOMPARE(polished->shown(), written);
    }

    void settingsStayInMemory()
    {
        test::FakeClock clock;
        // The three flags in a row are polished, polish and showTimes. They are easy to swap, and
        // the checks below show which is which.
        const auto job = TranscriptionJob::preview(TranscribeSamples::filmURL(), 7550, 7550,
                                                   TranscribeSamples::filmResult(), Phase::done(), false, true, false,
                                                   clock);
        QVERIFY(!job->showTimes());
        QVERIFY(job->polish);
        // Another job doesn't see the first one's settings.
        QVERIFY(filmJob(clock, false)->showTimes());
    }

    // Waiting and done need not add up to the files. The running list has 7 files with 3 waiting
    // and 2 done, which leaves 2 in other states; the done list leaves 1.
    void batchLists_data()
    {
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("done");
        QTest::newRow("ready") << int(TranscribeSamples::BatchList::ready) << 6 << 6 << 0;
        QTest::newRow("running") << int(TranscribeSamples::BatchList::running) << 7 << 3 << 2;
        QTest::newRow("done") << int(TranscribeSamples::BatchList::done) << 7 << 0 << 6;
    }

    void batchLists()
    {
        QFETCH(int, list);
        QFETCH(int, files);
        QFETCH(int, waiting);
        QFETCH(int, done);
        using State = TranscriptionBatchItem::State;
        const auto samples = TranscribeSamples::files(TranscribeSamples::BatchList(list));
        QCOMPARE(samples.size(), files);
        int waited = 0;
        int finished = 0;
        for (const auto& file : samples) {
            // Each comparison adds 1 or 0, so both totals are counted in one pass.
            waited += file.state.kind == State::waiting;
            finished += file.state.kind == State::done;
            // This file has no known duration while it waits, so a list has to cope with a missing
            // one.
            if (file.name == QLatin1String("04 Questions.m4a") && file.state.kind == State::waiting)
                QVERIFY(!file.duration);
            if (file.name == QLatin1String("03 Coastlines.mp4")) {
                QCOMPARE(file.folder, std::optional(QStringLiteral("Week 2")));
                // The progress is checked only where the file is being transcribed. In the other
                // states its folder alone matters.
                if (file.state.kind == State::transcribing) {
                    QCOMPARE(file.state.fraction, 0.42);
                    QCOMPARE(file.done, 1037.0);
                }
            }
        }
        QCOMPARE(waited, waiting);
        QCOMPARE(finished, done);
    }

    // Covers the shots that aren't batch windows in detail. The batch ones get only the check of
    // suffix against dark flag here and are opened in batchShots.
    void shotsAreReaderWindows()
    {
        const std::vector<Previews::Shot> shots = TranscribeSamples::shots();
        for (const Previews::Shot& shot : shots) {
            if (!shot.name.startsWith(QStringLiteral("transcribe-batch-"))) {
                QCOMPARE(shot.size, QSize(760, 660));
                // A window of another type gives a null pointer, so the check after it tests the
                // kind of window as well.
                const auto* view = dynamic_cast<const TranscriptionView*>(shot.widget.get());
                QVERIFY(view);
                if (shot.name == QLatin1String("transcribe-reader-search-dark"))
                    QCOMPARE(view->search().query(), QStringLiteral("keeper"));
            }
            QCOMPARE(shot.dark, shot.name.endsWith(QStringLiteral("-dark")));
        }
        // The golden table in TestShotList.cpp has 17 transcribe- rows too, so adding a shot means
        // changing both places.
        QCOMPARE(shots.size(), size_t(17));
    }

    // A startedBefore of -1 means the batch hasn't started. Otherwise it is the time from start to
    // finish in milliseconds: 660'000 is 11 minutes.
    void batchShots_data()
    {
        using Stage = TranscriptionBatch::Stage;
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("formats");
        QTest::addColumn<qint64>("startedBefore");
        QTest::newRow("ready") << "transcribe-batch-ready-light" << 6 << 3 << int(Stage::ready) << 1 << qint64(-1);
        QTest::newRow("running") << "transcribe-batch-running-dark" << 7 << 3 << int(Stage::running) << 1
                                 << qint64(180'000);
        QTest::newRow("done") << "transcribe-batch-done-dark" << 7 << 3 << int(Stage::finished) << 1 << qint64(660'000);
        QTest::newRow("separate") << "transcribe-batch-separate-dark" << 6 << 0 << int(Stage::ready) << 2 << qint64(-1);
        QTest::newRow("empty") << "transcribe-batch-empty-dark" << 0 << 0 << int(Stage::ready) << 1 << qint64(-1);
    }

    void batchShots()
    {
        QFETCH(QString, name);
        QFETCH(int, items);
        QFETCH(int, skipped);
        QFETCH(int, stage);
        QFETCH(int, formats);
        QFETCH(qint64, startedBefore);
        const std::vector<Previews::Shot> shots = TranscribeSamples::shots();
        const auto found = std::find_if(shots.cbegin(), shots.cend(), [&](const Previews::Shot& s) { return s.name == name; });
        // Guards the uses of found below, as an unknown name leaves it at the end of the list.
        QVERIFY(found != shots.cend());
        QCOMPARE(found->size, QSize(860, 620));
        const auto* view = dynamic_cast<const BatchView*>(found->widget.get());
        QVERIFY(view);
        const TranscriptionBatch& batch = view->batch();
        QCOMPARE(batch.items().size(), items);
        QCOMPARE(batch.skipped().size(), skipped);
        QCOMPARE(int(batch.stage()), stage);
        QCOMPARE(batch.options().formats.size(), formats);
        QVERIFY(batch.options().timestamps);
        QVERIFY(batch.options().subfolders);
        QVERIFY(!batch.options().folder);
        // Holds for the empty batch as well: it has a source folder but no items.
        QCOMPARE(batch.sources(), QList<QUrl>{TranscribeSamples::lectures()});
        if (startedBefore < 0) {
            QVERIFY(!batch.started());
        } else {
            QVERIFY(batch.started());
            // The running time is compared only for a batch that has an end. One without it is
            // checked just for having started.
            if (batch.finishedAt())
                QCOMPARE(*batch.finishedAt() - *batch.started(), startedBefore);
        }
    }
};

// Gives this test its own main, so it is built and run apart from the other test classes.
QTEST_MAIN(TestTranscribeSamples)
#include "TestTranscribeSamples.moc"

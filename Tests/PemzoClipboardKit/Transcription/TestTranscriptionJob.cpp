/*
 * Drives TranscriptionJob through a whole transcription without decoding anything, except in the
 * last test. A Rig gives the job a scripted runner: the test sends steps, progress and a model
 * label through its events, sets an output or an error, and opens the gate to let the run end. The
 * job turns these into its phase, times and paragraphs, which the tests read back. Other tests
 * hand over a result with finish and go on to polishing, exporting and copying, or check the
 * static helpers for wording, grouping and alignment. The last test runs the real engine on an
 * encoded speech file.
 */
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"

#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "PemzoClipboardKit/ScriptedRunner.h"
#include "Support/FakeClock.h"
#include "Support/MediaFiles.h"
#include "Support/SherpaSession.h"
#include "Support/TranscriptValues.h"
#include "Support/VoiceAssets.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QLocale>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroFuture>

#include <random>
#include <thread>
#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;
using Phase = TranscriptionJob::Phase;
using Step = FileTranscriber::Step;
using Format = TranscriptExport::Format;
using Paragraphs = QList<TranscriptParagraph>;
using Runs = QList<TranscriptionJob::Run>;

// These three let the data tables below hold runs, exceptions and phases as columns.
Q_DECLARE_METATYPE(Runs)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(pemzo::TranscriptionJob::Phase)

namespace pemzo {
// Prints a phase by name in failed comparisons, with its message if there is one. The names are
// indexed by the kind's number, so they must follow the order of its enumerators.
char* toString(const TranscriptionJob::Phase& phase)
{
    static const char* const names[] = {"failed", "downloading", "opening", "loadingModel",
                                        "transcribing", "done", "cancelled"};
    return QTest::toString(QString::fromLatin1(names[int(phase.kind)])
                           + (phase.message.isEmpty() ? QString() : ": " + phase.message));
}
} // namespace pemzo

namespace {

// Polishes each piece once the test opens its gate, with the answer given.
struct ScriptedPolish {
    // Texts in the order they were asked for; the gate and the answer of each share its index.
    QStringList asked;
    QList<Gate> gates;
    // Filled by the test beforehand. An index past the end yields an empty optional, which means
    // no answer.
    QList<std::optional<QString>> answers;

    // The returned function holds a pointer to this object, so the object must stay in place while
    // the job may call it.
    TranscriptionJob::Polish polish()
    {
        return [this](QString text) { return play(this, text); };
    }

    // A static function rather than a coroutine lambda: its parameters are copied into the
    // coroutine's frame and survive the wait, while captures would live in a lambda that may be
    // gone by then.
    static QCoro::Task<std::optional<QString>> play(ScriptedPolish* self, QString text)
    {
        // Taken before the wait, as a later call could lengthen the list in the meantime.
        const qsizetype index = self->asked.size();
        self->asked.append(text);
        self->gates.append(Gate());
        QFuture<void> waiting = self->gates.last().future();
        // Suspends here and leaves the event loop free until the test opens this call's gate.
        co_await waiting;
        co_return self->answers.value(index);
    }
};

// Ten seconds of sound in two segments, each with start, end and raw text. The spoken "period"
// lets the tests tell cleaned paragraphs from raw segments: the first is expected as "We met at
// noon."
const OfflineTranscriber::Result heard{
    "We met at noon. Then we left.", {{0.5, 2, "we met at noon period"}, {8, 9, "then we left period"}}, 10};

QString words(int n)
{
    return QStringList(n, QStringLiteral("w")).join(QLatin1Char(' '));
}

} // namespace

class TestTranscriptionJob : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    SherpaSession m_libraries;

    // Only the path matters to the scripted tests, which take the name and the folder from it;
    // none of them writes this file.
    QUrl source() const { return QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("talk.m4a"))); }

    // One job with its own clock, settings, pasteboard and script. The job is declared last, so it
    // is built after what it is given and destroyed before it.
    struct Rig {
        FakeClock clock;
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        ScriptedRunner script;
        TranscriptionJob job;

        // The runner is replaced before any start, so no test with a Rig reaches the real one.
        explicit Rig(const QUrl& url) : job(url, defaults, pasteboard, clock) { job.runner = script.runner(); }
        // Starts a run and lets it report each step.
        void startWith(const QList<Step>& steps)
        {
            // The steps follow without a turn of the event loop, so start has to reach the runner
            // before it returns.
            job.start();
            for (const Step& step : steps)
                script.events.step(step);
        }
        // Lets the run end and waits for the job to settle.
        bool ends(const Phase& phase)
        {
            // The phase alone isn't enough to wait for: after a cancel it reads cancelled while
            // the run is still on its way. Gives up after five seconds and returns false.
            script.gate.open();
            return QTest::qWaitFor([&] { return job.phase() == phase && !job.isRunning(); }, 5000);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // The expected sentences and the comma in "1,234 words" depend on this locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // If this fails, Qt Test runs none of the test functions.
        QVERIFY(m_libraries.openFake());
    }

    // Each step sets its fields and the phase; the decoders' start resets the clock.
    void steps()
    {
        Rig rig(source());
        QCOMPARE(rig.job.phase(), Phase::opening());
        rig.startWith({Step::downloading(FileTranscriber::fromICloud, 9000, std::nullopt)});
        // The fake clock stands still unless advanced, so this is still the moment of the first
        // download step.
        const qint64 downloadStarted = rig.clock.nowMillis();
        QCOMPARE(rig.job.phase(), Phase::downloading());
        QCOMPARE(rig.job.downloadStarted(), downloadStarted);
        rig.clock.advance(3);
        // A second download step updates the bytes but must keep the start time, which is now 3 s
        // back.
        rig.script.events.step(Step::downloading(FileTranscriber::fromICloud, 9000, 4500));
        QCOMPARE(rig.job.downloadFrom(), FileTranscriber::fromICloud);
        QCOMPARE(rig.job.fileBytes(), qint64(9000));
        QCOMPARE(rig.job.downloaded(), std::optional<qint64>(4500));
        QCOMPARE(rig.job.downloadStarted(), downloadStarted);
        rig.script.events.step(Step::opening());
        QCOMPARE(rig.job.phase(), Phase::opening());
        rig.script.events.step(Step::loadingModel());
        QCOMPARE(rig.job.phase(), Phase::loadingModel());
        rig.script.events.model("Parakeet");
        QCOMPARE(rig.job.modelLabel(), "Parakeet");
        rig.clock.advance(2);
        // The duration is still 0 here; the next step brings 600 without starting the decoding
        // time afresh.
        rig.script.events.step(Step::transcribing(4, 0));
        QCOMPARE(rig.job.workers(), 4);
        QCOMPARE(rig.job.duration(), 0.0);
        QCOMPARE(rig.job.started(), rig.clock.nowMillis());
        rig.script.events.step(Step::transcribing(4, 600));
        QCOMPARE(rig.job.duration(), 600.0);
        QCOMPARE(rig.job.phase(), Phase::transcribing());

        // Progress arrives from decoding threads and lands on the main thread.
        std::thread([&] { rig.script.events.progress(42); }).join();
        // The thread has already ended, but its value reaches the job through the event loop, so
        // the comparison has to wait for it.
        QTRY_COMPARE(rig.job.done(), 42.0);

        // These 30 s are all that finishedIn counts; the 5 s spent before decoding are left out.
        rig.clock.advance(30);
        // The output carries the result, a final model label and the number of workers, and the
        // last two replace what the steps reported.
        rig.script.output = {heard, "Parakeet (trained)", 3};
        bool told = false;
        rig.job.onFinished = [&](const OfflineTranscriber::Result& result) { told = result == heard; };
        QVERIFY(rig.ends(Phase::done()));
        QVERIFY(told);
        QCOMPARE(rig.job.finishedIn(), std::optional<double>(30));
        QCOMPARE(rig.job.modelLabel(), "Parakeet (trained)");
        QCOMPARE(rig.job.workers(), 3);
        // At the end done takes the result's 10 s in place of the 42 reported, while the duration
        // keeps the 600 from the step.
        QCOMPARE(rig.job.done(), 10.0);
        QCOMPARE(rig.job.duration(), 600.0);
        QCOMPARE(rig.job.paragraphs(), (Paragraphs{{0.5, 2, "We met at noon."}, {8, 9, "Then we left."}}));

        // Late steps and progress change nothing.
        rig.script.events.step(Step::opening());
        rig.script.events.progress(3);
        // Delivers any progress still queued, so that a wrong change would be visible to the
        // comparisons below.
        QCoreApplication::processEvents();
        QCOMPARE(rig.job.phase(), Phase::done());
        QCOMPARE(rig.job.done(), 10.0);
    }

    void failures_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<Phase>("phase");
        // A problem of the reader's brings a sentence meant for the user, and the phase shows it.
        QTest::newRow("the reader's sentence") << std::make_exception_ptr(AudioFileReader::Problem::noAudio()) << false
                                               << Phase::failed("The file has no sound to transcribe.");
        // The text of any other exception is kept from the user, who gets a general sentence.
        QTest::newRow("an error without one") << std::make_exception_ptr(std::runtime_error("vector::reserve"))
                                              << false << Phase::failed("It couldn't be transcribed.");
        QTest::newRow("cancelled by the run") << std::make_exception_ptr(OfflineTranscriber::Cancelled{}) << false
                                              << Phase::cancelled();
        // The same error as in the first row, but the earlier cancel decides the phase.
        QTest::newRow("any error once cancelled")
            << std::make_exception_ptr(AudioFileReader::Problem::noAudio()) << true << Phase::cancelled();
    }

    void failures()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, cancelFirst);
        QFETCH(Phase, phase);
        Rig rig(source());
        rig.startWith({Step::opening()});
        if (cancelFirst)
            rig.job.cancel();
        // Set while the run waits at the gate, so it is thrown only when ends opens it.
        rig.script.error = error;
        QVERIFY(rig.ends(phase));
        QCOMPARE(rig.job.result(), std::nullopt);
    }

    // A cancel while the model loads ends the job at once; the runner's
    // result that comes later is dropped, and no second run starts while
    // the first is on its way. Once it has ended, a start runs again with a
    // fresh flag.
    void cancelWhileTheModelLoads()
    {
        Rig rig(source());
        int finished = 0;
        rig.job.onFinished = [&](const OfflineTranscriber::Result&) { ++finished; };
        rig.startWith({Step::opening(), Step::loadingModel()});
        // Holding on to the first flag keeps its address from being used again, so the comparison
        // with the second run's flag below means something.
        const std::shared_ptr<TranscriptionJob::Cancel> first = rig.job.cancelFlag();
        rig.job.cancel();
        QCOMPARE(rig.job.phase(), Phase::cancelled());
        // The runner sees the cancel through its events, although its run has not ended.
        QVERIFY(rig.script.events.cancelled());
        rig.script.events.step(Step::transcribing(2, 60));
        QCOMPARE(rig.job.phase(), Phase::cancelled());

        // The first run still waits at its gate, so this start is refused and the count stays at
        // 1.
        rig.job.start();
        QCOMPARE(rig.script.runs, 1);
        QCOMPARE(rig.job.phase(), Phase::cancelled());

        rig.script.output = {heard, "Parakeet", 1};
        // The phase is cancelled already; what this waits for is the end of the run.
        QVERIFY(rig.ends(Phase::cancelled()));
        QCOMPARE(rig.job.result(), std::nullopt);
        QCOMPARE(finished, 0);

        rig.job.start();
        QCOMPARE(rig.script.runs, 2);
        QCOMPARE(rig.job.phase(), Phase::opening());
        QVERIFY(rig.job.cancelFlag() != first);
        QVERIFY(!rig.script.events.cancelled());
        QVERIFY(rig.ends(Phase::done()));
        QCOMPARE(finished, 1);
        // A job that is done stays done: cancel acts only on a run in progress.
        rig.job.cancel();
        QCOMPARE(rig.job.phase(), Phase::done());
    }

    // Segments that clean to nothing still leave the recogniser's text.
    void onlyFillers()
    {
        Rig rig(source());
        // Both segments are fillers and clean to nothing, so the one paragraph takes the whole
        // text and spans the file, 0 to 30 s.
        rig.script.output = {{"Hmm.", {{0, 1, "um"}, {2, 3, "uh"}}, 30}, "", 1};
        rig.startWith({Step::opening()});
        QVERIFY(rig.ends(Phase::done()));
        QCOMPARE(rig.job.paragraphs(), (Paragraphs{{0, 30, "Hmm."}}));
        QCOMPARE(rig.job.modelLabel(), QString());
    }

    void finishFromAWindow()
    {
        Rig rig(source());
        const Paragraphs given{{0, 4, "Given."}};
        // No run is needed: finish takes a result made elsewhere. Paragraphs that come with it are
        // used as they are.
        rig.job.finish(heard, 12, "Parakeet", given);
        QCOMPARE(rig.job.phase(), Phase::done());
        QCOMPARE(rig.job.paragraphs(), given);
        QCOMPARE(rig.job.modelLabel(), "Parakeet");
        // No step gave a duration, so it comes from the result's seconds.
        QCOMPARE(rig.job.duration(), 10.0);
        // Without paragraphs they are built from the segments, and the earlier time of 12 s is
        // cleared rather than kept.
        rig.job.finish(heard, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(rig.job.paragraphs(), (Paragraphs{{0.5, 2, "We met at noon."}, {8, 9, "Then we left."}}));
        QCOMPARE(rig.job.finishedIn(), std::nullopt);
        QCOMPARE(rig.job.plainText(), "We met at noon.\nThen we left.");
    }

    void timeLeft_data()
    {
        QTest::addColumn<double>("done");
        QTest::addColumn<QString>("expected");
        // Exactly 5 s is still too little to judge by; an estimate needs more than that.
        QTest::newRow("5 s done") << 5.0 << "";
        // In 10 s of clock time 5.1 s were decoded, 0.51 per second. The 594.9 s left take about
        // 1166 s, or 19.4 min, shown as 19.
        QTest::newRow("5.1 s done") << 5.1 << "about 19 min left";
        QTest::newRow("all done") << 600.0 << "";
    }

    // 10 s of decoding for the seconds done, of a 600 s file.
    void timeLeft()
    {
        QFETCH(double, done);
        QFETCH(QString, expected);
        Rig rig(source());
        rig.startWith({Step::transcribing(1, 600)});
        rig.script.events.progress(done);
        // Progress arrives through the event loop, so the test waits for it before it asks for an
        // estimate.
        QTRY_COMPARE(rig.job.done(), done);
        rig.clock.advance(10);
        // A missing estimate becomes an empty string here, which is what the rows with "" expect.
        QCOMPARE(rig.job.timeLeft().value_or(QString()), expected);
        rig.job.cancel();
        QCOMPARE(rig.job.timeLeft(), std::nullopt);
    }

    void took_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        // Rounding would give 0 s, so one second is the least that is shown.
        QTest::newRow("0.3 s") << 0.3 << "1 s";
        QTest::newRow("59.4 s") << 59.4 << "59 s";
        // Rounding to whole seconds comes before the choice of unit: 59.5 becomes 60, and so 1
        // min, never 60 s.
        QTest::newRow("59.5 s") << 59.5 << "1 min";
        QTest::newRow("59 min") << 3540.0 << "59 min";
        QTest::newRow("an hour") << 3600.0 << "1 h";
        QTest::newRow("65 min") << 3900.0 << "1 h 5 min";
    }

    void took()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptionJob::took(seconds), expected);
    }

    void left_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("59 s") << 59.0 << "less than a minute left";
        // Minutes are rounded to the nearest: 1.5 becomes 2, as 19.4 became 19 in timeLeft.
        QTest::newRow("90 s") << 90.0 << "about 2 min left";
        // A whole number of hours drops the minutes; one minute more brings them back in the next
        // row.
        QTest::newRow("two hours") << 7200.0 << "about 2 h left";
        QTest::newRow("121 min") << 7260.0 << "about 2 h 1 min left";
    }

    void left()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptionJob::left(seconds), expected);
    }

    void speed_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("took");
        QTest::addColumn<QString>("expected");
        // 1800 s of sound in 120 s is 15 times real time.
        QTest::newRow("30 min in 2 min") << 1800.0 << 120.0 << "Transcribed in 2 min (15\u00D7 real time)";
        // 50 / 40 is 1.25, which rounds to 1, and a factor of 1 isn't worth showing.
        QTest::newRow("50 s in 40 s") << 50.0 << 40.0 << "Transcribed in 40 s";
        // 60 / 40 is 1.5, which rounds up to 2, the smallest factor shown.
        QTest::newRow("1.5 times") << 60.0 << 40.0 << "Transcribed in 40 s (2\u00D7 real time)";
        // Without sound or without time there is no ratio to form, so no sentence is given.
        QTest::newRow("no audio") << 0.0 << 40.0 << "";
        QTest::newRow("no time") << 50.0 << 0.0 << "";
    }

    void speed()
    {
        QFETCH(double, seconds);
        QFETCH(double, took);
        QFETCH(QString, expected);
        Rig rig(source());
        rig.job.finish({"Hi.", {}, seconds}, took, std::nullopt, std::nullopt);
        QCOMPARE(rig.job.speed().value_or(QString()), expected);
    }

    void polishGroups_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<Runs>("expected");
        // A run is a pair of first index and index past the last. Joined by two line breaks, 700
        // and 400 make 1102; with 300 more it would be 1404, so the third starts a new run.
        QTest::newRow("700, 400, 300") << QList<int>{700, 400, 300} << Runs{{0, 2}, {2, 3}};
        // A paragraph over the limit is not split but gets a run to itself, and its short
        // neighbours can't join it.
        QTest::newRow("one longer than a run") << QList<int>{10, 1500, 10} << Runs{{0, 1}, {1, 2}, {2, 3}};
        // 598 + 2 + 600 is 1200, and a run may reach the limit.
        QTest::newRow("exactly full") << QList<int>{598, 600} << Runs{{0, 2}};
        QTest::newRow("none") << QList<int>{} << Runs{};
    }

    void polishGroups()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(Runs, expected);
        Paragraphs paragraphs;
        for (int length : lengths)
            paragraphs.append({0, 1, QString(length, QLatin1Char('a'))});
        QCOMPARE(TranscriptionJob::polishGroups(paragraphs, TranscriptionJob::polishSize), expected);
    }

    void align_data()
    {
        QTest::addColumn<Paragraphs>("run");
        QTest::addColumn<QString>("polished");
        QTest::addColumn<Paragraphs>("expected");
        const Paragraphs three{{0, 2, "one"}, {2, 5, "two"}, {6, 9, "three"}};
        // Three blocks for three paragraphs map one to one. Extra blank lines make no blocks, and
        // spaces around a block are trimmed.
        QTest::newRow("as many blocks keep their times")
            << three << "One.\n\n\n Two, \n\nThree.\n" << Paragraphs{{0, 2, "One."}, {2, 5, "Two,"}, {6, 9, "Three."}};
        QTest::newRow("lines of a block are joined") << Paragraphs{{0, 2, "one"}} << "First line\nsecond line"
                                                     << Paragraphs{{0, 2, "First line second line"}};
        QTest::newRow("one block spans the run") << three << "One, two, three." << Paragraphs{{0, 9, "One, two, three."}};
        // With fewer blocks than paragraphs nothing tells which belongs where, so they are joined
        // into one paragraph from the run's first start to its last end.
        QTest::newRow("two blocks for three") << three << "One.\n\nTwo three." << Paragraphs{{0, 9, "One. Two three."}};
        // Only white space came back, and that must not wipe out what was heard.
        QTest::newRow("an empty answer keeps the run") << three << " \n\n\t" << three;
        QTest::newRow("an empty run") << Paragraphs{} << "Text." << Paragraphs{};
    }

    void align()
    {
        QFETCH(Paragraphs, run);
        QFETCH(QString, polished);
        QFETCH(Paragraphs, expected);
        QCOMPARE(TranscriptionJob::align(run, polished), expected);
    }

    // Two runs polished one after another; a second polish while one runs
    // is ignored; a run without an answer stays as heard. Subtitles keep
    // what was heard, Markdown takes what is shown.
    void polish()
    {
        Rig rig(source());
        // The lengths of the first polishGroups row, so the job makes two runs: the first two
        // paragraphs, then the third.
        const Paragraphs paragraphs{{0, 10, QString(700, 'a')}, {10, 20, QString(400, 'b')}, {20, 30, QString(300, 'c')}};
        rig.job.finish(heard, 1, std::nullopt, paragraphs);
        // No polish function is set yet, so nothing starts.
        rig.job.runPolish();
        QCOMPARE(rig.job.polishing(), std::nullopt);

        ScriptedPolish script;
        script.answers = {QStringLiteral("Aaa.\n\nBbb."), std::nullopt};
        rig.job.polish = script.polish();
        // Turned off first, so that the check below proves that a finished polish turns it on.
        rig.job.setShowPolished(false);
        rig.job.runPolish();
        QCOMPARE(rig.job.polishing(), std::optional<double>(0));
        rig.job.runPolish();
        QCOMPARE(script.asked, QStringList{QString(700, 'a') + "\n\n" + QString(400, 'b')});
        // The second run is asked for only after the first has its answer, when one of two is done
        // and the progress is 0.5.
        script.gates[0].open();
        QTRY_COMPARE(script.asked.size(), 2);
        QCOMPARE(rig.job.polishing(), std::optional<double>(0.5));
        QCOMPARE(script.asked[1], QString(300, 'c'));
        script.gates[1].open();
        QTRY_COMPARE(rig.job.polishing(), std::nullopt);
        // The first answer has two blocks for two paragraphs, so each keeps its times; the third
        // paragraph had no answer and keeps its text.
        const Paragraphs polished{{0, 10, "Aaa."}, {10, 20, "Bbb."}, {20, 30, QString(300, 'c')}};
        QCOMPARE(rig.job.polished(), std::optional<Paragraphs>(polished));
        QVERIFY(rig.job.showPolished());
        QCOMPARE(rig.job.shown(), polished);
        QCOMPARE(rig.job.phase(), Phase::done());

        // With times shown, something would stand between the two paragraphs, and the search for
        // them side by side would fail.
        rig.job.setShowTimes(false);
        QVERIFY(rig.job.contents(Format::markdown).contains("Aaa.\n\nBbb."));
        // The cues come from the segments in heard, not from the long paragraphs given to finish:
        // 0.5 s becomes 00:00:00,500.
        QCOMPARE(rig.job.contents(Format::srt), "1\n00:00:00,500 --> 00:00:02,000\nWe met at noon.\n\n"
                                                 "2\n00:00:08,000 --> 00:00:09,000\nThen we left.\n");
        rig.job.setShowPolished(false);
        QVERIFY(rig.job.contents(Format::text).startsWith(QString(700, 'a')));
    }

    // The chooser is asked with the source's folder and name; the note says
    // what became of the save.
    void exportAs()
    {
        Rig rig(source());
        QList<TranscriptionJob::SaveRequest> asked;
        // What the chooser returns next; an empty optional stands for a chooser closed without a
        // choice.
        std::optional<QString> answer;
        rig.job.choosePlace = [&](const TranscriptionJob::SaveRequest& request) {
            asked.append(request);
            return answer;
        };
        // There is no transcript yet, so the chooser isn't even asked.
        rig.job.exportAs(Format::markdown);
        QVERIFY(asked.isEmpty());

        rig.job.finish(heard, 1, std::nullopt, std::nullopt);
        answer = m_dir.filePath("talk.srt");
        rig.job.exportAs(Format::srt);
        QCOMPARE(asked.last().folder, m_dir.path());
        QCOMPARE(asked.last().fileName, "talk.srt");
        QCOMPARE(asked.last().message, TranscriptionJob::subtitlesMessage);
        QVERIFY2(asked.last().filter.contains("*.srt"), qPrintable(asked.last().filter));
        QCOMPARE(rig.job.note().value_or(QString()), "Saved talk.srt");
        QCOMPARE(rig.job.lastFormat(), Format::srt);
        // The format is kept in the settings by its short name, which a later job reads back.
        QCOMPARE(rig.defaults.string(TranscriptionJob::exportFormatKey), "srt");
        QFile saved(*answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), rig.job.contents(Format::srt));

        // Closing the chooser writes no file and leaves the note of the last save standing.
        answer = std::nullopt;
        rig.job.exportAs(Format::markdown);
        QCOMPARE(asked.last().fileName, "talk.md");
        QCOMPARE(asked.last().message, QString());
        QCOMPARE(rig.job.note().value_or(QString()), "Saved talk.srt");
        QVERIFY(!QFile::exists(m_dir.filePath("talk.md")));

        // The folder doesn't exist, so the write fails; the note must give a reason after its
        // prefix.
        answer = m_dir.filePath("no such folder/talk.txt");
        rig.job.exportAs(Format::text);
        QVERIFY2(rig.job.note()->startsWith("Couldn't save: "), qPrintable(*rig.job.note()));
        QVERIFY(rig.job.note()->size() > QStringLiteral("Couldn't save: ").size());
        // The chosen format is remembered even though its save failed.
        QCOMPARE(rig.job.lastFormat(), Format::text);
    }

    void copy()
    {
        Rig rig(source());
        // 1000 and 234 words make 1,234: the times in the copied text are not counted.
        rig.job.finish({"", {}, 600}, 1, std::nullopt, Paragraphs{{0, 300, words(1000)}, {300, 600, words(234)}});
        rig.job.copy();
        QCOMPARE(rig.job.note().value_or(QString()), "Copied 1,234 words");
        // Times are shown by default, each paragraph led by its start: 300 s reads 05:00.
        QCOMPARE(rig.pasteboard.string(), "[00:00] " + words(1000) + "\n\n[05:00] " + words(234));
        QCOMPARE(rig.pasteboard.items().size(), 1);
    }

    void settings()
    {
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        QVERIFY(TranscriptionJob(source(), defaults, pasteboard).showTimes());
        QCOMPARE(TranscriptionJob(source(), defaults, pasteboard).lastFormat(), Format::markdown);
        // A text where a truth value belongs and a format that isn't known: both fall back to the
        // defaults instead of being taken as false or failing.
        defaults.set(TranscriptionJob::showTimesKey, QStringLiteral("no"));
        defaults.set(TranscriptionJob::exportFormatKey, QStringLiteral("docx"));
        QVERIFY(TranscriptionJob(source(), defaults, pasteboard).showTimes());
        QCOMPARE(TranscriptionJob(source(), defaults, pasteboard).lastFormat(), Format::markdown);
        TranscriptionJob job(source(), defaults, pasteboard);
        // The setters write to the settings at once, so a job made later from the same settings
        // starts with these values.
        job.setShowTimes(false);
        job.setLastFormat(Format::vtt);
        QCOMPARE(defaults.object(TranscriptionJob::showTimesKey), QVariant(false));
        QVERIFY(!TranscriptionJob(source(), defaults, pasteboard).showTimes());
        QCOMPARE(TranscriptionJob(source(), defaults, pasteboard).lastFormat(), Format::vtt);
        QCOMPARE(job.name(), "talk.m4a");
    }

    // The real runner with the generated model on espeak-ng speech in a file.
    void endToEnd()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        // Without the real library, the speech or the encoder the test is skipped, but a missing
        // model folder counts as a failure.
        if (!real)
            QSKIP(qPrintable(failure));
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        // A fixed seed gives the same generator sequence on each run.
        std::mt19937 random(74);
        const VoiceAssets::Speech speech = VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 6, 5, 10), 1.0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        const QString path = m_dir.filePath(QStringLiteral("speech.m4a"));
        failure = MediaFiles::encode(speech.samples, path, {"-c:a", "aac", "-b:a", "64k"});
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));

        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        TranscriptionJob job(QUrl::fromLocalFile(path), defaults, pasteboard);
        const QString work = m_dir.filePath(QStringLiteral("work"));
        // Captured by value, so the loader keeps its own share of the library and its own copy of
        // the path.
        job.loadEngine = [real, work]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
            co_return std::pair(std::make_shared<VoiceEngine>(VoiceAssets::modelFolder(), QList<VocabEntry>{}, false, 1,
                                                              work, real, [](const QString&) { return false; }, false,
                                                              4, std::nullopt),
                                QStringLiteral("Tiny"));
        };
        int released = 0;
        job.releaseEngine = [&released] { ++released; };
        job.start();
        // Real decoding takes real time, so the wait is up to a minute.
        QTRY_VERIFY_WITH_TIMEOUT(!job.isWorking(), 60000);
        QCOMPARE(job.phase(), Phase::done());
        // The engine must be given back, and that may come shortly after the phase is done, hence
        // the wait.
        QTRY_COMPARE(released, 1);
        QCOMPARE(job.modelLabel(), "Tiny");
        QVERIFY(!job.paragraphs().isEmpty());
        QVERIFY(job.result()->seconds > 5);
        QVERIFY(job.duration() > 5);

        // Accepts the suggested folder and name, so the file lands beside the speech file.
        job.choosePlace = [&](const TranscriptionJob::SaveRequest& request) {
            return std::optional<QString>(request.folder + "/" + request.fileName);
        };
        job.exportAs(Format::markdown);
        QCOMPARE(job.note().value_or(QString()), "Saved speech.md");
        QFile saved(m_dir.filePath("speech.md"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(saved.readAll());
        // The heading is the source's file name, and the line in italics below it starts with a
        // time.
        QVERIFY2(markdown.startsWith("# speech.m4a\n\n*00:"), qPrintable(markdown));
        for (const TranscriptParagraph& paragraph : job.paragraphs())
            QVERIFY2(markdown.contains(paragraph.text), qPrintable(paragraph.text));
    }
};

// Runs the tests under QCoreApplication, which has the event loop the waits need but no window
// system.
QTEST_GUILESS_MAIN(TestTranscriptionJob)
#include "TestTranscriptionJob.moc"

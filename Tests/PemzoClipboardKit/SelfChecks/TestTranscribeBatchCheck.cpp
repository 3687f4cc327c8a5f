/*
 * Runs the batch transcription check on small recordings made at the start and compares its
 * printed lines, its result and the files it leaves. It runs inside the test process with the
 * generated model, then with a runner that doesn't finish on a sped-up clock, and once as the
 * separate program. The recordings are made once and shared; if that fails, the reason is kept and
 * the tests that need speech skip with it. The form of single item lines is tested without any
 * run.
 */
#include "PemzoClipboardKit/SelfChecks/TranscribeBatchCheck.h"

#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/MediaFiles.h"
#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <memory>
#include <optional>

using namespace pemzo;
using namespace pemzo::test;
using namespace std::chrono_literals;

namespace {

// Lists what the check left in the temporary folder, hidden entries too; an empty list means it
// cleaned up.
QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({TranscribeBatchCheck::folderPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

// These are patterns for linesMatch(). The %1 takes the name of the pass, "combined" or
// "separate", and the text after the arrow is left open.
const QString readyPattern = QStringLiteral("%1: \\S.* \u2192 \\S.+");
const QString skippedLine = QStringLiteral("     skipped  notes.txt");
const QString summaryPattern = QStringLiteral(" {5}\\S.*");

// The outputs are a pattern, so callers escape their dots. The length must be under ten seconds
// and the word count is free, as in "     one.wav: done     00:03 · 5 words → Calls.md".
QString donePattern(const QString& name, const QString& outputs)
{
    return QStringLiteral(" {5}") + name + QStringLiteral(": done {5}00:0\\d \u00B7 \\d+ words \u2192 ") + outputs;
}

// A runner whose files never end until they are cancelled.
struct EndlessRunner {
    // Shared, because the running coroutine holds the flag as well as the test, which reads it
    // after the run.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);

    TranscriptionRunner runner() const
    {
        return TranscriptionRunner{[seen = cancelled](QUrl, TranscriptionRunner::Events events) {
            return play(seen, std::move(events));
        }};
    }

    // A static function, not a coroutine lambda: parameters taken by value are kept in the
    // coroutine's own frame, while a lambda's captures would go with the lambda itself.
    static QCoro::Task<TranscriptionRunner::Output> play(std::shared_ptr<bool> seen, TranscriptionRunner::Events events)
    {
        // Each wait hands control back to the event loop, which lets the timer that moves the
        // clock fire between two looks at the cancel flag.
        while (!events.cancelled())
            co_await QCoro::sleepFor(20ms);
        *seen = true;
        throw OfflineTranscriber::Cancelled{};
    }
};

} // namespace

Q_DECLARE_METATYPE(TranscriptionBatch::Item::State)

class TestTranscribeBatchCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Temporary folders are named after the program, and the keyring's
        // bus socket, two of them deep, would pass the length a socket may have.
        QCoreApplication::setApplicationName(QStringLiteral("batch-check"));
        // The name has to be set first, since QTemporaryDir takes it into its path when
        // constructed. That is why the member is an optional filled here.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("Calls"))));
        for (const QString& name : {QStringLiteral("one.wav"), QStringLiteral("two.wav")}) {
            const VoiceAssets::Speech speech = VoiceAssets::speak({"hello there, how are you today"}, 0, 0.5, 0.5);
            if (!speech.ok()) {
                // Returning without a failed check lets the other tests run. The text file isn't
                // written in this case, so tests that use the inputs must look at m_skip first.
                m_skip = speech.failure;
                return;
            }
            m_skip = MediaFiles::encode(speech.samples, m_dir->filePath(QStringLiteral("Calls/") + name),
                                        {"-c:a", "pcm_s16le"});
            if (!m_skip.isEmpty())
                return;
        }
        writeFile(m_dir->filePath(QStringLiteral("Calls/notes.txt")), "not a recording\n");
    }

    // The generated model as the installed stock model, on the real runner.
    void passes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("passed");

        // The combined pass writes one file named after the input folder; the separate pass writes
        // four formats for each recording.
        const QString combined = QStringLiteral("Calls\\.md");
        QTest::newRow("a folder of two recordings and a text file")
            << "Calls"
            << QStringList{readyPattern.arg("combined"),
                           skippedLine,
                           donePattern("one.wav", combined),
                           donePattern("two.wav", combined),
                           summaryPattern,
                           readyPattern.arg("separate"),
                           skippedLine,
                           donePattern("one.wav", "one\\.md, one\\.txt, one\\.srt, one\\.vtt"),
                           donePattern("two.wav", "two\\.md, two\\.txt, two\\.srt, two\\.vtt"),
                           summaryPattern}
            << true;
        // The text file is skipped in both passes, so neither batch has anything to start on. The
        // second pass is still tried after the first has failed.
        QTest::newRow("only a text file")
            << "Calls/notes.txt"
            << QStringList{readyPattern.arg("combined"), skippedLine, "FAIL the batch didn't start", summaryPattern,
                           readyPattern.arg("separate"), skippedLine, "FAIL the batch didn't start", summaryPattern}
            << false;
    }

    void passes()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, lines);
        QFETCH(bool, passed);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QList<VoiceModelStore::Part> stock = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY2(!stock.isEmpty(), "the voice model fixture didn't run");
        // Each row gets an output folder of its own, such as "out-only-a-text-file", so files from
        // one row can't satisfy the checks of another.
        const QString out = m_dir->filePath(QStringLiteral("out-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QStringList printed;
        CheckOutput output([&printed](const QString& line) { printed.append(line); });
        QElapsedTimer timer;
        timer.start();

        const bool result = TranscribeBatchCheck::run(out, {m_dir->filePath(input)}, stock, {}, output);

        QString why;
        // The lines are compared before the result, because a mismatch there tells more than a
        // bare false.
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        QCOMPARE(result, passed);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        if (passed) {
            QCOMPARE(folderEntries(out + QStringLiteral("/combined")), QStringList{QStringLiteral("Calls.md")});
            QCOMPARE(folderEntries(out + QStringLiteral("/separate")),
                     (QStringList{"one.md", "one.srt", "one.txt", "one.vtt", "two.md", "two.srt", "two.txt", "two.vtt"}));
        } else {
            // A batch that can't start must be noticed at once, not by waiting for the time limit,
            // and must leave no output folder behind.
            QVERIFY2(timer.elapsed() < 10'000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // On a clock that runs a minute every few milliseconds, a batch that
    // never ends meets the limit during its first pass.
    void aBatchThatNeverEnds()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QList<VoiceModelStore::Part> stock = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY2(!stock.isEmpty(), "the voice model fixture didn't run");
        FakeClock clock;
        QTimer minutes;
        // At 60 s for each 20 ms tick, the ten minutes pass in about a fifth of a second. The
        // timer can fire just while the check runs an event loop.
        connect(&minutes, &QTimer::timeout, &minutes, [&clock] { clock.advance(60); });
        minutes.start(20);
        const EndlessRunner endless;
        TranscribeBatchCheck::Seams seams;
        seams.clock = &clock;
        // The real runner is handed in and dropped. The lambda holds endless by reference, so
        // endless must outlive the run.
        seams.runner = [&endless](TranscriptionRunner) { return endless.runner(); };
        QStringList printed;
        CheckOutput output([&printed](const QString& line) { printed.append(line); });

        const bool result = TranscribeBatchCheck::run(m_dir->filePath(QStringLiteral("out-endless")),
                                                      {m_dir->filePath(QStringLiteral("Calls/one.wav"))}, stock, seams,
                                                      output);

        QString why;
        // The limit ends the whole check: no summary for this pass, and no second pass.
        QVERIFY2(linesMatch(printed, {readyPattern.arg("combined"), "FAIL took more than 10 minutes"}, &why),
                 qPrintable(why));
        QVERIFY(!result);
        // Set by the runner itself just before it ends, so the check has not merely asked for the
        // cancel but let the runner act on it before returning.
        QVERIFY(*endless.cancelled);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

    // The program takes the edition's own stock parts, which the generated
    // model is not.
    void programWithoutTheStockModel()
    {
        // This test doesn't look at m_skip: the program stops at the missing model, before the
        // recordings matter.
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString out = m_dir->filePath(QStringLiteral("out-program"));

        const ProgramRun run = ProgramRun::of(
            {QStringLiteral("--transcribe-batch-check"), out, m_dir->filePath(QStringLiteral("Calls"))},
            owner.environment());

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // The full line is compared, with the path of this owner's data folder, which shows that
        // the program took its folders from the given environment.
        QCOMPARE(run.lines, QStringList{QStringLiteral("FAIL the original voice model isn't on this computer (")
                                        + owner.dataFolder() + QStringLiteral("/Voice/stock)")});
        QCOMPARE(run.status, 1);
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

    // The states a pass's end shows besides done with its length.
    void itemLine_data()
    {
        using State = TranscriptionBatch::Item::State;
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("line");

        // The state is padded to nine characters, so "failed   " and "done     " put what follows
        // in the same column.
        QTest::newRow("failed") << State::of(State::failed, "It couldn't be transcribed.")
                                << "     b.m4a: failed   It couldn't be transcribed.";
        // An item without a length or results still gets the full form, with 00:00, 0 words and
        // nothing after the arrow but the blank.
        QTest::newRow("done, length unknown") << State::of(State::done) << "     b.m4a: done     00:00 \u00B7 0 words \u2192 ";
        QTest::newRow("cancelled") << State::of(State::cancelled) << "     b.m4a: cancelled";
        QTest::newRow("downloading") << State::of(State::downloading, "iCloud") << "     b.m4a: downloading(\"iCloud\")";
        QTest::newRow("transcribing") << State::transcribingAt(0.25) << "     b.m4a: transcribing(0.25)";
    }

    void itemLine()
    {
        QFETCH(TranscriptionBatch::Item::State, state);
        QFETCH(QString, line);
        // The line shows the last part of the path, "b.m4a", without its folder. The file needn't
        // exist.
        const TranscriptionBatch::Item item(QUrl::fromLocalFile(QStringLiteral("/a/b.m4a")), std::nullopt, state);
        QCOMPARE(TranscribeBatchCheck::itemLine(item), line);
    }

private:
    std::optional<QTemporaryDir> m_dir;
    // Empty when the recordings are ready, otherwise the reason they couldn't be made.
    QString m_skip;
};

QTEST_GUILESS_MAIN(TestTranscribeBatchCheck)
#include "TestTranscribeBatchCheck.moc"

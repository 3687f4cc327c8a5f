/*
 * Tests the transcription check at two levels: its comparison and its opening line in this
 * process, and whole runs as a separate program whose printed lines, exit status and files are
 * read back. initTestCase makes the recordings once in m_dir and leaves a reason in m_skip when it
 * can't, and the tests that start the program skip with that reason. A whole run's output is read
 * from the front, each recognised line being taken off the list, so a line nobody expects is left
 * over and fails the test. Before has to be made once the owner's home is set up and ahead of the
 * run, as it is the state that the end is compared with.
 */
#include "PemzoClipboardKit/SelfChecks/TranscribeCheck.h"

#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"
#include "PemzoPlatform/Power/MachineFacts.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/FolderSnapshot.h"
#include "Support/MediaFiles.h"
#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <random>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;
using Segment = OfflineTranscriber::Segment;

namespace {

// Builds a run by hand, so that compare() needs no decoding. The result's last field is 130 in
// each run, and no expected line depends on it.
TranscribeCheck::Run runOf(QList<Segment> segments, QString text, double seconds, double cpu)
{
    TranscribeCheck::Run run;
    run.result = {std::move(text), std::move(segments), 130};
    run.seconds = seconds;
    run.cpu = cpu;
    return run;
}

// The later starts lie past one minute and one isn't whole, so the expected lines show how a
// position is printed: 61.5 s reads 01:01, cut and not rounded up, and 64 s reads 01:04.
const QList<Segment> three{{0, 1.5, QStringLiteral("one")}, {61.5, 63, QStringLiteral("two")},
                           {64, 66, QStringLiteral("three")}};
const QString threeText = QStringLiteral("one two three");

// Lists what the check left under its own prefix, files and folders alike. Without Hidden, an
// entry whose name starts with a dot would go unnoticed.
QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({TranscribeCheck::folderPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

// A matched line's captures, or none.
std::optional<QStringList> matched(const QString& line, const QString& pattern)
{
    // Anchored at both ends, so a line with anything before or after the expected text doesn't
    // match.
    const QRegularExpressionMatch match = QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(line);
    // Index 0 holds the whole line and the pattern's own groups start at 1.
    return match.hasMatch() ? std::optional(match.capturedTexts()) : std::nullopt;
}

// The seconds fill five characters: 3.4 is printed with two spaces before it, and 123.4 takes the
// whole field.
const QString phasePattern = QStringLiteral(" {5}[ \\d]{2}\\d\\.\\d s: (opening|loadingModel|transcribing|done)");
// The phases of a run that fails early. Transcribing and done are left out on purpose: a line with
// either must fail the test.
const QString failedPhasePattern = QStringLiteral(" {5}[ \\d]{2}\\d\\.\\d s: (opening|loadingModel|failed\\(\".+\"\\))");
const QString progressPattern = QStringLiteral(" {5}\\d\\d:\\d\\d of \\d\\d:\\d\\d \u00B7 .* \u00B7 .+");
// The order matters twice: a phase's index is its rank in takeRun, and index 2 has to stay the
// transcribing phase, the one that allows progress lines.
const QStringList phaseOrder{QStringLiteral("opening"), QStringLiteral("loadingModel"), QStringLiteral("transcribing"),
                             QStringLiteral("done")};

// Takes one run's lines from the front: its phases, each once and in order up
// to done, with progress lines only while transcribing, then its result and
// measurement lines. Gives the run's segment count, or -1 with the reason.
int takeRun(QStringList& lines, int workers, QString* why)
{
    QStringList phases;
    while (!lines.isEmpty()) {
        // A phase is tried first. A progress line is taken only while the latest phase is
        // transcribing, so one that comes too early or after done ends the loop and is left for
        // the checks below. With no phase seen yet, value(-1) gives an empty string, which is not
        // that phase.
        if (const auto phase = matched(lines.first(), phasePattern)) {
            phases.append(phase->at(1));
        } else if (!matched(lines.first(), progressPattern) || phases.value(phases.size() - 1) != phaseOrder[2]) {
            break;
        }
        lines.removeFirst();
    }
    qsizetype previous = -1;
    for (const QString& phase : std::as_const(phases)) {
        // Each rank must be above the one before. Opening, transcribing, opening gives 0, 2, 0 and
        // fails at the third; a repeated phase fails too. A phase left out passes here, as 0, 2, 3
        // still rises.
        if (phaseOrder.indexOf(phase) <= previous) {
            *why = QStringLiteral("phases out of order: ") + phases.join(u' ');
            return -1;
        }
        previous = phaseOrder.indexOf(phase);
    }
    // The test for an empty list comes first because last() may not be called on one.
    if (phases.isEmpty() || phases.last() != QLatin1String("done")) {
        *why = QStringLiteral("no done phase: ") + phases.join(u' ');
        return -1;
    }
    const QString decoders = workers == 1 ? QStringLiteral("1 decoder") : QString::number(workers) + " decoders";
    // value() gives an empty string when the output ends early, so a missing line is reported and
    // not read out of range. The length must lie between 02:00 and 03:59; initTestCase makes at
    // least 130 s, which is 02:10.
    const auto result = matched(lines.value(0), QStringLiteral(" {5}") + decoders
                                                     + QStringLiteral(": 0[23]:\\d\\d of audio in \\d+\\.\\d s "
                                                                      "\\(\\d+\\.\\d\u00D7 real time, \\d\\d:\\d\\d of "
                                                                      "it transcribing\\), (\\d+) segments, \\d+ words"));
    const auto cpu = matched(lines.value(1), QStringLiteral(" {5}CPU: \\d+ s in all, \\d+\\.\\d cores on average; "
                                                            "memory: \\d+ MB before, at most \\d+ MB \\(\\d+ MB "
                                                            "more\\), \\d+ MB after"));
    if (!result || !cpu) {
        *why = QStringLiteral("no result and CPU lines: ") + lines.mid(0, 2).join(u'\n');
        return -1;
    }
    // Both lines go, so that the list now starts with whatever follows this run: the next run's
    // first phase or the closing lines.
    lines.remove(0, 2);
    return result->at(1).toInt();
}

// The cues of an SRT file, numbered from 1.
int cueCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Blank lines separate the cues, and skipping empty parts drops the piece after the last one.
    // A blank line inside a cue's text would make a block without the next number, and the count
    // would be -1.
    const QStringList blocks = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // The line break belongs to the comparison: without it the first cue could be numbered 12
        // and still pass as 1.
        if (!blocks[i].startsWith(QString::number(i + 1) + QStringLiteral("\n")))
            return -1;
    }
    return int(blocks.size());
}

} // namespace

// Test data travels as QVariant, so the types used as columns have to be known to the metatype
// system.
Q_DECLARE_METATYPE(TranscribeCheck::Run)
Q_DECLARE_METATYPE(std::optional<int>)

class TestTranscribeCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Over two minutes, so that the file is decoded in parallel at all.
        std::mt19937 random(97);
        // The generator starts from a fixed seed, so its numbers are the same on each run of the
        // tests.
        const VoiceAssets::Speech speech =
            VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 30, 5, 12), 1.5, 1, 1);
        // Without speech the reason is kept and the program tests skip with it; compare() uses no
        // recording and still runs.
        if (!speech.ok()) {
            m_skip = speech.failure;
            return;
        }
        std::vector<float> samples = speech.samples;
        // Pads short speech with silence to 130 s at 16,000 samples a second, 2,080,000 samples.
        // The maximum keeps longer speech whole, as a plain resize would cut it.
        samples.resize(std::max<size_t>(samples.size(), 130 * 16000), 0.0f);
        writeFile(m_dir.filePath(QStringLiteral("talk.wav")), WavFiles::floatWav(samples));
        // What encode gives back becomes the skip reason, so when the MP4 can't be made the WAV
        // rows are skipped as well.
        m_skip = MediaFiles::encode(samples, m_dir.filePath(QStringLiteral("talk.mp4")), {"-c:a", "aac", "-b:a", "64k"});
        writeFile(m_dir.filePath(QStringLiteral("notes.txt")), "not a recording\n");
        // The folder and the pipe are named like recordings, so a check that went by the extension
        // alone would accept them.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.wav")));
        // Opening a pipe for reading normally waits until somebody opens it for writing, which no
        // test does. A check that simply opened it would hang.
        QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.wav"))).constData(), 0600) == 0);
        // 124 KB whose headers say 17 hours and a tenth of a second.
        const QByteArray lied = WavFiles::chunk("data", WavFiles::pcm16(QList<qint16>(62000, 1000)));
        writeFile(m_dir.filePath(QStringLiteral("1hz.wav")), WavFiles::riff(WavFiles::fmt(1, 1, 1, 16) + lied));
        writeFile(m_dir.filePath(QStringLiteral("1mhz.wav")), WavFiles::riff(WavFiles::fmt(1, 1, 1'000'000, 16) + lied));
    }

    void compare_data()
    {
        QTest::addColumn<TranscribeCheck::Run>("reference");
        QTest::addColumn<TranscribeCheck::Run>("main");
        QTest::addColumn<QStringList>("lines");

        // Speed is the reference's seconds over the main run's, 4 / 2 = 2.0. CPU time goes the
        // other way round, main over reference, 1.5 / 1 = 1.5.
        QTest::newRow("identical") << runOf(three, threeText, 4, 1) << runOf(three, threeText, 2, 1.5)
                                   << QStringList{"ok   3 decoders against one: 3 of 3 segments the same (text and "
                                                  "times), transcript identical; 2.0\u00D7 as fast, 1.5\u00D7 the "
                                                  "CPU time"};
        // The total is the larger of the two counts, so a missing segment counts against the run:
        // 2 of 3. No position is named, because the indexes that both runs have are equal.
        QTest::newRow("counts differ, common indexes equal")
            << runOf(three, threeText, 3, 1) << runOf(three.mid(0, 2), "one two", 1, 2)
            << QStringList{"FAIL 3 decoders against one: 2 of 3 segments the same (text and times), transcript "
                           "different; 3.0\u00D7 as fast, 2.0\u00D7 the CPU time"};
        // The transcript is judged on its own: one added full stop fails the run although all
        // three segments agree.
        QTest::newRow("equal segments, other texts")
            << runOf(three, threeText, 2, 1) << runOf(three, "one two three.", 2, 1)
            << QStringList{"FAIL 3 decoders against one: 3 of 3 segments the same (text and times), transcript "
                           "different; 1.0\u00D7 as fast, 1.0\u00D7 the CPU time"};
        QList<Segment> later = three;
        // A millionth of a second makes the segment differ, so times are compared as numbers and
        // not as they are printed. The line then shows the same text on both sides.
        later[2].end = 66.000001;
        QTest::newRow("equal texts, other segments")
            << runOf(three, threeText, 2, 1) << runOf(later, threeText, 2, 1)
            << QStringList{"FAIL 3 decoders against one: 2 of 3 segments the same (text and times), transcript "
                           "identical; 1.0\u00D7 as fast, 1.0\u00D7 the CPU time",
                           "     first difference at 01:04: \"three\" / \"three\""};
        // Two segments differ and only the earlier one is reported, by its start at 61.5 s.
        QList<Segment> misheard = three;
        misheard[1].text = QStringLiteral("too");
        misheard[2].text = QStringLiteral("tree");
        QTest::newRow("a difference at j")
            << runOf(three, threeText, 2, 1) << runOf(misheard, "one too tree", 2, 1)
            << QStringList{"FAIL 3 decoders against one: 1 of 3 segments the same (text and times), transcript "
                           "different; 1.0\u00D7 as fast, 1.0\u00D7 the CPU time",
                           "     first difference at 01:01: \"two\" / \"too\""};
        // The divisor is never below 0.1 s: 0.3 / 0.1 gives the expected 3.0, where 0.3 / 0.02
        // would give 15.0.
        QTest::newRow("a reference CPU under 0.1 s")
            << runOf(three, threeText, 1, 0.02) << runOf(three, threeText, 0.5, 0.3)
            << QStringList{"ok   3 decoders against one: 3 of 3 segments the same (text and times), transcript "
                           "identical; 2.0\u00D7 as fast, 3.0\u00D7 the CPU time"};
    }

    void compare()
    {
        QFETCH(TranscribeCheck::Run, reference);
        QFETCH(TranscribeCheck::Run, main);
        QFETCH(QStringList, lines);
        QStringList printed;
        // The output goes line by line into the list in place of standard output.
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        const bool same = TranscribeCheck::compare(reference, main, 3, out);

        QCOMPARE(printed, lines);
        // The returned verdict has to agree with the printed one, whichever the row expects.
        QCOMPARE(same, lines.first().startsWith(QLatin1String("ok")));
    }

    // The program over a made-up owner with the generated model: its words
    // mean nothing, so the lines are read for their form and the runs for
    // their equality.
    void measures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("workers");

        QTest::newRow("WAV, three decoders against one") << "talk.wav" << 3;
        QTest::newRow("MP4, three decoders against one") << "talk.mp4" << 3;
        // This row passes --compare too. With a single decoder there is nothing to compare with,
        // so the output must hold one run and no verdict.
        QTest::newRow("one decoder makes no reference run") << "talk.wav" << 1;
    }

    void measures()
    {
        QFETCH(QString, file);
        QFETCH(int, workers);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const Before before(owner);
        // Each row writes a file of its own, so no cue count can come from another row's output.
        // The first row gives out-WAV,-three-decoders-against-one.srt.
        const QString out = m_dir.filePath(QStringLiteral("out-%1.srt").arg(QTest::currentDataTag()).replace(' ', '-'));

        const ProgramRun run = ProgramRun::measured({QStringLiteral("--transcribe-check"),
                                                     file.startsWith(u'/') ? file : m_dir.filePath(file), out,
                                               QStringLiteral("--workers"), QString::number(workers),
                                               QStringLiteral("--compare")},
                                              owner.environment());

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // The whole output is kept for the failure messages, since the list itself is used up
        // below.
        const QString all = run.lines.join(u'\n');
        QCOMPARE(run.status, 0);
        QStringList lines = run.lines;
        // Either power state passes here, as it may be that of the computer running the tests;
        // conditions() fixes the words over made-up facts.
        QVERIFY2(matched(lines.takeFirst(),
                         QStringLiteral(" {5}on (battery|power), power saver (on|off), %1 decoders?").arg(workers)),
                 qPrintable(all));
        QString why;
        int segments = 0;
        // The reference run with one decoder is printed ahead of the main run, so it has to be
        // taken off first.
        if (workers > 1) {
            segments = takeRun(lines, 1, &why);
            // Above zero rules out both the -1 of a misread run and a run without segments, whose
            // equality would prove nothing.
            QVERIFY2(segments > 0, qPrintable(why + u'\n' + all));
        }
        const int mainSegments = takeRun(lines, workers, &why);
        QVERIFY2(mainSegments > 0, qPrintable(why + u'\n' + all));
        QVERIFY2(matched(lines.value(0), QStringLiteral(" {5}starts: \\S.*")), qPrintable(all));
        lines.removeFirst();
        if (workers > 1) {
            QCOMPARE(mainSegments, segments);
            // Both places marked %2 are filled by the one segment count, so the line passes only
            // if all segments are the same.
            QVERIFY2(matched(lines.value(0), QStringLiteral("ok   %1 decoders against one: %2 of %2 segments the same "
                                                            "\\(text and times\\), transcript identical; \\d+\\.\\d"
                                                            "\u00D7 as fast, \\d+\\.\\d\u00D7 the CPU time")
                                                 .arg(workers)
                                                 .arg(segments)),
                     qPrintable(all));
            lines.removeFirst();
        }
        // All other lines have been taken off by now, so this also fails on a line too many.
        QCOMPARE(lines, QStringList{QStringLiteral("     wrote ") + out});
        // Each segment is a cue, or more when its words are too many for one.
        QVERIFY2(cueCount(out) >= mainSegments, qPrintable(QString::number(cueCount(out))));
        before.unchanged(owner);
    }

    // Nothing measured and nothing written.
    void fails_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("owner");
        // A pattern and not plain text, which is why brackets and dots are escaped in the rows.
        QTest::addColumn<QString>("last");

        QTest::newRow("a text file") << "notes.txt" << "model"
                                     << "FAIL failed\\(\"The file couldn't be read \\(.+\\)\\.\"\\)";
        QTest::newRow("a damaged model") << "talk.wav" << "damaged model" << "FAIL failed\\(\".+\"\\)";
        QTest::newRow("no voice model") << "talk.wav" << "no model" << "not run: no voice model on this computer";
        // What is no media file says what it is; a header that lies about
        // its rate is refused before it is decoded. None waits or fills memory.
        const QString refused = QStringLiteral("FAIL failed\\(\"The file couldn't be read \\(%1\\)\\.\"\\)");
        QTest::newRow("a folder") << "folder.wav" << "model" << refused.arg("it is a folder");
        QTest::newRow("a pipe nobody writes to") << "pipe.wav" << "model" << refused.arg("it isn't a regular file");
        QTest::newRow("/dev/zero") << "/dev/zero" << "model" << refused.arg("it isn't a regular file");
        QTest::newRow("a WAV of 1 Hz") << "1hz.wav" << "model"
                                       << refused.arg("a sample rate of 1 Hz, which no recording has");
        QTest::newRow("a WAV of 1 MHz") << "1mhz.wav" << "model"
                                        << refused.arg("a sample rate of 1000000 Hz, which no recording has");
    }

    void fails()
    {
        QFETCH(QString, file);
        QFETCH(QString, owner);
        QFETCH(QString, last);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        // The damaged model starts out as the same good one and is spoiled below; only the row
        // without a model gets none.
        const OwnerHome home(owner == "no model" ? std::nullopt : std::optional(QStringLiteral("tiny")));
        if (!home.isReady())
            QSKIP(qPrintable(home.failureReason()));
        if (owner == "damaged model") {
            // The same size, so the version still counts as installed; its digest no longer matches.
            QFile tokens(QDir(home.activeDir()).filePath(QStringLiteral("tokens.txt")));
            QVERIFY(tokens.open(QIODevice::ReadWrite));
            const char first = tokens.read(1).at(0);
            // Reading moved the position to the second byte, so it goes back to overwrite the
            // first. XOR with 1 flips the lowest bit, so the new byte is sure to differ: 97
            // becomes 96.
            QVERIFY(tokens.seek(0));
            tokens.write(QByteArray(1, char(first ^ 1)));
            tokens.close();
        }
        // Taken after the damage, so the changed byte belongs to the state that the program must
        // leave alone.
        const Before before(home);
        const QString out = m_dir.filePath(QStringLiteral("never.srt"));

        // An absolute path such as /dev/zero is passed as it stands; the other names are looked up
        // in m_dir.
        const ProgramRun run = ProgramRun::measured({QStringLiteral("--transcribe-check"),
                                                     file.startsWith(u'/') ? file : m_dir.filePath(file), out,
                                               QStringLiteral("--workers"), QStringLiteral("3"),
                                               QStringLiteral("--compare")},
                                              home.environment());

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString all = run.lines.join(u'\n');
        QCOMPARE(run.status, 1);
        QVERIFY2(matched(run.lines.last(), last), qPrintable(all));
        if (owner == "no model") {
            // Without a model the message is the whole output: not even the line with the power
            // state comes before it.
            QCOMPARE(run.lines.size(), 1);
        } else {
            // Only the reference run was made: the conditions, its phases, its failure.
            QVERIFY2(run.lines.size() >= 3, qPrintable(all));
            // Leaves out the first line, the conditions, and the last, the verdict: of five lines
            // it reads those at 1 to 3.
            for (const QString& line : run.lines.mid(1, run.lines.size() - 2))
                QVERIFY2(matched(line, failedPhasePattern), qPrintable(all));
            // The text after the first colon and space is the phase itself, and the verdict
            // without its prefix must repeat it. Colons inside the message do no harm, as the
            // first one follows the seconds.
            const QString failedPhase = run.lines.at(run.lines.size() - 2);
            QCOMPARE(failedPhase.mid(failedPhase.indexOf(QStringLiteral(": ")) + 2),
                     run.lines.last().mid(CheckOutput::failPrefix.size()));
        }
        QVERIFY(!QFile::exists(out));
        before.unchanged(home);
        // The generated model loaded: tens of megabytes. The 1 Hz file read took 892 MB.
        QVERIFY2(run.peakKib > 0 && run.peakKib < 256 * 1024, qPrintable(QString::number(run.peakKib / 1024) + " MB"));
    }

    // How many decoders, and the line that says so with the power state; in
    // this process over made-up machine facts, on a file that fails at once.
    void conditions_data()
    {
        QTest::addColumn<bool>("battery");
        QTest::addColumn<bool>("powerSaver");
        QTest::addColumn<int>("setting");
        QTest::addColumn<std::optional<int>>("workers");
        QTest::addColumn<QString>("line");

        QTest::newRow("given") << false << false << 0 << std::optional(2) << "     on power, power saver off, 2 decoders";
        // A count below one is raised to one and not refused.
        QTest::newRow("given fewer than one") << false << false << 0 << std::optional(0)
                                              << "     on power, power saver off, 1 decoder";
        // Battery power alone still gives two decoders; it is the power saver, in the next row,
        // that brings the count down to one.
        QTest::newRow("the machine on battery") << true << false << 0 << std::optional<int>()
                                                << "     on battery, power saver off, 2 decoders";
        QTest::newRow("the machine saving power") << false << true << 0 << std::optional<int>()
                                                  << "     on power, power saver on, 1 decoder";
        // A stored setting takes the place of the machine's count, even while the power saver is
        // on.
        QTest::newRow("the owner's own setting") << false << true << 5 << std::optional<int>()
                                                 << "     on power, power saver on, 5 decoders";
    }

    void conditions()
    {
        QFETCH(bool, battery);
        QFETCH(bool, powerSaver);
        QFETCH(int, setting);
        QFETCH(std::optional<int>, workers);
        QFETCH(QString, line);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // 0 means that the row has no setting, so none is stored. Storing comes before the
        // snapshot, or it would show up as a change.
        if (setting > 0)
            UserDefaults(UserDefaults::standardPath()).set(TranscriptionWorkers::settingKey, setting);
        const Before before(owner);
        MemoryMachineFacts machine;
        machine.power.battery = battery;
        machine.lowPower = powerSaver;
        QStringList printed;
        CheckOutput out([&printed](const QString& text) { printed.append(text); });

        // The notes are no recording, so the run prints its conditions and then fails without
        // transcribing.
        const bool passed =
            TranscribeCheck::run(m_dir.filePath(QStringLiteral("notes.txt")), std::nullopt, workers, false, machine, out);

        QVERIFY(!passed);
        QCOMPARE(printed.value(0), line);
        QVERIFY2(printed.last().startsWith(QLatin1String("FAIL failed(")), qPrintable(printed.join(u'\n')));
        before.unchanged(owner);
    }

private:
    // What a run must leave as it found it: the owner's data folder (the
    // voice models with it) and settings.
    struct Before {
        // The order of these two fields matters, since members are initialised in the order they
        // are declared. Making data calls prepare, which writes the settings, and only then is
        // config taken. Swapped, the written settings would count as a change.
        FolderSnapshot data;
        FolderSnapshot config;
        explicit Before(const OwnerHome& owner)
            : data(prepare(owner)), config(QFileInfo(UserDefaults::standardPath()).absolutePath())
        {
        }
        static QString prepare(const OwnerHome& owner)
        {
            // The owner's own settings, which the job reads and never writes.
            UserDefaults settings(UserDefaults::standardPath());
            settings.set(QStringLiteral("transcribe.showTimes"), false);
            settings.set(QStringLiteral("transcribe.exportFormat"), QStringLiteral("srt"));
            return owner.dataFolder();
        }
        // QCOMPARE returns from this method only: a difference marks the test as failed, but the
        // caller goes on.
        void unchanged(const OwnerHome& owner) const
        {
            QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
            // Items stored under the check's own service name must be gone from the keyring too.
            QCOMPARE(owner.keyring().itemCount({{QStringLiteral("service"), TranscribeCheck::keychainService}}), 0);
            QCOMPARE(data.changesIn(FolderSnapshot(owner.dataFolder())), QStringList());
            QCOMPARE(config.changesIn(FolderSnapshot(QFileInfo(UserDefaults::standardPath()).absolutePath())),
                     QStringList());
        }
    };

    QTemporaryDir m_dir;
    // Empty when the recordings were made; otherwise the reason the program tests skip with.
    QString m_skip;
};

// These tests show no window, so they run without a connection to a display.
QTEST_GUILESS_MAIN(TestTranscribeCheck)
#include "TestTranscribeCheck.moc"

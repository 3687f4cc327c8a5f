/*
 * Checks the report that the level audit prints, line by line, from the title and the column
 * header to the rows, medians and groups. Most tests fill a temporary owner's home with
 * dictations, run the audit and compare its lines with patterns or exact text. One test starts the
 * built program as its own process; the others call the audit in this process, where seams can
 * replace the decoder, the detector model or the library. The fake library is opened once for the
 * whole class and reset before each test, and only the test of a refused detector hands it to the
 * audit.
 */
#include "PemzoClipboardKit/SelfChecks/LevelAudit.h"

#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/SherpaSession.h"

#include "AuditFixture.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Lines = QStringList;

const QString header = QStringLiteral("when              secs | floor  p50  voice  vadVoice  peak |  gap | VAD speech: "
                                      "raw 0.3  0.5 | gained 0.3 | gain dB | ok | input");
// The runs in this process do not pin a time zone, so their rows are matched by the shape of the
// time only.
const QString anyTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d");

// A right-aligned field of the row, as wide as its format makes it.
QString field(int width, const QString& digits = QStringLiteral("\\d"))
{
    // The minus stands last in the class, so it is a literal and not a range. With the default
    // digits and a width of 5 this gives "[ \d-]{5}", which takes "  -26" but no number that
    // overflows its column.
    return QStringLiteral("[ %1-]{%2}").arg(digits).arg(width);
}

// One row in the widths of its format.
QString rowPattern(const QString& time, const QString& ok, const QString& label)
{
    // Lets a decimal point into the class, for the seconds and the gain; the other columns are
    // whole numbers.
    const QString decimal = QStringLiteral("\\d.");
    // The time and ok go in as patterns, so callers can pass anyTime. The label is escaped because
    // the plus of "vp+iso" would otherwise be a quantifier.
    return time + u' ' + field(5, decimal) + QStringLiteral(" \\| ") + field(5) + u' ' + field(4) + u' ' + field(6) + u' '
        + field(9) + u' ' + field(5) + QStringLiteral(" \\| ") + field(4) + QStringLiteral(" \\| ") + field(16)
        + QStringLiteral("% ") + field(3) + QStringLiteral("% \\| ") + field(9) + QStringLiteral("% \\| ")
        + field(7, decimal) + QStringLiteral(" \\| ") + ok + QStringLiteral(" \\| ") + QRegularExpression::escape(label);
}

// A row's measures: floor, p50, voice, VAD voice, peak, gap, then the gain as printed.
struct Measures {
    // program() reads these by position: 0 is the floor, 2 the voice, 3 the VAD's voice and 5 the
    // gap.
    QList<int> levels;
    QString gain;
};

// Takes a printed row apart again. The row must have matched rowPattern() first, because the
// columns are indexed without a check.
Measures measures(const QString& row)
{
    // Column 0 holds the time and seconds, 1 the five levels, 2 the gap, 3 and 4 the speech
    // shares, 5 the gain. Padding leaves several blanks between levels, hence the skipped empty
    // parts.
    const QStringList columns = row.split(QStringLiteral(" | "));
    Measures found;
    for (const QString& value : columns[1].split(u' ', Qt::SkipEmptyParts))
        found.levels.append(value.toInt());
    found.levels.append(columns[2].trimmed().toInt());
    // Kept as text so that the group line can be compared without rounding or formatting the
    // number again.
    found.gain = columns[5].trimmed();
    return found;
}

// Takes its own copy, so sorting leaves the caller's list in row order. For an even count it picks
// the lower of the middle two: four values give index 1, two give index 0. The result is always
// one of the values, never a mean. The list must not be empty.
int lowerMedian(QList<int> values)
{
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// The owner's dictations for the level audit: the shared ones with an input
// each, and two more recorded from a raw input (failed) and through voice
// processing, oldest last.
QList<OwnerHome::Kept> levelDictations(QString* failure)
{
    QList<OwnerHome::Kept> kept = KeptDictations::all(failure);
    if (kept.isEmpty())
        return {};
    // Set before the copy for the processed dictation is made below, which then replaces it with
    // an input of its own.
    kept[0].record.input = QStringLiteral("voice processing, Voice Isolation");
    OwnerHome::Kept raw = kept[1];
    raw.record.id = QStringLiteral("e5f6a7b8-5555-4eee-8eee-000000000005");
    // The offsets put the two additions behind the shared dictations, while both still fall in the
    // minute 15:06 that program_data() expects.
    raw.record.created = KeptDictations::newest - 4000;
    raw.record.input = QStringLiteral("USB Audio Device");
    // The error makes this dictation count as failed and its row say "failed", yet its recording
    // is still measured.
    raw.record.error = QStringLiteral("the engine stopped");
    OwnerHome::Kept processed = kept[0];
    processed.record.id = QStringLiteral("f6a7b8c9-6666-4fff-8fff-000000000006");
    processed.record.created = KeptDictations::newest - 5000;
    processed.record.input = QStringLiteral("voice processing");
    return kept << raw << processed;
}

// Runs the audit in this process and collects its result and lines. No limit is std::nullopt,
// which differs from 0.
CheckRun audit(std::optional<qint64> limit, const OwnerData::Seams& seams = {})
{
    return CheckRun::of([&](CheckOutput& out) { return LevelAudit::run(limit, seams, out); });
}

// Samples a sine at 16000 Hz, starting at phase 0. At 1000 Hz a period is 16 samples, so sample 4
// is the crest, and a 32 ms window of 512 samples holds exactly 32 periods.
std::vector<float> sine(qsizetype count, double amplitude, double hertz)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * hertz * double(i) / 16000));
    return samples;
}

} // namespace

// Lets a test data column carry the samples from rows_data() to rows(). The macro specialises a Qt
// template, so it must stay outside the unnamed namespace and ahead of the first use.
Q_DECLARE_METATYPE(std::vector<float>)

class TestLevelAudit : public QObject {
    Q_OBJECT

    SherpaSession m_libraries;

private Q_SLOTS:
    // Runs once before the tests; if it fails, Qt Test runs none of them.
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    // Runs before every test and every data row, so that settings such as the refusal in
    // detectorRefused() are not carried over.
    void init()
    {
        m_libraries.control->reset();
    }

    void labels_data()
    {
        QTest::addColumn<std::optional<QString>>("input");
        QTest::addColumn<QString>("label");
        QTest::newRow("not known") << std::optional<QString>() << "-";
        QTest::newRow("a microphone") << std::optional<QString>("Built-in Audio Analog Stereo") << "raw";
        QTest::newRow("voice processing") << std::optional<QString>("voice processing") << "vp";
        // Here the isolation is in brackets, while levelDictations() puts it after a comma; both
        // must give "vp+iso".
        QTest::newRow("with Voice Isolation") << std::optional<QString>("voice processing (Voice Isolation)") << "vp+iso";
        QTest::newRow("isolation only counts after voice processing")
            << std::optional<QString>("Isolation headset") << "raw";
        QTest::newRow("voice processing must come first") << std::optional<QString>("USB, voice processing") << "raw";
    }

    void labels()
    {
        QFETCH(std::optional<QString>, input);
        QFETCH(QString, label);
        QCOMPARE(LevelAudit::inputLabel(input), label);
    }

    void pct_data()
    {
        QTest::addColumn<std::vector<bool>>("flags");
        QTest::addColumn<double>("percent");
        // No flags must give 0 and not a division by zero.
        QTest::newRow("none") << std::vector<bool>{} << 0.0;
        QTest::newRow("one of four") << std::vector<bool>{false, true, false, false} << 25.0;
        QTest::newRow("all") << std::vector<bool>{true, true} << 100.0;
    }

    void pct()
    {
        QFETCH(std::vector<bool>, flags);
        QFETCH(double, percent);
        QCOMPARE(LevelAudit::pct(flags), percent);
    }

    // The program over the owner's history with the real library and
    // detector: the counts, the rows in their format, the medians of the
    // rows and the groups in the order of their labels.
    void program_data()
    {
        QTest::addColumn<QStringList>("limit");
        QTest::addColumn<QString>("title");
        // Flattened triples, so "no limit" holds twelve strings for four rows; program() divides
        // by 3 to get the count.
        QTest::addColumn<Lines>("rows"); // time, ok and label of each
        const Lines isolated{"2025-06-15 15:06", "yes", "vp+iso"};
        const Lines plain{"2025-06-15 15:06", "yes", "-"};
        const Lines raw{"2025-06-15 15:06", "failed", "raw"};
        const Lines processed{"2025-06-15 15:06", "yes", "vp"};
        QTest::newRow("no limit") << QStringList{}
                                  << "6 dictations (2 failed), 5 recordings measured; dBFS, 32 ms windows"
                                  << (isolated + plain + raw + processed);
        // The broken recording is the third chosen: no row, but measured.
        QTest::newRow("three") << QStringList{"3"}
                               << "6 dictations (2 failed), 3 recordings measured; dBFS, 32 ms windows"
                               << (isolated + plain);
    }

    void program()
    {
        QFETCH(QStringList, limit);
        QFETCH(QString, title);
        QFETCH(Lines, rows);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const ProgramEdition edition;
        QString failure;
        const QList<OwnerHome::Kept> kept = levelDictations(&failure);
        if (kept.isEmpty())
            QSKIP(qPrintable(failure));
        QCOMPARE(owner.keep(kept), QString());

        QProcessEnvironment environment = owner.environment();
        // The time column depends on the zone, and the expected 15:06 is in UTC.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        const ProgramRun run = ProgramRun::of(QStringList{QStringLiteral("--level-audit")} + limit, environment);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(run.status == 0, qPrintable(run.lines.join(u'\n')));

        const qsizetype count = rows.size() / 3;
        QStringList patterns{QRegularExpression::escape(title), QRegularExpression::escape(header)};
        for (qsizetype i = 0; i < count; ++i)
            patterns.append(rowPattern(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]));
        // The median and group lines are matched loosely at first, because their numbers depend on
        // the rows and are worked out below. One group per row is right only while no label
        // repeats within a data row.
        patterns.append(QStringLiteral("median: .*"));
        for (qsizetype i = 0; i < count; ++i)
            patterns.append(QStringLiteral("  .*"));
        QString why;
        // This also proves the number of lines and the shape of the rows, which the indexing and
        // measures() below rely on.
        QVERIFY2(linesMatch(run.lines, patterns, &why), qPrintable(why));

        // The medians over the rows, then one group per label in their order.
        QMap<QString, Measures> byLabel;
        // Medians can be rebuilt from printed values because a lower median is one of the values,
        // and rounding does not change their order. The gap has a median of its own; it is not the
        // difference of the other two.
        QList<int> floors, voices, gaps;
        for (qsizetype i = 0; i < count; ++i) {
            const Measures row = measures(run.lines[2 + i]);
            // QMap iterates in key order, which supplies the expected order of the groups. A
            // repeated label would overwrite the earlier row.
            byLabel.insert(rows[3 * i + 2], row);
            floors.append(row.levels[0]);
            voices.append(row.levels[2]);
            gaps.append(row.levels[5]);
        }
        QCOMPARE(run.lines[2 + count], QStringLiteral("median: floor %1 dBFS, voice %2 dBFS, gap %3 dB")
                                           .arg(lowerMedian(floors))
                                           .arg(lowerMedian(voices))
                                           .arg(lowerMedian(gaps)));
        QStringList groups;
        for (auto group = byLabel.cbegin(); group != byLabel.cend(); ++group) {
            const QList<int>& levels = group.value().levels;
            // With a single row in each group, its medians are simply that row's values.
            groups.append(QStringLiteral("  %1 (1): floor %2, voice %3, VAD's voice %4 dBFS, gap %5 dB, input gain %6 dB "
                                         "(medians)")
                              .arg(group.key())
                              .arg(levels[0])
                              .arg(levels[2])
                              .arg(levels[3])
                              .arg(levels[5])
                              .arg(group.value().gain));
        }
        // Takes everything after the median line, so an extra line at the end fails too. With four
        // rows the groups start at index 7.
        QCOMPARE(run.lines.mid(3 + count), groups);
        if (count == 4)
            QCOMPARE(byLabel.keys(), (QStringList{"-", "raw", "vp", "vp+iso"}));
    }

    // Recordings whose measures are known, through the recording decoder.
    void rows_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("median");
        QTest::addColumn<QString>("group");
        // 300 samples are less than the 512 of a window and last 0.019 s, printed as 0.0. A
        // constant 0.05 is 20 * log10(0.05) = -26 dBFS, so floor, voice and peak agree. This row
        // is plain text, while the next two are patterns.
        QTest::newRow("under one window")
            << std::vector<float>(300, 0.05f)
            << "   0.0 |   -26  -26    -26       -99   -26 |    0 |                0%   0% |         0% |  -140.0 | yes | -"
            << "median: floor -26 dBFS, voice -26 dBFS, gap 0 dB"
            << "  - (1): floor -26, voice -26, VAD's voice -99 dBFS, gap 0 dB, input gain -140.0 dB (medians)";
        // Zero has no finite level in decibels, so -140 is expected as the bottom of the scale.
        // The gain's class has no minus, so a negative gain would fail.
        QTest::newRow("digital silence")
            << std::vector<float>(32'000, 0.0f)
            << "   2.0 \\|  -140 -140   -140       -99  -140 \\|    0 \\|                0%   0% \\|         0% \\| "
               "[ \\d.]{7} \\| yes \\| -"
            << "median: floor -140 dBFS, voice -140 dBFS, gap 0 dB"
            << "  - \\(1\\): floor -140, voice -140, VAD's voice -99 dBFS, gap 0 dB, input gain [\\d.]+ dB \\(medians\\)";
        // 1 kHz: every window holds whole periods and the crest is a sample.
        QTest::newRow("a sine of amplitude 0.1")
            << sine(32'000, 0.1, 1000)
            << "   2.0 \\|   -23  -23    -23 (      -23|      -99)   -20 \\|    0 \\| [ \\d]{16}% [ \\d]{3}% \\| [ \\d]{9}% "
               "\\| [ \\d.-]{7} \\| yes \\| -"
            << "median: floor -23 dBFS, voice -23 dBFS, gap 0 dB"
            << "  - \\(1\\): floor -23, voice -23, VAD's voice -(23|99) dBFS, gap 0 dB, input gain -?[\\d.]+ dB "
               "\\(medians\\)";
    }

    void rows()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(QString, row);
        QFETCH(QString, median);
        QFETCH(QString, group);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QCOMPARE(keepOne(owner), QString());
        OwnerData::Seams seams;
        // Replaces only the decoding: whatever was stored, the audit measures exactly these
        // samples, with no coding loss to blur the expected levels.
        seams.codec.decode = [samples](const QByteArray&) {
            return std::optional(QList<float>(samples.cbegin(), samples.cend()));
        };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // An escaped bar marks a data row written as a pattern, and the choice then holds for its
        // median and group too. Plain text has to be escaped, or its bars would mean alternatives
        // and its brackets a group.
        const bool literal = !row.contains(QLatin1String("\\|"));
        QCOMPARE(run.mismatch({QRegularExpression::escape(QStringLiteral(
                                   "1 dictations (0 failed), 1 recordings measured; dBFS, 32 ms windows")),
                               QRegularExpression::escape(header),
                               anyTime + (literal ? QRegularExpression::escape(row) : row),
                               literal ? QRegularExpression::escape(median) : median,
                               literal ? QRegularExpression::escape(group) : group}),
                 QString());
    }

    void headersOnly_data()
    {
        QTest::addColumn<bool>("dictations");
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<QString>("title");
        QTest::newRow("no dictations") << false << std::optional<qint64>()
                                       << "0 dictations (0 failed), 0 recordings measured; dBFS, 32 ms windows";
        // A limit of 0 is valid: the run succeeds and still counts the dictation, but measures
        // nothing.
        QTest::newRow("a limit of 0") << true << std::optional<qint64>(0)
                                      << "1 dictations (0 failed), 0 recordings measured; dBFS, 32 ms windows";
    }

    void headersOnly()
    {
        QFETCH(bool, dictations);
        QFETCH(std::optional<qint64>, limit);
        QFETCH(QString, title);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        if (dictations) {
            QCOMPARE(keepOne(owner), QString());
        }
        const CheckRun run = audit(limit);
        QVERIFY(run.result);
        // Compares the whole list, so a median line over no rows would fail.
        QCOMPARE(run.lines, (Lines{title, header}));
    }

    void notRun_data()
    {
        QTest::addColumn<bool>("detector");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("line");
        // The limit of 5 is valid, so only the lack of a model can stop this run.
        QTest::newRow("no detector model") << false << qint64(5) << "no VAD";
        QTest::newRow("a negative limit") << true << qint64(-1) << "not run: the limit must be 0 or more";
    }

    void notRun()
    {
        QFETCH(bool, detector);
        QFETCH(qint64, limit);
        QFETCH(QString, line);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // There is something to measure, so an empty history cannot be the reason for the single
        // line.
        QCOMPARE(keepOne(owner), QString());
        OwnerData::Seams seams;
        if (!detector)
            seams.vadModel = [] { return std::optional<QString>(); };
        const CheckRun run = audit(limit, seams);
        QVERIFY(!run.result);
        QCOMPARE(run.lines, Lines{line});
    }

    // The library refuses the detector once the first row is out: that row
    // stays, then the error, and no medians.
    void detectorRefused()
    {
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // Neither record has an input or an error, which is why the expected row says "yes" and
        // "-".
        const DictationRecord newer{.id = KeptDictations::heardOne, .created = KeptDictations::newest};
        const DictationRecord older{.id = KeptDictations::broken, .created = KeptDictations::newest - 1000};
        QCOMPARE(owner.keep({{newer, std::vector<float>(16'000, 0.1f)}, {older, std::vector<float>(16'000, 0.2f)}}),
                 QString());
        OwnerData::Seams seams;
        seams.sherpa = m_libraries.fake;
        seams.vadModel = [] { return std::optional(QStringLiteral("/models/silero_vad.onnx")); };
        Lines lines;
        // Builds the output directly instead of using audit(), because the test has to act while
        // lines arrive. Title, header and first row make three lines, so the refusal meets the
        // second recording.
        CheckOutput out([&](const QString& line) {
            lines.append(line);
            if (lines.size() == 3)
                m_libraries.control->refuse(true);
        });
        QVERIFY(!LevelAudit::run(std::nullopt, seams, out));
        QString why;
        QVERIFY2(linesMatch(lines,
                            {QRegularExpression::escape(
                                 QStringLiteral("2 dictations (0 failed), 2 recordings measured; dBFS, 32 ms windows")),
                             QRegularExpression::escape(header), rowPattern(anyTime, "yes", "-"), "failed: .+"},
                            &why),
                 qPrintable(why));
    }
};

// The tests need an event loop but no display, so a core application is enough. The moc output is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLevelAudit)
#include "TestLevelAudit.moc"

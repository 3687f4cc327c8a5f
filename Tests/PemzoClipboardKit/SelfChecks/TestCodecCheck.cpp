/*
 * Runs the codec check over kept dictations inside the test process, and the program itself with
 * --dictation-list, and compares what they print. The in-process tests set up an OwnerHome,
 * replace single steps through OwnerData::Seams and call check(), which gathers the result and the
 * lines in a CheckRun. The main test logs each encoding as it happens and works out the printed
 * rates again from that log. The list tests start a separate process, which gets the owner's
 * environment.
 */
#include "PemzoClipboardKit/SelfChecks/CodecCheck.h"

#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include "AuditFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Lines = QStringList;

const QString modelLine = QStringLiteral("model: Your voice; %1 recordings; words differing from the kept recording's transcript");
const QString header =
    QStringLiteral("secs  words | kept KB | dither | AAC 32k: KB diff | AAC 24k: KB diff | AAC 16k: KB diff");

CheckRun check(std::optional<qint64> limit, const OwnerData::Seams& seams)
{
    return CheckRun::of([&](CheckOutput& out) { return CodecCheck::run(limit, seams, out); });
}

// One encoding the check asked for.
struct Encoding {
    // At 16,000 a second, so 40,000 samples are 2.5 s of sound.
    qsizetype samples = 0;
    int bitRate = 0;
    qsizetype bytes = 0; // -1: refused
};

// Makes the nine older entries of the dictation list. Only their number and age matter, so they
// share one text and length.
DictationRecord record(const QString& id, qint64 created)
{
    return {.id = id, .text = QStringLiteral("one two"), .created = created, .seconds = 2};
}

} // namespace

class TestCodecCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
    }

    void rows_data()
    {
        QTest::addColumn<int>("failing");     // the bit rate whose encoder the seam breaks
        QTest::addColumn<bool>("newestOnly"); // only for the newest recording
        QTest::newRow("24k never encodes") << 24000 << false;
        QTest::newRow("16k fails for the newest only") << 16000 << true;
    }

    // A bit rate that fails puts "failed" in its own column only, and its
    // summary is over the recordings where it worked.
    void rows()
    {
        QFETCH(int, failing);
        QFETCH(bool, newestOnly);
        OwnerHome owner;
        KEEP_DICTATIONS(owner);

        QList<Encoding> encodings;
        OwnerData::Seams seams;
        seams.codec.encode = [&](const QList<float>& samples, DictationAudio::Codec codec) -> std::optional<QByteArray> {
            // The log is read before this call is added to it. The newest recording is encoded
            // first, once for each of the three rates, so its 16k call finds 2 entries and is
            // refused; the next recording's 16k call finds 5 and goes through.
            const bool refused = codec.bitRate == failing && (!newestOnly || encodings.size() < 3);
            const std::optional<QByteArray> bytes = refused ? std::nullopt : DictationAudio::encode(samples, codec);
            // The -1 keeps a refused call out of both sums below, its bytes and its seconds.
            encodings.append({samples.size(), codec.bitRate, bytes ? bytes->size() : -1});
            return bytes;
        };
        const CheckRun run = check(std::nullopt, seams);
        QVERIFY(run.result);

        const QString number = QStringLiteral(" +\\d+");
        // KB in six places, then the differing words in four. The adding up further down relies on
        // the words being last in the column.
        const QString worked = QStringLiteral(" \\| ") + QStringLiteral("[ \\d]{6} [ \\d]{4}");
        const QString start = QStringLiteral("[ \\d]{3}\\.\\d [ \\d]{5} \\| [ \\d]{7} \\| [ \\d]{6}");
        const auto row = [&](bool newest) {
            QString pattern = start;
            for (const int rate : CodecCheck::bitRates)
                pattern += rate == failing && (newest || !newestOnly) ? QStringLiteral(" \\| failed") : worked;
            return pattern;
        };
        // A rate that never worked has to match too: its summary is still printed, with a number
        // in every place.
        const QString summary = QStringLiteral("AAC %1k: \\d+ KB/min \\(\\d+\\.\\d\u00d7 smaller\\), \\d+ words differ "
                                               "\\(\\d+\\.\\d\\d%\\)");
        QCOMPARE(run.mismatch({QRegularExpression::escape(modelLine.arg(3)), QRegularExpression::escape(header), row(true),
                            row(false), "total: \\d+ s, \\d+ words, kept \\d+ KB/min",
                            "inaudible dither \\(no codec\\): \\d+ words differ \\(\\d+\\.\\d\\d%\\), the decoder's own "
                            "sensitivity",
                            summary.arg(32), summary.arg(24), summary.arg(16)}),
                 QString());

        // Each rate's size per minute is over the seconds where it worked.
        double seconds = 0;
        // One rate is enough for the total, as each recording is encoded once for each rate. 32k
        // is the rate that no test row breaks.
        for (const Encoding& encoding : std::as_const(encodings)) {
            if (encoding.bitRate == 32000)
                seconds += encoding.samples / 16000.0;
        }
        QCOMPARE(run.lines[4].section(u',', 0, 0), QString::asprintf("total: %.0f s", seconds));
        for (qsizetype i = 0; i < qsizetype(CodecCheck::bitRates.size()); ++i) {
            const int rate = CodecCheck::bitRates[size_t(i)];
            qint64 bytes = 0;
            double worked = 0;
            for (const Encoding& encoding : std::as_const(encodings)) {
                if (encoding.bitRate == rate && encoding.bytes >= 0) {
                    bytes += encoding.bytes;
                    worked += encoding.samples / 16000.0;
                }
            }
            // A rate that never worked has no seconds to divide by and counts as 0. Otherwise
            // 40,960 bytes over 10 s are 40 / 10 * 60 = 240 KB/min.
            const double perMinute = worked > 0 ? bytes / 1024.0 / worked * 60 : 0;
            QVERIFY2(run.lines[6 + i].startsWith(QString::asprintf("AAC %dk: %.0f KB/min", rate / 1000, perMinute)),
                     qPrintable(run.lines[6 + i]));
            // The words differing add up from the rows.
            int differing = 0;
            for (const QString& line : {run.lines[2], run.lines[3]}) {
                // Split at the bars, a row has the length and words in part 0, kept KB in 1 and
                // dither in 2, so 32k is part 3 and 16k part 5.
                const QString column = line.section(u'|', 3 + i, 3 + i).trimmed();
                if (column != QLatin1String("failed"))
                    differing += column.section(u' ', -1).toInt();
            }
            QVERIFY2(run.lines[6 + i].contains(QStringLiteral(", %1 words differ").arg(differing)), qPrintable(run.lines[6 + i]));
        }
        // Looked up while the owner still exists, so that a work folder the check left behind
        // would be found.
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-codec-*")}, QDir::AllEntries), QStringList());
    }

    void noRecordings_data()
    {
        QTest::addColumn<bool>("dictations");
        QTest::addColumn<std::optional<qint64>>("limit");
        // The empty optional means no limit: here nothing was kept, while in the next row the
        // limit shuts out what was.
        QTest::newRow("no dictations") << false << std::optional<qint64>();
        QTest::newRow("a limit of 0") << true << std::optional<qint64>(0);
    }

    void noRecordings()
    {
        QFETCH(bool, dictations);
        QFETCH(std::optional<qint64>, limit);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        if (dictations)
            KEEP_DICTATIONS(owner);
        // With nothing to measure the result is false, although the model line and the header are
        // printed first.
        const CheckRun run = check(limit, {});
        QVERIFY(!run.result);
        QCOMPARE(run.lines, (Lines{modelLine.arg(0), header, "no recordings"}));
    }

    void notRun_data()
    {
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("seam"); // "no detector", "decoder throws" or none
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<Lines>("lines");
        QTest::newRow("no detector model") << true << "no detector" << qint64(5) << Lines{"no VAD"};
        QTest::newRow("no voice model") << false << "" << qint64(5) << Lines{"no voice model"};
        QTest::newRow("a negative limit") << true << "" << qint64(-3) << Lines{"not run: the limit must be 0 or more"};
        // The decoder is first needed for a row, so the model line and the header are out before
        // it throws. The exception ends as a printed line and a false result and does not reach
        // the test.
        QTest::newRow("an error thrown") << true << "decoder throws" << qint64(5)
                                         << Lines{QRegularExpression::escape(modelLine.arg(3)),
                                                  QRegularExpression::escape(header), "failed: the decoder is gone"};
    }

    void notRun()
    {
        QFETCH(bool, model);
        QFETCH(QString, seam);
        QFETCH(qint64, limit);
        QFETCH(Lines, lines);
        OwnerHome owner(model ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        KEEP_DICTATIONS(owner);
        OwnerData::Seams seams;
        if (seam == QLatin1String("no detector"))
            seams.vadModel = [] { return std::optional<QString>(); };
        if (seam == QLatin1String("decoder throws"))
            seams.codec.decode = [](const QByteArray&) -> std::optional<QList<float>> {
                throw std::runtime_error("the decoder is gone");
            };
        const CheckRun run = check(limit, seams);
        QVERIFY(!run.result);
        QCOMPARE(run.mismatch(lines), QString());
    }

    // The count of all, then the newest three, in the program's time zone.
    void dictationList()
    {
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const ProgramEdition edition;
        // Times are in milliseconds, so newest - 1000 is listed as 15:06:39 and newest - 61'000 as
        // 15:05:39.
        const qint64 newest = KeptDictations::newest; // 2025-06-15 15:06:40 UTC
        // 100 characters of two code units each.
        DictationRecord failed{.id = "f1", .created = newest, .seconds = 3, .error = QStringLiteral("e\u0301").repeated(100)};
        // No length is set here. The 1.5 s in its line match the 24,000 samples kept with it, at
        // 16,000 a second.
        DictationRecord polished{.id = "p2", .text = QStringLiteral("Hello there, world."), .created = newest - 1000};
        polished.mode = QStringLiteral("smart");
        polished.app = QStringLiteral("org.kde.kate");
        polished.polishedBy = QStringLiteral("groq");
        const DictationRecord plain{.id = "p3", .text = QStringLiteral("one"), .created = newest - 61'000, .seconds = 12.34,
                                    .error = QStringLiteral("short")};
        QList<OwnerHome::Kept> kept{{failed, {}}, {polished, std::vector<float>(24'000, 0.1f)}, {plain, {}}};
        // Each is older than the three above, so none gets into the newest three, and they bring
        // the count to 12.
        for (int i = 0; i < 9; ++i)
            kept.append({record(QStringLiteral("old%1").arg(i), newest - 100'000 - i), {}});
        QCOMPARE(owner.keep(kept), QString());

        QProcessEnvironment environment = owner.environment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        const ProgramRun run = ProgramRun::of({QStringLiteral("--dictation-list"), QStringLiteral("3")}, environment);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(run.status, 0);
        // The error is cut to 60 of its 100 characters, which is 120 code units; a cut at 60 code
        // units would leave only 30 of them. A dash stands for no mode and a question mark for no
        // app.
        QCOMPARE(run.lines,
                 (Lines{"12 dictations",
                        "2025-06-15 15:06:40    3.0 s    0 words  - \u00b7 ? \u00b7 NO RECORDING \u00b7 error: "
                            + QStringLiteral("e\u0301").repeated(60),
                        "2025-06-15 15:06:39    1.5 s    3 words  smart \u00b7 org.kde.kate \u00b7 polished",
                        "2025-06-15 15:05:39   12.3 s    1 words  - \u00b7 ? \u00b7 NO RECORDING \u00b7 error: short"}));

        // The count line and one line for each of the 12 dictations.
        const ProgramRun all = ProgramRun::of({QStringLiteral("--dictation-list"), QStringLiteral("all")}, environment);
        QCOMPARE(all.lines.size(), 13);
    }

    void emptyList()
    {
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // Without a number the list must work as well, and an empty history is no error: the
        // status is 0.
        const ProgramRun run = ProgramRun::of({QStringLiteral("--dictation-list")}, owner.environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(run.lines, Lines{"0 dictations"});
        QCOMPARE(run.status, 0);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestCodecCheck)
#include "TestCodecCheck.moc"

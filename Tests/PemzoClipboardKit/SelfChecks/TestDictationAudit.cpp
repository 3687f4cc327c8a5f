/*
 * Tests the dictation audit from its helpers up to whole runs. Tables of small values check how
 * texts become words, how lost words are placed, and how loudness is measured and ranked. The runs
 * go through audit(), which gathers the result and the printed lines, while the seams put canned
 * texts, a known ramp of samples or an exception in place of the recognizers and the decoder.
 * rowPattern() checks the form of a row and counts() reads its numbers back, so the totals can be
 * worked out again from the rows.
 */
#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"

#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include "Support/ModelFiles.h"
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

const QString modelLine = QStringLiteral("model: Your voice");
const QString wordsLine = QStringLiteral("the owner's 0 words; noise remover off, input gain on, VAD 0.3");
// The bars split a row into five groups, and counts() finds its numbers by group and place. A
// column added or moved here shifts the indexes used in cannedTexts().
const QString header = QStringLiteral(
    "rec       secs  speech floor | words: typed  0.8.0  now  whole | lost: typed  0.8.0  now  12s | added: 0.8.0  "
    "now  12s | at stop: now  12s");
// With no words to compare against, each share is printed as 0.0%.
const QString emptyTotal = QStringLiteral(
    "TOTAL 0 words in the whole-recording decodes. Lost: as typed 0.0%, 0.8.0's way 0.0%, now 0.0% (12 s pieces: 0.0%). "
    "Added: 0.8.0 0.0%, now 0.0% (12 s pieces: 0.0%)");

QString recordingsLine(int count)
{
    return QStringLiteral("%1 recordings; words lost/added are against a decode of the whole recording with no VAD").arg(count);
}

// A right-aligned field of the row, as wide as its format makes it.
QString field(int width, const QString& digits = QStringLiteral("\\d"))
{
    // The hyphen comes last in the brackets, so it stands for itself and lets a field hold a dash
    // or a minus sign. A width of 5 gives [ \d-]{5}.
    return QStringLiteral("[ %1-]{%2}").arg(digits).arg(width);
}

// One row of the table, in the widths of its format.
QString rowPattern(const QString& label)
{
    // This goes inside the brackets of field(), where the dot is a plain decimal point and not any
    // character.
    const QString number = QStringLiteral("\\d.");
    // Blanks and widths are matched exactly, so a change to the row's format has to be made here
    // too.
    return QRegularExpression::escape(label) + QStringLiteral("  ") + field(5, number) + QStringLiteral("  ") + field(5)
        + u' ' + field(5) + QStringLiteral(" \\|  ") + field(11) + u' ' + field(6) + u' ' + field(4) + u' ' + field(6)
        + QStringLiteral(" \\|  ") + field(10) + u' ' + field(6) + u' ' + field(4) + u' ' + field(4)
        + QStringLiteral(" \\|  ") + field(12) + u' ' + field(4) + u' ' + field(4) + QStringLiteral(" \\| ")
        + field(7, number) + QStringLiteral(" s \\d+\\.\\d\\d s");
}

// The counts of a row: typed, 0.8.0, now, whole, then lost typed, 0.8.0,
// now, 12s, then added 0.8.0, now, 12s.
QList<int> counts(const QString& row)
{
    const QStringList groups = row.split(u'|');
    QList<int> values;
    // Group 0 holds the label, the length and the levels, and group 4 the times at stop, so both
    // are passed over. The three between have 4, 4 and 3 numbers, 11 in all: 0 to 3 are words, 4
    // to 7 lost, 8 to 10 added.
    for (qsizetype group = 1; group <= 3; ++group) {
        for (const QString& value : groups[group].split(u' ', Qt::SkipEmptyParts))
            values.append(value.toInt());
    }
    return values;
}

double share(int part, int whole)
{
    // A divisor of at least 1 makes 0 of 0 come out as 0%. 8 of 10 gives 80%.
    return double(part) / std::max(1, whole) * 100;
}

// Only the empty table runs with the default seams, as it has nothing to decode.
CheckRun audit(std::optional<qint64> limit, const DictationAudit::Seams& seams = {})
{
    return CheckRun::of([&](CheckOutput& out) { return DictationAudit::run(limit, seams, out); });
}

// Samples that tell where they lie: sample i is i / 2^20, exactly.
QList<float> ramp(qsizetype count)
{
    // A float holds whole numbers up to 2^24 exactly, and scaling by a power of two loses nothing.
    // The longest recording here has 800,000 samples, fewer than 2^20 = 1,048,576, so the ramp
    // also stays below 1.0.
    QList<float> samples(count);
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = std::ldexp(float(i), -20);
    return samples;
}

} // namespace

// Types used as test columns must be known to QMetaType, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<double>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(QList<Call>)


class TestDictationAudit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // When initTestCase fails, Qt Test runs none of the other tests, so a missing model is
        // reported once, with its reason.
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
    }

    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("punctuation") << "Hello, World!" << QStringList{"hello", "world"};
        QTest::newRow("blanks and a line break") << "don't  stop\n" << QStringList{"don't", "stop"};
        // Marks inside a word are dropped without splitting it, as in email below. A piece with
        // nothing left, such as a dash on its own, is no word.
        QTest::newRow("a decimal point joins") << "3.5 km" << QStringList{"35", "km"};
        QTest::newRow("dashes and an ellipsis") << "-- \u2014 \u2026 ..." << QStringList{};
        // The plain apostrophe in don't stays but this one is dropped, so the two spellings count
        // as different words.
        QTest::newRow("typographic apostrophe") << "don\u2019t" << QStringList{"dont"};
        QTest::newRow("a hyphen joins") << "e-mail" << QStringList{"email"};
        QTest::newRow("superscript digit") << "x\u00b2 Plus" << QStringList{"x\u00b2", "plus"};
        QTest::newRow("no-break space splits") << "new\u00a0york" << QStringList{"new", "york"};
        QTest::newRow("combining mark stays") << "Cafe\u0301 OK" << QStringList{"cafe\u0301", "ok"};
        QTest::newRow("full lower-casing") << "\u0130STANBUL" << QStringList{"i\u0307stanbul"};
        // Both characters take two code units each. The first is a letter and stays, the second is
        // a symbol and leaves no word, so single code units are not enough to decide.
        QTest::newRow("letters beyond the first plane") << "\U0001D400b \U0001F600" << QStringList{"\U0001D400b"};
        QTest::newRow("nothing") << "" << QStringList{};
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(DictationAudit::words(text), words);
    }

    void missing_data()
    {
        QTest::addColumn<QStringList>("reference");
        QTest::addColumn<QStringList>("other");
        // Each value is the place of a lost word in its own list, index / length. In a, b, c the b
        // has index 1, which gives 1 / 3.
        QTest::addColumn<QList<double>>("lost");  // missing(reference, other)
        QTest::addColumn<QList<double>>("added"); // missing(other, reference)
        const QStringList ab{"a", "b"};
        QTest::newRow("one dropped") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << QList<double>{1.0 / 3}
                                     << QList<double>{};
        QTest::newRow("against nothing") << ab << QStringList{} << QList<double>{0.0, 0.5} << QList<double>{};
        QTest::newRow("nothing against two") << QStringList{} << ab << QList<double>{} << QList<double>{0.0, 0.5};
        QTest::newRow("both empty") << QStringList{} << QStringList{} << QList<double>{} << QList<double>{};
        // On a tie the other list's word is passed over first: the b is lost.
        QTest::newRow("crossed words") << ab << QStringList{"b", "a"} << QList<double>{0.5} << QList<double>{0.5};
        // In the swapped call the list with the extra words is the reference, so x and y lie at 1
        // / 4 and 3 / 4.
        QTest::newRow("words put in") << ab << QStringList{"a", "x", "b", "y"} << QList<double>{}
                                      << QList<double>{0.25, 0.75};
        // Each word is matched at most once and in order: both of the repeated words find a
        // partner, and just the cat is lost.
        QTest::newRow("a repeated word") << QStringList{"the", "cat", "the"} << QStringList{"the", "the"}
                                         << QList<double>{1.0 / 3} << QList<double>{};
        QTest::newRow("the same") << ab << ab << QList<double>{} << QList<double>{};
    }

    void missing()
    {
        QFETCH(QStringList, reference);
        QFETCH(QStringList, other);
        QFETCH(QList<double>, lost);
        QFETCH(QList<double>, added);
        QCOMPARE(DictationAudit::missing(reference, other), lost);
        QCOMPARE(DictationAudit::missing(other, reference), added);
    }

    void frameLevels_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<std::vector<float>>("levels");
        // A frame is 512 samples, so these 1024 give two levels. Each sample is at full scale,
        // which is 0 dB.
        std::vector<float> square(1024);
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = i % 2 ? -1.0f : 1.0f;
        // 513 samples make a full frame and one of a single sample, whose level is taken over that
        // sample alone: 0.1 is -20 dB. Averaged over 512 places it would be about -47 dB.
        std::vector<float> oneOver(513, 0.0f);
        oneOver.back() = 0.1f;
        QTest::newRow("silence") << std::vector<float>(1024, 0.0f) << std::vector<float>{-140, -140};
        QTest::newRow("a last frame of one sample") << oneOver << std::vector<float>{-140, -20};
        QTest::newRow("full-scale square wave") << square << std::vector<float>{0, 0};
        // 1e-9 would be -180 dB, but levels stop at -140, the value that silence gets as well.
        QTest::newRow("below the quietest level") << std::vector<float>(512, 1e-9f) << std::vector<float>{-140};
        QTest::newRow("half scale") << std::vector<float>(512, 0.5f) << std::vector<float>{float(20 * std::log10(0.5))};
        QTest::newRow("no samples") << std::vector<float>{} << std::vector<float>{};
    }

    void frameLevels()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(std::vector<float>, levels);
        const std::vector<float> found = DictationAudit::frameLevels(samples);
        QCOMPARE(found.size(), levels.size());
        // QCOMPARE allows a float a relative error, which leaves no room around an expected 0, so
        // the difference is bounded directly.
        for (size_t i = 0; i < levels.size(); ++i)
            QVERIFY2(std::abs(found[i] - levels[i]) < 1e-4f, qPrintable(QString::number(found[i])));
    }

    void percentile_data()
    {
        QTest::addColumn<std::vector<float>>("levels");
        QTest::addColumn<double>("p");
        QTest::addColumn<float>("level");
        // In order these are -90, -80, -70, -60, -50, -40, -30, -20, -10, -5. The result is a
        // level from the list: 0.9 gives the ninth lowest, -10, where interpolation would give
        // -9.5, and 0.1 gives the lowest, -90.
        const std::vector<float> ten{-10, -90, -20, -80, -30, -70, -40, -60, -50, -5};
        // With no levels the answer is -140, the same floor that frameLevels() has.
        QTest::newRow("none") << std::vector<float>{} << 0.5 << -140.0f;
        QTest::newRow("median of three") << std::vector<float>{3, 1, 2} << 0.5 << 2.0f;
        QTest::newRow("voice level of ten") << ten << 0.9 << -10.0f;
        QTest::newRow("noise floor of ten") << ten << 0.1 << -90.0f;
        QTest::newRow("all of them") << ten << 1.0 << -5.0f;
        QTest::newRow("one level") << std::vector<float>{-33} << 0.9 << -33.0f;
    }

    void percentile()
    {
        QFETCH(std::vector<float>, levels);
        QFETCH(double, p);
        QFETCH(float, level);
        QCOMPARE(DictationAudit::percentile(levels, p), level);
    }

    // Over the owner's real history and the real library, with canned texts
    // in place of the recognizers (the generated model's words mean nothing):
    // the rows' form, the typed and whole columns, and the totals from the rows.
    void cannedTexts()
    {
        OwnerHome owner;
        KEEP_DICTATIONS(owner);

        DictationAudit::Seams seams;
        // The same text comes back for each piece, so a way that decodes more pieces gets more
        // words. The 5 words expected in the whole column therefore also mean one whole call for
        // each recording.
        seams.decode = [](const QString& recognizer, std::span<const float>, double) {
            if (recognizer == QLatin1String("whole"))
                return QStringLiteral("alpha bravo charlie delta echo");
            return recognizer == QLatin1String("0.8.0") ? QStringLiteral("alpha bravo foxtrot")
                                                        : QStringLiteral("alpha charlie");
        };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY(run.result);
        // The count line says three recordings although two rows follow, so the two numbers must
        // not be tied together.
        QCOMPARE(run.mismatch({modelLine, wordsLine, QRegularExpression::escape(recordingsLine(3)),
                                 QRegularExpression::escape(header), rowPattern(KeptDictations::heardOne.left(8)),
                                 rowPattern(KeptDictations::shortId), "TOTAL .*"}),
                 QString());

        // typed and whole; the heard text counts, not the polished one.
        const QList<int> heard = counts(run.lines[4]);
        const QList<int> plain = counts(run.lines[5]);
        QCOMPARE(heard[0], 3);
        QCOMPARE(heard[3], 5);
        QCOMPARE(heard[4], 3); // charlie, delta and echo: "alpha bravo zulu" has the rest
        // None of the typed words is in the whole decode, so all five of its words are lost.
        QCOMPARE(plain[0], 8);
        QCOMPARE(plain[3], 5);
        QCOMPARE(plain[4], 5);
        // The other columns depend on how the sound is cut into pieces, so they are not fixed to
        // numbers here; they are read from the rows and have to add up to the totals. As typed, 3
        // + 5 = 8 of 10 words are lost, printed as 80.0%.
        QList<int> sums(11, 0);
        for (const QList<int>& row : {heard, plain}) {
            for (qsizetype i = 0; i < row.size(); ++i)
                sums[i] += row[i];
        }
        const int whole = sums[3];
        QCOMPARE(run.lines.last(),
                 QString::asprintf("TOTAL %d words in the whole-recording decodes. Lost: as typed %.1f%%, 0.8.0's way "
                                   "%.1f%%, now %.1f%% (12 s pieces: %.1f%%). Added: 0.8.0 %.1f%%, now %.1f%% (12 s "
                                   "pieces: %.1f%%)",
                                   whole, share(sums[4], whole), share(sums[5], whole), share(sums[6], whole),
                                   share(sums[7], whole), share(sums[8], whole), share(sums[9], whole),
                                   share(sums[10], whole)));
        // The audit must have removed its work folder by the time it returns.
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-audit-*")}, QDir::AllEntries), QStringList());
    }

    // The whole way of a recording that the recording decoder makes 30 or 31 s long.
    void wholeLayout_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<QList<Call>>("calls");
        QTest::newRow("30 s in one call") << qsizetype(480'000) << QList<Call>{{0, 480'000, 0}};
        // A call is its first sample, its length and its keepFrom in seconds. At 16,000 a second,
        // 31 s start with a piece of 20 s; the next begins 2 s before that ends, at 320,000 -
        // 32,000 = 288,000, and its keepFrom of 2 covers the overlap.
        QTest::newRow("31 s in two pieces") << qsizetype(496'000)
                                            << QList<Call>{{0, 320'000, 0}, {288'000, 208'000, 2}};
        // The middle piece has 2 s of overlap and 20 s of new sound, 352,000 samples. The last
        // begins at 288,000 + 352,000 - 32,000 = 608,000 and takes what is left.
        QTest::newRow("50 s in three") << qsizetype(800'000)
                                       << QList<Call>{{0, 320'000, 0}, {288'000, 352'000, 2}, {608'000, 192'000, 2}};
    }

    void wholeLayout()
    {
        QFETCH(qsizetype, samples);
        QFETCH(QList<Call>, calls);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QString failure;
        const QList<OwnerHome::Kept> kept = KeptDictations::all(&failure);
        if (kept.isEmpty())
            QSKIP(qPrintable(failure));
        // Just one dictation is kept, since the calls of a second would land in the same list.
        QCOMPARE(owner.keep({kept.first()}), QString());

        DictationAudit::Seams seams;
        // The stored bytes are ignored, so the length comes from the test row alone.
        seams.owner.codec.decode = [samples](const QByteArray&) { return std::optional(ramp(samples)); };
        QList<Call> seen;
        seams.decode = [&seen](const QString& recognizer, std::span<const float> piece, double keepFrom) {
            // The other recognizers use this seam too, and their pieces would spoil the
            // comparison.
            if (recognizer == QLatin1String("whole"))
                seen.append(Call::of(piece, keepFrom));
            return QString();
        };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        QCOMPARE(seen, calls);
    }

    void notRun_data()
    {
        QTest::addColumn<QString>("owner"); // "tiny", "none" (no model) or "no temporary folder"
        QTest::addColumn<bool>("detector");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<Lines>("lines");
        QTest::newRow("no detector model") << "tiny" << false << qint64(5) << Lines{"no VAD"};
        QTest::newRow("no voice model") << "none" << true << qint64(5) << Lines{"no voice model"};
        QTest::newRow("a negative limit") << "tiny" << true << qint64(-1)
                                          << Lines{"not run: the limit must be 0 or more"};
        // The work folder is made before anything is printed, so the failure is the only line. The
        // pattern leaves open the path of the home and the reason given.
        QTest::newRow("no work folder") << "no temporary folder" << true << qint64(5)
                                        << Lines{"failed: /\\S+/not-a-folder: .+"};
    }

    void notRun()
    {
        QFETCH(QString, owner);
        QFETCH(bool, detector);
        QFETCH(qint64, limit);
        QFETCH(Lines, lines);
        // Only "none" leaves the model out. The row without a temporary folder needs it, or the
        // run would stop at the missing model first.
        OwnerHome home(owner == QLatin1String("none") ? std::nullopt : std::optional(QStringLiteral("tiny")));
        if (!home.isReady())
            QSKIP(qPrintable(home.failureReason()));
        if (owner == QLatin1String("no temporary folder")) {
            // A file where the temporary folder should be; the owner puts TMPDIR back.
            const QString file = home.home() + QStringLiteral("/not-a-folder");
            writeFile(file, "x");
            qputenv("TMPDIR", QFile::encodeName(file));
        }
        DictationAudit::Seams seams;
        if (!detector)
            seams.owner.vadModel = [] { return std::optional<QString>(); };
        const CheckRun run = audit(limit, seams);
        QVERIFY(!run.result);
        QCOMPARE(run.mismatch(lines), QString());
    }

    // The rows printed so far stay; no totals.
    void errorWhileDecoding()
    {
        OwnerHome owner;
        KEEP_DICTATIONS(owner);
        DictationAudit::Seams seams;
        bool wholeDone = false;
        seams.decode = [&wholeDone](const QString& recognizer, std::span<const float>, double) {
            // The whole decode is the last one for a recording, so the next call belongs to the
            // second recording, when the first row is already printed.
            if (wholeDone)
                throw std::runtime_error("the decoder is gone");
            // Set after the test above, so the whole call itself still returns its text.
            wholeDone = recognizer == QLatin1String("whole");
            return QString();
        };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY(!run.result);
        QCOMPARE(run.mismatch({modelLine, wordsLine, QRegularExpression::escape(recordingsLine(3)),
                                 QRegularExpression::escape(header), rowPattern(KeptDictations::heardOne.left(8)),
                                 "failed: the decoder is gone"}),
                 QString());
    }

    void emptyTable_data()
    {
        QTest::addColumn<bool>("dictations");
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::newRow("no dictations") << false << std::optional<qint64>();
        QTest::newRow("a limit of 0") << true << std::optional<qint64>(0);
    }

    void emptyTable()
    {
        QFETCH(bool, dictations);
        QFETCH(std::optional<qint64>, limit);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        if (dictations)
            KEEP_DICTATIONS(owner);
        // An empty table still succeeds and prints its totals, whereas the codec check returns
        // false when it has no recordings.
        const CheckRun run = audit(limit);
        QVERIFY(run.result);
        // The printed count is taken after the limit: with dictations kept and a limit of 0 it is
        // 0.
        QCOMPARE(run.lines, (Lines{modelLine, wordsLine, recordingsLine(0), header, emptyTotal}));
    }
};

QTEST_GUILESS_MAIN(TestDictationAudit)
#include "TestDictationAudit.moc"

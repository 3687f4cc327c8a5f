#include "PemzoClipboardKit/SelfChecks/SegmentAudit.h"

#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/SherpaSession.h"

#include "AuditFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Lines = QStringList;
using Indices = QList<qsizetype>;

// Where this is used inside a pattern it must be escaped first: its bars would otherwise read as
// alternatives and its parentheses as groups.
const QString header =
    QStringLiteral("rec       secs  gap | whole | lost (gap/cut/inside) as shipped | lost/added per variant");
const QString emptyTotal = QStringLiteral("TOTAL 0 words. As shipped, lost: in gaps 0, at cuts 0, inside pieces 0");
// The order is that of the variants in Row::lost and of the share lines, so names[v], lost[v] and
// run.lines[4 + v] belong together. The fifth name is 34 characters long and fills the name column
// exactly.
const QStringList names{QStringLiteral("as shipped (VAD 0.3, catch 9 dB)"), QStringLiteral("VAD segments up to 20 s"),
                        QStringLiteral("20 s, gain for the VAD only"), QStringLiteral("20 s, no gain"),
                        QStringLiteral("20 s, DPDFNet \u226412 dB for the model"),
                        QStringLiteral("20 s, GTCRN for the VAD")};
// What the audit prints when no words were counted: the shares are 0.0%, not a division by zero.
const Lines emptyShares{
    "  as shipped (VAD 0.3, catch 9 dB)   lost   0.0%  added   0.0%",
    "  VAD segments up to 20 s            lost   0.0%  added   0.0%",
    "  20 s, gain for the VAD only        lost   0.0%  added   0.0%",
    "  20 s, no gain                      lost   0.0%  added   0.0%",
    "  20 s, DPDFNet \u226412 dB for the model lost   0.0%  added   0.0%",
    "  20 s, GTCRN for the VAD            lost   0.0%  added   0.0%",
};

// "text@start" for each word.
QStringList timed(const QList<SegmentAudit::Word>& words)
{
    // QString::number keeps six significant digits, which hides the error of widening a float:
    // 20.0 + 0.2f is slightly more than 20.2 but prints as "20.2", so the tables can hold short
    // decimals.
    QStringList texts;
    for (const SegmentAudit::Word& word : words)
        texts.append(word.text + u'@' + QString::number(word.start));
    return texts;
}

// Matches one row by its column widths, not its values: seconds in five characters, the gap in
// three (a dash is allowed), reference words in five, the shipped way's losses in four. The five
// lost/added pairs at the end are the variants after the shipped one. The label is escaped, so it
// is taken literally.
QString rowPattern(const QString& label)
{
    return QRegularExpression::escape(label)
        + QStringLiteral("  [ \\d.]{5}  [ \\d-]{3} \\| [ \\d]{5} \\| [ \\d]{4} \\(\\d+/\\d+/\\d+\\) \\|( \\d+/\\d+){5}");
}

// A row's counts: reference words, then lost and added of each variant,
// then the shipped way's lost words in gaps, at cuts and inside.
struct Row {
    // After parse(), lost and added hold six entries each, with the shipped way at index 0, and
    // places holds three. Reference words are counted once, since all variants are measured
    // against the same ones.
    int words = 0;
    QList<int> lost;
    QList<int> added;
    QList<int> places;
};

// Takes a row apart by its bars. For "|     2 |    2 (2/0/0) | 2/0 2/0 2/0 2/0 2/0" it gives 2
// words, six losses of 2 and the places 2, 0, 0. A line that doesn't match gives zeros and no
// error, so callers check the row against rowPattern() first.
Row parse(const QString& line)
{
    static const QRegularExpression numbers(QStringLiteral("\\| +(\\d+) \\| +(\\d+) \\((\\d+)/(\\d+)/(\\d+)\\) \\|(.*)"));
    const QRegularExpressionMatch match = numbers.match(line);
    Row row;
    row.words = match.captured(1).toInt();
    row.lost.append(match.captured(2).toInt());
    // The filler keeps added[v] and lost[v] on the same variant. Sums over added[0] therefore mean
    // nothing and must not be compared.
    row.added.append(-1); // the shipped way's added words aren't printed
    for (int i = 3; i <= 5; ++i)
        row.places.append(match.captured(i).toInt());
    // The captured tail begins with a blank. Without SkipEmptyParts the split would yield an empty
    // first part, read as a false 0/0 pair that shifts the later variants by one.
    for (const QString& pair : match.captured(6).split(u' ', Qt::SkipEmptyParts)) {
        row.lost.append(pair.section(u'/', 0, 0).toInt());
        row.added.append(pair.section(u'/', 1, 1).toInt());
    }
    return row;
}

// A percentage, as the share lines print it: 1 of 8 words is 12.5. The floor of 1 makes 0 of 0
// words come out as 0.
double share(int part, int whole)
{
    return double(part) / std::max(1, whole) * 100;
}

// Runs the audit inside the test process and collects its result and printed lines. Tests that
// must act while lines are still coming out need a CheckOutput of their own, as detectorRefused()
// does.
CheckRun audit(std::optional<qint64> limit, const SegmentAudit::Seams& seams = {})
{
    return CheckRun::of([&](CheckOutput& out) { return SegmentAudit::run(limit, seams, out); });
}

// The audit's denoiser folder for the life of the object; none: not set.
struct DenoiserFolder {
    // A copy's destructor would unset the variable while the first object still relies on it. Keep
    // the object in a named variable that lives past the audit; as a temporary it would be gone
    // before the run.
    Q_DISABLE_COPY(DenoiserFolder)
    explicit DenoiserFolder(const std::optional<QString>& folder)
    {
        if (folder)
            qputenv(SegmentAudit::denoiserFolderVariable, QFile::encodeName(*folder));
        else
            qunsetenv(SegmentAudit::denoiserFolderVariable);
    }
    ~DenoiserFolder() { qunsetenv(SegmentAudit::denoiserFolderVariable); }
};

} // namespace

Q_DECLARE_METATYPE(Recognition)
Q_DECLARE_METATYPE(Indices)
Q_DECLARE_METATYPE(SegmentAudit::Place)

class TestSegmentAudit : public QObject {
    Q_OBJECT

    SherpaSession m_libraries;

private Q_SLOTS:
    void initTestCase()
    {
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
        QVERIFY(m_libraries.openFake());
    }

    // Runs before each table row too. denoisers() compares a call count with an exact number, so
    // calls from an earlier row must not carry over, nor may a folder set in the caller's
    // environment reach the audit.
    void init()
    {
        m_libraries.control->reset();
        qunsetenv(SegmentAudit::denoiserFolderVariable);
    }

    void words_data()
    {
        QTest::addColumn<Recognition>("recognition");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QStringList>("words");
        // A word takes the time of its first token plus the offset: "hel" at 0.2 s in a piece that
        // starts at 20 s gives 20.2, and the 0.4 s of "lo" is not used.
        QTest::newRow("blanks start words") << Recognition{"", {" hel", "lo", " world"}, {0.2f, 0.4f, 0.7f}} << 20.0
                                            << QStringList{"hello@20.2", "world@20.7"};
        QTest::newRow("word-start marks") << Recognition{"", {"\u2581hel", "lo", "\u2581world"}, {0.2f, 0.4f, 0.7f}}
                                          << 20.0 << QStringList{"hello@20.2", "world@20.7"};
        QTest::newRow("a first token without a blank") << Recognition{"", {"hel", "lo", " world"}, {0.2f, 0.4f, 0.7f}}
                                                       << 0.0 << QStringList{"hello@0.2", "world@0.7"};
        // Tokens without a time of their own count as 0 s into the piece, so "two" and "three"
        // fall on the offset, 1 s, and nothing is read past the end of the times.
        QTest::newRow("fewer times than tokens") << Recognition{"", {" one", " two", " three"}, {0.5f}} << 1.0
                                                 << QStringList{"one@1.5", "two@1", "three@1"};
        QTest::newRow("a token that cleans to nothing") << Recognition{"", {" hello", " ,", " world"}, {0.1f, 0.2f, 0.3f}}
                                                        << 0.0 << QStringList{"hello@0.1", "world@0.3"};
        // The mark has no letters but still opens the word, so "ok" takes the mark's 0.1 s and not
        // its own 0.3 s.
        QTest::newRow("a lone mark starts the next word") << Recognition{"", {"\u2581", "ok"}, {0.1f, 0.3f}} << 0.0
                                                          << QStringList{"ok@0.1"};
        // The apostrophe inside a word survives the cleaning, while the exclamation mark at the
        // end goes.
        QTest::newRow("cleaned and lower-cased") << Recognition{"", {" Don", "'t", " Stop!"}, {0.1f, 0.2f, 0.3f}} << 0.0
                                                 << QStringList{"don't@0.1", "stop@0.3"};
        QTest::newRow("no tokens") << Recognition{"text", {}, {}} << 5.0 << QStringList{};
    }

    void words()
    {
        QFETCH(Recognition, recognition);
        QFETCH(double, offset);
        QFETCH(QStringList, words);
        QCOMPARE(timed(SegmentAudit::words(recognition, offset)), words);
    }

    // The results are positions in the reference, not words, so a repeated word could still be
    // told apart. Extra words in the other text are no loss.
    void lost_data()
    {
        QTest::addColumn<QStringList>("reference");
        QTest::addColumn<QStringList>("other");
        QTest::addColumn<Indices>("lost");
        const QStringList ab{"a", "b"};
        QTest::newRow("one dropped") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << Indices{1};
        // Words match in order, so of two swapped words just one can be kept. This row fixes
        // which: "a" stays and index 1 is lost.
        QTest::newRow("crossed words lose the b") << ab << QStringList{"b", "a"} << Indices{1};
        QTest::newRow("against nothing") << QStringList{"a", "b", "c"} << QStringList{} << Indices{0, 1, 2};
        QTest::newRow("words put in") << QStringList{"a", "x", "b", "y"} << ab << Indices{1, 3};
        QTest::newRow("nothing against two") << QStringList{} << ab << Indices{};
    }

    void lost()
    {
        QFETCH(QStringList, reference);
        QFETCH(QStringList, other);
        QFETCH(Indices, lost);
        QCOMPARE(SegmentAudit::lost(reference, other), lost);
    }

    // Pieces from 1 to 3 s and from 5 to 9 s.
    void place_data()
    {
        // A cut reaches further into a piece than out of it: 0.3 s inside the end at 9 s still
        // counts as a cut, while 0.2 s before the start at 5 s is already a gap. Outside a piece,
        // the border lies somewhere between 0.05 and 0.2 s.
        QTest::addColumn<double>("at");
        QTest::addColumn<SegmentAudit::Place>("place");
        QTest::newRow("between the pieces") << 4.0 << SegmentAudit::Place::gap;
        QTest::newRow("0.05 s before a start") << 4.95 << SegmentAudit::Place::cut;
        QTest::newRow("0.2 s before a start") << 4.8 << SegmentAudit::Place::gap;
        QTest::newRow("0.3 s inside an end") << 8.7 << SegmentAudit::Place::cut;
        QTest::newRow("deep inside") << 7.0 << SegmentAudit::Place::inside;
        QTest::newRow("after the last") << 9.2 << SegmentAudit::Place::gap;
    }

    void place()
    {
        QFETCH(double, at);
        QFETCH(SegmentAudit::Place, place);
        QCOMPARE(SegmentAudit::place(at, {{1, 3}, {5, 9}}), place);
    }

    // The second whole-recording piece of a 31 s recording starts at 18 s;
    // its words count from 19.92 s, the first piece having given the rest.
    void referenceMerge_data()
    {
        // The second piece's times count from its own start: 18 + 1.95 = 19.95 s is past the
        // border and kept, 18 + 1.9 = 19.9 s is not. The first piece's word at 19.9 s stays in
        // both rows, hence 2 words or 1.
        QTest::addColumn<float>("secondAt"); // in the second piece
        QTest::addColumn<int>("words");
        QTest::newRow("19.95 s is kept") << 1.95f << 2;
        QTest::newRow("19.9 s is dropped") << 1.9f << 1;
    }

    void referenceMerge()
    {
        QFETCH(float, secondAt);
        QFETCH(int, words);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // keepOne() returns what went wrong as text, so an empty string means that the dictation
        // is in place.
        QCOMPARE(keepOne(owner), QString());
        SegmentAudit::Seams seams;
        // The stored bytes are ignored: whatever was kept decodes to 31 s of silence, 496,000
        // samples at 16 kHz. The texts come from the two recognizer seams below.
        seams.owner.codec.decode = [](const QByteArray&) { return std::optional(QList<float>(496'000, 0.0f)); };
        QList<qsizetype> pieces;
        // The piece is noted before the size is asked, so a size of 1 means the first call. The
        // answers depend on this order: the first piece must be recognized before the second.
        seams.reference = [&](std::span<const float> samples) {
            pieces.append(qsizetype(samples.size()));
            return pieces.size() == 1 ? Recognition{"", {"\u2581alpha"}, {19.9f}}
                                      : Recognition{"", {"\u2581bravo"}, {secondAt}};
        };
        seams.decode = [](std::span<const float>, double) { return QString(); };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // 320,000 samples are the 20 s from the start; 208,000 are the 13 s from 18 s to the end
        // at 31 s. The two overlap by 2 s.
        QCOMPARE(pieces, (QList<qsizetype>{320'000, 208'000}));
        QCOMPARE(run.mismatch({QRegularExpression::escape(header), rowPattern(KeptDictations::heardOne.left(8)),
                               "TOTAL .*", "  .*", "  .*", "  .*", "  .*", "  .*", "  .*"}),
                 QString());
        const Row row = parse(run.lines[1]);
        QCOMPARE(row.words, words);
        // Nothing was heard: every variant loses every word.
        QCOMPARE(row.lost, QList<int>(6, words));
    }

    void shortest_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<int>("rows");
        QTest::newRow("1 s is passed over") << qsizetype(16'000) << 0;
        QTest::newRow("one sample more is audited") << qsizetype(16'001) << 1;
    }

    void shortest()
    {
        QFETCH(qsizetype, samples);
        QFETCH(int, rows);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QCOMPARE(keepOne(owner), QString());
        SegmentAudit::Seams seams;
        seams.owner.codec.decode = [samples](const QByteArray&) { return std::optional(QList<float>(samples, 0.0f)); };
        // An empty recognition leaves the row without reference words. It must be printed all the
        // same, so the recording's length alone decides the number of rows.
        seams.reference = [](std::span<const float>) { return Recognition{}; };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY(run.result);
        // One header, the rows, then seven closing lines: the total and six shares.
        QCOMPARE(run.lines.size(), 1 + rows + 7);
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
            QCOMPARE(keepOne(owner), QString());
        const CheckRun run = audit(limit);
        // Having nothing to audit is a success, and the whole table is still printed. Compare
        // notRun(), where a negative limit fails with a single line.
        QVERIFY(run.result);
        QCOMPARE(run.lines, (Lines{header, emptyTotal} + emptyShares));
        // "≤" is one character: the shares line up.
        for (const QString& line : emptyShares)
            QCOMPARE(line.indexOf(QLatin1String(" lost ")), 36);
    }

    // The generated model's words mean nothing; the rows' form and the
    // totals do. Without denoisers variants 5 and 6 are variant 2.
    void tinyModel_data()
    {
        QTest::addColumn<bool>("emptyFolder"); // else not set
        QTest::newRow("no denoiser folder") << false;
        QTest::newRow("an empty denoiser folder") << true;
    }

    void tinyModel()
    {
        QFETCH(bool, emptyFolder);
        OwnerHome owner;
        KEEP_DICTATIONS(owner);
        // The folder is made for both table rows, which differ just in whether the variable names
        // it.
        const QString folder = owner.home() + QStringLiteral("/denoisers");
        QVERIFY(QDir().mkpath(folder));
        const DenoiserFolder denoisers(emptyFolder ? std::optional(folder) : std::nullopt);
        const CheckRun run = audit(std::nullopt);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        QStringList patterns{QRegularExpression::escape(header), rowPattern(KeptDictations::heardOne.left(8)),
                             rowPattern(KeptDictations::shortId), "TOTAL .*"};
        for (int i = 0; i < 6; ++i)
            patterns.append(QStringLiteral("  .*"));
        QCOMPARE(run.mismatch(patterns), QString());

        int words = 0;
        QList<int> lost(6, 0);
        QList<int> added(6, 0);
        QList<int> places(3, 0);
        for (const QString& line : run.lines.mid(1, 2)) {
            const Row row = parse(line);
            // Each word the shipped way loses is put in exactly one place, so the three places
            // must add up to its losses.
            QCOMPARE(row.places[0] + row.places[1] + row.places[2], row.lost[0]);
            // Counting from 0, variants 5 and 6 are at indices 4 and 5, and variant 2 is at 1.
            QCOMPARE(row.lost[4], row.lost[1]);
            QCOMPARE(row.added[4], row.added[1]);
            QCOMPARE(row.lost[5], row.lost[1]);
            QCOMPARE(row.added[5], row.added[1]);
            words += row.words;
            for (int v = 0; v < 6; ++v) {
                lost[v] += row.lost[v];
                added[v] += row.added[v];
            }
            for (int p = 0; p < 3; ++p)
                places[p] += row.places[p];
        }
        // The total is recomputed from the printed rows, so a dictation that has a row but is left
        // out of the sums, or the reverse, shows up here.
        QCOMPARE(run.lines[3], QStringLiteral("TOTAL %1 words. As shipped, lost: in gaps %2, at cuts %3, inside pieces %4")
                                   .arg(words)
                                   .arg(places[0])
                                   .arg(places[1])
                                   .arg(places[2]));
        // Starts at 1 because the rows don't give the shipped way's added words. Its line can be
        // checked just up to its lost share, which the startsWith below does.
        for (int v = 1; v < 6; ++v) {
            QCOMPARE(run.lines[4 + v], QStringLiteral("  ") + names[v].leftJustified(34)
                                           + QString::asprintf(" lost %5.1f%%  added %5.1f%%", share(lost[v], words),
                                                               share(added[v], words)));
        }
        QVERIFY(run.lines[4].startsWith(QStringLiteral("  ") + names[0] + QStringLiteral("   lost ")
                                        + QString::asprintf("%5.1f%%", share(lost[0], words))));
        // Whatever working folders the audit made under this prefix must be gone when it returns.
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-seg-*")}, QDir::AllEntries), QStringList());
    }

    // Which denoisers the audit makes, seen by the stand-in library.
    void denoisers_data()
    {
        QTest::addColumn<QString>("folder"); // "unset", "shared default", or the files in a folder
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("made");
        QTest::addColumn<QString>("lastModel"); // the last one's "kind=file"
        QTest::newRow("not set") << "unset" << QStringList{} << 0 << "";
        // Any local user could fill the shared default folder.
        QTest::newRow("not set, with models in the shared default")
            << "shared default" << QStringList{"dpdfnet_baseline.onnx", "gtcrn_simple.onnx"} << 0 << "";
        QTest::newRow("empty") << "folder" << QStringList{} << 0 << "";
        QTest::newRow("both") << "folder" << QStringList{"dpdfnet_baseline.onnx", "gtcrn_simple.onnx"} << 2
                              << "gtcrn_model=gtcrn_simple.onnx";
        QTest::newRow("DPDFNet only") << "folder" << QStringList{"dpdfnet_baseline.onnx"} << 1
                                      << "dpdfnet_model=dpdfnet_baseline.onnx";
        // The trailing slash makes denoisers() create a folder of that name. A path that merely
        // exists isn't enough: the model must be a file.
        QTest::newRow("a folder in the model's place") << "folder" << QStringList{"gtcrn_simple.onnx/"} << 0 << "";
    }

    void denoisers()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(int, made);
        QFETCH(QString, lastModel);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QCOMPARE(keepOne(owner), QString());

        const QString shared = QStringLiteral("/tmp/pemzo-denoise");
        QTemporaryDir own(owner.home() + QStringLiteral("/denoisers-XXXXXX"));
        QString place = own.path();
        if (folder == QLatin1String("shared default")) {
            // The test fills this folder and removes it afterwards, so it must be one the test
            // made itself. An existing one is left alone and the row is skipped.
            if (QFileInfo::exists(shared))
                QSKIP("the shared default folder is someone else's here");
            QVERIFY(QDir().mkpath(shared));
            place = shared;
        }
        // Set up before the files are written, so that a failed check, which returns early, still
        // removes the shared folder. The private folder is removed by its QTemporaryDir.
        const auto removeShared = qScopeGuard([&] {
            if (place == shared)
                QDir(shared).removeRecursively();
        });
        for (const QString& file : files) {
            if (file.endsWith(u'/'))
                QVERIFY(QDir().mkpath(place + u'/' + file));
            else
                writeFile(place + u'/' + file, "not read by the stand-in");
        }
        // In the shared default row the variable stays unset although the models are there; the
        // expected 0 shows that the audit doesn't look for them by itself.
        const DenoiserFolder denoisers(folder == QLatin1String("folder") ? std::optional(own.path()) : std::nullopt);

        SegmentAudit::Seams seams;
        seams.owner.sherpa = m_libraries.fake;
        seams.owner.vadModel = [] { return std::optional(QStringLiteral("/models/silero_vad.onnx")); };
        const CheckRun run = audit(std::nullopt, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        QCOMPARE(run.lines.size(), 1 + 1 + 7);
        // Counting the releases checks two things at once: that the expected number was made, and
        // that none of them is still held after the run.
        QCOMPARE(int(m_libraries.control->count(QStringLiteral("destroyDenoiser"))), made);
        if (made) {
            const QMap<QString, QString> record = m_libraries.control->record(QStringLiteral("denoiser"));
            const QString kind = lastModel.section(u'=', 0, 0);
            // The record puts strings in quotes and leaves numbers bare, so the quotes are part of
            // the expected path.
            QCOMPARE(record.value(kind), u'"' + own.path() + u'/' + lastModel.section(u'=', 1) + u'"');
            QCOMPARE(record.value(QStringLiteral("num_threads")), QStringLiteral("1"));
            // The 12 dB promised by the variant's name has to reach the library. DPDFNet is the
            // last denoiser in one row of the table, so that row alone checks it.
            if (kind == QLatin1String("dpdfnet_model"))
                QCOMPARE(record.value(QStringLiteral("attenuation_limit_db")), QStringLiteral("12"));
        }
    }

    void notRun_data()
    {
        QTest::addColumn<QString>("owner"); // "tiny" or "none" (no model)
        QTest::addColumn<bool>("detector");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("line");
        QTest::newRow("no detector model") << "tiny" << false << qint64(5) << "no VAD";
        QTest::newRow("no voice model") << "none" << true << qint64(5) << "no voice model";
        QTest::newRow("a negative limit") << "tiny" << true << qint64(-1) << "not run: the limit must be 0 or more";
    }

    void notRun()
    {
        QFETCH(QString, owner);
        QFETCH(bool, detector);
        QFETCH(qint64, limit);
        QFETCH(QString, line);
        // An empty optional sets up a home without a voice model, while "tiny" gives it the
        // generated one.
        OwnerHome home(owner == QLatin1String("none") ? std::nullopt : std::optional(QStringLiteral("tiny")));
        if (!home.isReady())
            QSKIP(qPrintable(home.failureReason()));
        QCOMPARE(keepOne(home), QString());
        SegmentAudit::Seams seams;
        if (!detector)
            seams.owner.vadModel = [] { return std::optional<QString>(); };
        const CheckRun run = audit(limit, seams);
        QVERIFY(!run.result);
        // The reason stands alone: these conditions are met before the header is printed.
        QCOMPARE(run.lines, Lines{line});
        QCOMPARE(QDir(home.temporaryFolder()).entryList({QStringLiteral("pemzo-seg-*")}, QDir::AllEntries), QStringList());
    }

    // The library refuses the detector once the first row is out: that row
    // stays, then the error, and no totals.
    void detectorRefused()
    {
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // The newer dictation is audited first, so it supplies the row that gets out before the
        // refusal. Both hold 2 s of samples, enough not to be passed over as too short.
        const DictationRecord newer{.id = KeptDictations::heardOne, .created = KeptDictations::newest};
        const DictationRecord older{.id = KeptDictations::broken, .created = KeptDictations::newest - 1000};
        QCOMPARE(owner.keep({{newer, std::vector<float>(32'000, 0.1f)}, {older, std::vector<float>(32'000, 0.2f)}}),
                 QString());
        SegmentAudit::Seams seams;
        seams.owner.sherpa = m_libraries.fake;
        seams.owner.vadModel = [] { return std::optional(QStringLiteral("/models/silero_vad.onnx")); };
        Lines lines;
        // The second line is the first dictation's row, after the header. Refusing from inside the
        // output callback places the change exactly between the two dictations, which a seam set
        // beforehand couldn't do.
        CheckOutput out([&](const QString& line) {
            lines.append(line);
            if (lines.size() == 2)
                m_libraries.control->refuse(true);
        });
        QVERIFY(!SegmentAudit::run(std::nullopt, seams, out));
        QString why;
        QVERIFY2(linesMatch(lines, {QRegularExpression::escape(header), rowPattern(KeptDictations::heardOne.left(8)),
                                    "failed: .+"},
                            &why),
                 qPrintable(why));
        // The working folder must also go when the run ends in an error halfway.
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-seg-*")}, QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSegmentAudit)
#include "TestSegmentAudit.moc"

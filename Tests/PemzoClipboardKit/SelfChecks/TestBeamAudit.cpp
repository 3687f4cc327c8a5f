/*
 * Runs the beam audit inside the test process, with its printed lines captured, and checks them
 * against made-up owners whose contents are known. One test records the setup of every recognizer
 * through a seam and then checks the printed word counts by form and sums. Others cover an owner
 * with no recordings, runs that must give false, and the naming of work folders. Each owner has to
 * exist, and be given its dictations where a test needs them, before the audit starts. The owner's
 * temporary folder is looked at afterwards to see that no work folder stayed behind.
 */
#include "PemzoClipboardKit/SelfChecks/BeamAudit.h"

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include "AuditFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Lines = QStringList;

// The column titles in the order the recognizers are made, so the five counts of a row line up
// with them.
const QString names = QStringLiteral("greedy | beam, no hotwords | hotwords as used (\u00d70.5, 4 beams) | hotwords "
                                     "\u00d70.5, 1 beam | hotwords \u00d70.5, 2 beams");

CheckRun audit(const BeamAudit::Seams& seams)
{
    return CheckRun::of([&](CheckOutput& out) { return BeamAudit::run(seams, out); });
}

// What a recognizer was made with, and what its hotword file held then.
struct Made {
    QString setting;
    OfflineRecognizer::Config config;
    // Read while the recognizer is being made, because the work folder holding the file must be
    // gone once the run ends.
    QString hotwords;
};

// The five counts after a row's label.
QList<int> counts(const QString& line, qsizetype labelLength)
{
    // The label is cut off first because an id such as a1b2c3d4 would otherwise parse as an extra
    // 0 and shift every column.
    QList<int> values;
    for (const QString& value : line.mid(labelLength).split(u' ', Qt::SkipEmptyParts))
        values.append(value.toInt());
    return values;
}

QString countsPattern()
{
    // Each count is right-aligned in five characters with two spaces between, so a 0 following a 0
    // has six spaces before it.
    return QStringList(5, QStringLiteral("[ \\d]{5}")).join(QStringLiteral("  "));
}

} // namespace

// Qt Test calls initTestCase first, then each test slot, once per row where a matching _data slot
// exists.
class TestBeamAudit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
    }

    // The five recognizers over the owner's recordings and one word of theirs:
    // the generated model's counts mean nothing, so only their form and sums.
    void recognizers()
    {
        OwnerHome owner;
        KEEP_DICTATIONS(owner);
        {
            // The block ends the settings object's life before the audit starts.
            UserDefaults defaults;
            MacWords(HistoryStore::defaultDirectory(), defaults,
                     LocalVault(Edition::current().keychainService, LocalVault::defaultAccount, Keychain::system()))
                .set(QStringLiteral("Dodu"), {});
        }

        QList<Made> made;
        BeamAudit::Seams seams;
        seams.recognizer = [&made](const BeamAudit::Setting& setting, const OfflineRecognizer::Config& config) {
            made.append({setting.name, config, config.hotwordsFile ? QString::fromUtf8(fileBytes(*config.hotwordsFile)) : QString()});
        };
        const CheckRun run = audit(seams);
        QVERIFY(run.result);

        // Checked before the loop, which uses the same index into the two five-entry lists below.
        QCOMPARE(made.size(), 5);
        // The temporary path is escaped so that its own characters can't act as pattern syntax.
        const QString work = QRegularExpression::escape(owner.temporaryFolder())
            + QStringLiteral("/pemzo-beam-[0-9A-F-]+/");
        // A folder is named scale, dash, paths: 0.5-4 is half boost with 4 paths. The empty first
        // entry marks greedy, which must get no hotword files.
        const QStringList folders{QString(), "0.0-4", "0.5-4", "0.5-1", "0.5-2"};
        const QList<int> paths{4, 4, 4, 1, 2};
        for (qsizetype i = 0; i < made.size(); ++i) {
            const OfflineRecognizer::Config& config = made[i].config;
            QCOMPARE(made[i].setting, BeamAudit::settings()[i].name);
            QCOMPARE(config.maxActivePaths, paths[i]);
            QCOMPARE(config.threads, 2);
            QCOMPARE(config.provider, QStringLiteral("cpu"));
            QCOMPARE(config.hotwordsScore, 1.5f);
            QCOMPARE(QFileInfo(config.encoder).absolutePath(), QFileInfo(owner.activeDir()).absoluteFilePath());
            if (folders[i].isEmpty()) {
                QCOMPARE(config.hotwordsFile, std::nullopt);
                QCOMPARE(config.bpeVocab, std::nullopt);
                continue;
            }
            // With no hotword file, the empty fallback fails the match below instead of an empty
            // optional being read.
            const QString folder = QFileInfo(config.hotwordsFile.value_or(QString())).absolutePath();
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(work + QRegularExpression::escape(folders[i])))
                         .match(folder)
                         .hasMatch(),
                     qPrintable(folder));
            QCOMPARE(QFileInfo(config.bpeVocab.value_or(QString())).absolutePath(), folder);
            // The placeholder makes the search beam while no real word is boosted.
            const bool placeholder = i == 1;
            QVERIFY2(made[i].hotwords.contains(QStringLiteral("ZZZQX"), Qt::CaseInsensitive) == placeholder,
                     qPrintable(made[i].hotwords));
            // The reverse of the check above: at index 1 the owner's word must be absent, at 2 to
            // 4 present.
            QVERIFY2(made[i].hotwords.contains(QStringLiteral("DODU"), Qt::CaseInsensitive) != placeholder,
                     qPrintable(made[i].hotwords));
        }

        // Four dictations are kept but only two get rows: the one without a recording and the one
        // that doesn't decode are left out, and the run still passes.
        QCOMPARE(run.mismatch({QRegularExpression::escape("words per recording (1 hotwords): " + names),
                               QRegularExpression::escape(KeptDictations::heardOne.left(8)) + "  " + countsPattern(),
                               QRegularExpression::escape(KeptDictations::shortId) + "  " + countsPattern(),
                               "total     " + countsPattern()}),
                 QString());
        const QList<int> first = counts(run.lines[1], 8);
        const QList<int> second = counts(run.lines[2], KeptDictations::shortId.size());
        const QList<int> total = counts(run.lines[3], 5);
        for (qsizetype i = 0; i < 5; ++i)
            QCOMPARE(total[i], first[i] + second[i]);
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-beam-*")}, QDir::AllEntries), QStringList());
    }

    void noRecordings()
    {
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const CheckRun run = audit({});
        QVERIFY(run.result);
        // Nothing to decode is still a pass, with a total row of zeros.
        QCOMPARE(run.lines, (Lines{"words per recording (0 hotwords): " + names,
                                   "total         0      0      0      0      0"}));
    }

    void notRun_data()
    {
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("seam"); // "no detector", "decoder throws" or none
        QTest::addColumn<Lines>("lines");
        QTest::newRow("no detector model") << true << "no detector" << Lines{};
        QTest::newRow("no voice model") << false << "" << Lines{};
        // The exception must not escape the run: its text becomes the one printed line and the
        // result is false.
        QTest::newRow("an error thrown") << true << "decoder throws" << Lines{"failed: the decoder is gone"};
    }

    void notRun()
    {
        QFETCH(bool, model);
        QFETCH(QString, seam);
        QFETCH(Lines, lines);
        OwnerHome owner(model ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        KEEP_DICTATIONS(owner);
        BeamAudit::Seams seams;
        if (seam == QLatin1String("no detector"))
            seams.owner.vadModel = [] { return std::optional<QString>(); };
        // The return type is spelled out because a body that only throws would deduce void, which
        // doesn't fit the seam.
        if (seam == QLatin1String("decoder throws"))
            seams.owner.codec.decode = [](const QByteArray&) -> std::optional<QList<float>> {
                throw std::runtime_error("the decoder is gone");
            };
        const CheckRun run = audit(seams);
        QVERIFY(!run.result);
        QCOMPARE(run.lines, lines);
        // Holds for the thrown error too, so a failing run also has to leave no work folder.
        QCOMPARE(QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-beam-*")}, QDir::AllEntries), QStringList());
    }

    void workName_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("paths");
        QTest::addColumn<QString>("name");
        QTest::newRow("no boost") << 0.0f << 4 << "0.0-4";
        QTest::newRow("half") << 0.5f << 2 << "0.5-2";
        QTest::newRow("whole") << 1.0f << 1 << "1.0-1";
        // 0.1f is stored as about 0.1000000015, yet the name must keep a single decimal.
        QTest::newRow("a fraction float can't hold") << 0.1f << 4 << "0.1-4";
    }

    void workName()
    {
        QFETCH(float, scale);
        QFETCH(int, paths);
        QFETCH(QString, name);
        QCOMPARE(BeamAudit::workName(scale, paths), name);
    }
};

QTEST_GUILESS_MAIN(TestBeamAudit)
#include "TestBeamAudit.moc"

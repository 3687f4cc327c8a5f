/*
 * Tests the noise benchmark at three depths: its parts called directly, whole runs inside the test
 * process over a fake speech library, and the real program started as a child process. An
 * in-process run takes its input from a BenchFolder on disk, its engines from the Seams callbacks
 * and its condition set from an environment variable held by BenchSet. The fake library records
 * how engines are made and what the detector is fed, and the tests compare those records and the
 * printed lines with expected text. That recorder is shared, so it is opened once before the first
 * test and reset before each one. Whole runs must also leave no work folder behind.
 */
#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/FolderSnapshot.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/SherpaSession.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include "AuditFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using WavFiles::floatWav;

namespace {

// Creates missing parent folders first, so callers can name nested paths freely. The checks return
// only from this helper: after a failure the test is marked failed, but the caller carries on.
void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds one manifest line. The duration is a QJsonValue rather than a number so that rows can
// pass a fraction, a string or nothing at all.
QByteArray line(const QString& id, const QString& audio, const QString& text, const QJsonValue& ms = 1000)
{
    QJsonObject object{{"id", id}, {"audio", audio}, {"text", text}};
    // Undefined leaves the key out altogether, which is a different input from a null or a zero.
    if (!ms.isUndefined())
        object.insert("durationMs", ms);
    // Compact output holds no line breaks, which the manifest needs because it is read as one JSON
    // object per line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A bench folder: the noise recordings in "<root>/bench/noise", the manifest
// in "<root>/owner", the takes beside it.
struct BenchFolder {
    // Deletes the whole tree when the object goes, so the BenchFolder must outlive the run that
    // reads from it.
    QTemporaryDir root;

    QString noise() const { return root.filePath(QStringLiteral("bench/noise")); }
    QString owner() const { return root.filePath(QStringLiteral("owner")); }
    QString denoisers() const { return root.filePath(QStringLiteral("denoisers")); }

    // Takes go into the manifest's own folder, so a manifest line can name them by bare file name.
    void take(const QString& name, const std::vector<float>& samples) const
    {
        putFile(QDir(owner()).filePath(name), floatWav(samples));
    }
    void manifest(const QByteArray& lines) const { putFile(QDir(owner()).filePath("manifest.jsonl"), lines); }
    // The content is a dummy word, not a model. It serves runs over the fake library, where the
    // tests look at the paths passed on; a real engine could not load it.
    void denoiserFiles() const
    {
        putFile(QDir(denoisers()).filePath("gtcrn_simple.onnx"), "model");
        putFile(QDir(denoisers()).filePath("dpdfnet_baseline.onnx"), "model");
    }
};

// The environment's condition set for the life of the object.
struct BenchSet {
    // A copy would clear the variable when it was destroyed, while the first object still counted
    // on it.
    Q_DISABLE_COPY(BenchSet)
    explicit BenchSet(const QString& value)
    {
        // An empty value removes the variable instead of setting it to an empty string, so the
        // default set is tested with nothing in the environment.
        if (value.isEmpty())
            qunsetenv(NoiseBench::setVariable);
        else
            qputenv(NoiseBench::setVariable, value.toUtf8());
    }
    // Unsets the variable whatever it held before; an earlier value is not put back.
    ~BenchSet() { qunsetenv(NoiseBench::setVariable); }
};

// Work folders still present in the owner's temporary folder. Tests expect an empty list after a
// run, whether it succeeded or failed.
QStringList workFolders(const OwnerHome& owner)
{
    return QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-noise-*")}, QDir::AllEntries);
}

// The lines with the seconds of each row masked.
QStringList masked(QStringList lines)
{
    // Anchored to the line's end with three leading spaces, so "60.0   (12 s)" becomes "60.0   (#
    // s)" while "1 takes, 6 s; model" and "0 s from the owner's dictations" keep their numbers.
    static const QRegularExpression seconds(QStringLiteral("   \\(\\d+ s\\)$"));
    for (QString& line : lines)
        line.replace(seconds, QStringLiteral("   (# s)"));
    return lines;
}

} // namespace

// One library session serves all the tests. Anything a test scripts, counts or refuses lives in
// that session rather than in the test, so it has to be undone between tests.
class TestNoiseBenchRun : public QObject {
    Q_OBJECT
    SherpaSession m_libraries;

    FakeSherpaControl& control() { return *m_libraries.control; }

    // The run over the fake library, its detector model any path.
    NoiseBench::Seams fakeSeams()
    {
        NoiseBench::Seams seams;
        // The callback captures this object, so the seams must not outlive it.
        seams.sherpa = [this] { return m_libraries.fake; };
        seams.owner.vadModel = [] { return std::optional(QStringLiteral("/silero_vad.onnx")); };
        // The same two words come back whatever the audio, which lets the tests work out error
        // counts by hand.
        seams.decode = [](const QString&, std::span<const float>, double) { return QStringLiteral("hello world"); };
        return seams;
    }

    // Runs the benchmark in this process and captures both its true or false result and the lines
    // it printed. The noise folder need not exist for the condition sets used this way.
    static CheckRun bench(qint64 takes, const BenchFolder& folder, const NoiseBench::Seams& seams)
    {
        return CheckRun::of([&](CheckOutput& out) {
            return NoiseBench::run(takes, folder.noise(), folder.denoisers(), seams, out);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here stops Qt Test from running any test function, so later code can use the
        // fake library without checking it again.
        QVERIFY(m_libraries.openFake());
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
    }

    // Qt Test calls this before each data row as well as each plain test, so counts and records
    // start afresh for every row.
    void init() { control().reset(); }

    // Fewer than 512 samples feed nothing; the segmenter is still finished.
    void shortPipeline()
    {
        // 511 samples are one short of a detector window. No window is accepted, yet one flush
        // must still happen, because that is how the segmenter is finished. The last two checks
        // show that the threshold and the longest speech length reach the detector from the
        // arguments.
        const NoiseBench::Detector detector{QStringLiteral("/silero_vad.onnx"), m_libraries.fake};
        const std::vector<float> samples(511, 0.1f);
        const QString text = NoiseBench::pipeline(samples, [](std::span<const float>, double) { return QString(); },
                                                  VoiceSegmenter::Options::standard(), {}, 0.3f, 12, detector);
        QCOMPARE(text, QString());
        QCOMPARE(control().count("vadAccept"), int64_t(0));
        QCOMPARE(control().count("vadFlush"), int64_t(1));
        QCOMPARE(control().record("vad").value("threshold"), QStringLiteral("0.3"));
        QCOMPARE(control().record("vad").value("max_speech_duration"), QStringLiteral("12"));
    }

    // Feeds the same audio and the same decoder answer, "um", to both decode paths. The pipeline's
    // clean-up drops the filler and leaves an empty text; the raw path returns it untouched.
    void rawKeepsFillers()
    {
        const NoiseBench::Detector detector{QStringLiteral("/silero_vad.onnx"), m_libraries.fake};
        // 40 whole windows and a tail of 100 samples. The tail is not fed, hence exactly 40
        // accepted windows below.
        const std::vector<float> samples(40 * 512 + 100, 0.0f);
        QList<double> keepFroms;
        const NoiseBench::Decoder decoder = [&](std::span<const float> piece, double keepFrom) {
            keepFroms.append(keepFrom);
            // An empty piece gets no text, so an "um" can only come from a piece that holds audio.
            return piece.empty() ? QString() : QStringLiteral("um");
        };
        control().scriptSegment(20 * 512, 0, 8'000);
        QCOMPARE(NoiseBench::pipeline(samples, decoder, VoiceSegmenter::Options::standard(), {}, 0.45f, 20, detector),
                 QString());
        QCOMPARE(control().count("vadAccept"), int64_t(40));
        QCOMPARE(control().record("vad").value("max_speech_duration"), QStringLiteral("20"));
        // The pipeline's counts have been checked by now. The segment is scripted again so that
        // the raw path meets the same detector result.
        control().reset();
        control().scriptSegment(20 * 512, 0, 8'000);
        QCOMPARE(NoiseBench::raw(samples, VoiceSegmenter::Options::standard(), detector, decoder), QStringLiteral("um"));
        // The list is local, so the reset did not clear it: two decoder calls over both paths
        // together. The pipeline's empty text therefore comes from cleaning, not from never
        // decoding.
        QCOMPARE(keepFroms.size(), 2);
    }

    void manifest_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("ids");
        // Only "b" is well formed. A bad line is skipped by itself and does not end the reading:
        // the first three stand before the good one, and the last four have a numeric id, no id,
        // no audio and a null text.
        QTest::newRow("not JSON, not an object, no strings")
            << QByteArray("not json\n[1,2]\n\"text\"\n" + line("b", "b.wav", "x") +
                          R"({"id":1,"audio":"a.wav","text":"x","durationMs":5})" "\n"
                          R"({"audio":"a.wav","text":"x","durationMs":5})" "\n"
                          R"({"id":"c","text":"x","durationMs":5})" "\n"
                          R"({"id":"d","audio":"a.wav","text":null,"durationMs":5})" "\n")
            << QStringList{"b"};
        // A duration must be a whole number from 1 to 15000, both ends included. 0, -5, 1.5,
        // 15001, a missing value and the string "900" each drop their line. Ids sort as text, so
        // "1" comes before "15000".
        QTest::newRow("durations") << QByteArray(line("15000", "a.wav", "x", 15000) + line("15001", "a.wav", "x", 15001) +
                                                 line("0", "a.wav", "x", 0) + line("1.5", "a.wav", "x", 1.5) +
                                                 line("none", "a.wav", "x", QJsonValue::Undefined) +
                                                 line("text", "a.wav", "x", "900") + line("1", "a.wav", "x", 1) +
                                                 line("-5", "a.wav", "x", -5))
                                   << QStringList{"1", "15000"};
        // Sorting is case-sensitive, which puts "B" before "a". Blank lines are ignored, and
        // entries with the same id are both kept.
        QTest::newRow("sorted by id, stable") << QByteArray(line("b", "1.wav", "x") + "\n\n" + line("a", "2.wav", "x") +
                                                            line("b", "3.wav", "y") + line("B", "4.wav", "x"))
                                              << QStringList{"B", "a", "b", "b"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void manifest()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, ids);
        const QList<NoiseBench::Entry> entries = NoiseBench::entries(manifest);
        QStringList seen;
        for (const NoiseBench::Entry& entry : entries)
            seen.append(entry.id);
        QCOMPARE(seen, ids);
        // Ids alone cannot show whether equal entries kept their order, so the audio name is
        // checked: the "b" that came first in the manifest must still come first.
        if (ids == QStringList{"B", "a", "b", "b"})
            QCOMPARE(entries[2].audio, QStringLiteral("1.wav"));
        // The manifest is found from the noise folder alone: two levels up, then into "owner". The
        // trailing slash must not count as a level of its own.
        QCOMPARE(NoiseBench::manifestPath(QStringLiteral("/data/bench/noise/")),
                 QStringLiteral("/data/owner/manifest.jsonl"));
    }

    void pick_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<qint64>("takes");
        QTest::addColumn<int>("missing"); // the entry whose file is missing; -1 none
        QTest::addColumn<int>("notWav");  // the entry whose file the WAV reader refuses; -1 none
        QTest::addColumn<QList<int>>("picked");
        // The step is 100 / 24 = 4 in whole numbers, so the picks are 0, 4, 8 and so on up to 92,
        // which makes 24. The last entries, from 93 on, are out of reach.
        QList<int> everyFourth;
        for (int i = 0; i < 96; i += 4)
            everyFourth.append(i);
        QTest::newRow("24 of 100") << 100 << qint64(24) << -1 << -1 << everyFourth;
        // With fewer entries than takes asked for, each entry is taken once.
        QTest::newRow("24 of 10") << 10 << qint64(24) << -1 << -1 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The step is 10 / 5 = 2, giving 0, 2, 4, 6, 8. Entry 4 has no file and just drops out, so
        // four takes come back instead of five.
        QTest::newRow("a missing file is not replaced") << 10 << qint64(5) << 4 << -1 << QList<int>{0, 2, 6, 8};
        QTest::newRow("nor one that isn't a WAV") << 10 << qint64(5) << -1 << 3 << QList<int>{0, 2, 4, 6, 8};
        // A step as long as the list leaves only the first entry.
        QTest::newRow("one") << 10 << qint64(1) << -1 << -1 << QList<int>{0};
    }

    // Even entries name their file relative to the manifest's folder, odd
    // ones by an absolute path elsewhere.
    void pick()
    {
        QFETCH(int, entries);
        QFETCH(qint64, takes);
        QFETCH(int, missing);
        QFETCH(int, notWav);
        QFETCH(QList<int>, picked);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        QList<NoiseBench::Entry> list;
        for (int i = 0; i < entries; ++i) {
            const QString name = QStringLiteral("t%1.wav").arg(i, 3, 10, QLatin1Char('0'));
            const QString path = (i % 2 == 1 ? elsewhere : folder).filePath(name);
            // The sample count is 10 plus the index, so a loaded take reveals which file it was
            // read from.
            if (i != missing)
                putFile(path, i == notWav ? QByteArray("not a wav") : floatWav(std::vector<float>(size_t(10 + i), 0.25f)));
            // The id carries the index in three digits, which is how the loop below finds its way
            // back from a take to its entry.
            list.append({QStringLiteral("e%1").arg(i, 3, 10, QLatin1Char('0')), i % 2 == 1 ? path : name,
                         QStringLiteral("t %1").arg(i), 1000});
        }
        QList<int> seen;
        for (const NoiseBench::Take& take : NoiseBench::pick(list, takes, folder.path())) {
            // Drops the leading "e": "e004" gives 4.
            const int i = take.id.mid(1).toInt();
            seen.append(i);
            // Guards against a take that has the right id but another entry's audio.
            QCOMPARE(take.samples.size(), size_t(10 + i));
            QCOMPARE(take.text, QStringLiteral("t %1").arg(i));
        }
        QCOMPARE(seen, picked);
    }

    // Takes are joined in threes: t0 to t2 and t3 to t5 make two long takes, and t6 is left out
    // because it cannot fill a group. Take i holds i + 1 samples of value i + 1, so any slip in
    // order or length shows.
    void longTakes()
    {
        QList<NoiseBench::Take> takes;
        for (int i = 0; i < 7; ++i)
            takes.append({QStringLiteral("t%1").arg(i), std::vector<float>(size_t(i + 1), float(i + 1)),
                          QStringLiteral("w%1").arg(i)});
        const QList<NoiseBench::Take> joined = NoiseBench::longTakes(takes);
        QCOMPARE(joined.size(), 2);
        // A joined take carries the id of its first member, and its texts are joined with single
        // spaces.
        QCOMPARE(joined[1].id, QStringLiteral("t3"));
        QCOMPARE(joined[1].text, QStringLiteral("w3 w4 w5"));
        // The second group is 4, 5 and 6 samples with 24,000 zeros between neighbours, 48,015 in
        // all. At 16 samples per millisecond each gap is 1.5 s; there is none before the first or
        // after the last.
        std::vector<float> expected(4, 4.0f);
        expected.insert(expected.end(), 24'000, 0.0f);
        expected.insert(expected.end(), 5, 5.0f);
        expected.insert(expected.end(), 24'000, 0.0f);
        expected.insert(expected.end(), 6, 6.0f);
        QVERIFY(joined[1].samples == expected);
        // Two takes are not enough for one group, so nothing comes back.
        QCOMPARE(NoiseBench::longTakes(takes.mid(0, 2)).size(), 0);
    }

    // What each engine and denoiser is made with, in the order it is made.
    void creation_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<bool>("files"); // the denoiser models are there
        QTest::addColumn<QStringList>("made");
        // The expected texts use <work> and <denoisers> where the real paths change from run to
        // run. creation() puts the same marks into what it records, so the two formats must be
        // changed together.
        const QString beam = "beam: modified_beam_search 4, hotwords <work>/beam/hotwords.txt";
        const QString greedy = "greedy: greedy_search 1, hotwords none";
        const QString gtcrn = "GTCRN: gtcrn <denoisers>/gtcrn_simple.onnx, dpdfnet null 0, 1 thread";
        const auto dpdfnet = [](const char* name, const char* limit) {
            return QStringLiteral("%1: gtcrn null, dpdfnet <denoisers>/dpdfnet_baseline.onnx %2, 1 thread")
                .arg(QLatin1String(name), QLatin1String(limit));
        };
        // The engine's name also names its folder inside the work folder, so each engine has its
        // own hotwords file.
        const auto oneBeam = [](const char* name) {
            return QStringLiteral("%1: modified_beam_search 1, hotwords <work>/%1/hotwords.txt").arg(QLatin1String(name));
        };
        QTest::newRow("default set") << "" << true
                                     << QStringList{beam, greedy, gtcrn, dpdfnet("DPDFNet", "0"),
                                                    dpdfnet("DPDFNet 18 dB", "18")};
        QTest::newRow("set 4") << "4" << true
                               << QStringList{beam, greedy, gtcrn, dpdfnet("DPDFNet", "0"),
                                              dpdfnet("DPDFNet 12 dB", "12"), oneBeam("shipped")};
        // Sets 3 and 6 make no denoiser, so they must succeed even though the model files are
        // absent.
        QTest::newRow("set 3") << "3" << false << QStringList{beam, greedy, oneBeam("beam1")};
        QTest::newRow("set 6 without denoiser files") << "6" << false << QStringList{beam, greedy, oneBeam("shipped")};
    }

    void creation()
    {
        QFETCH(QString, set);
        QFETCH(bool, files);
        QFETCH(QStringList, made);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        BenchFolder folder;
        folder.take("a.wav", std::vector<float>(16'000, 0.0f));
        folder.manifest(line("a", "a.wav", "hello world"));
        if (files)
            folder.denoiserFiles();
        // A named object is needed: a temporary would unset the variable before the run below
        // reads it.
        const BenchSet chosen(set);
        {
            // Hotwords need words.
            UserDefaults defaults;
            // Saves one word to the owner's store before the run. Without it there would be no
            // hotwords to write, and the expected hotwords.txt paths would not appear. The block
            // closes these objects before the benchmark opens the store.
            MacWords mac(HistoryStore::defaultDirectory(), defaults,
                         LocalVault(Edition::current().keychainService, LocalVault::defaultAccount, Keychain::system()));
            mac.set(QStringLiteral("Dodu"), {QStringLiteral("doe do")});
        }

        NoiseBench::Seams seams = fakeSeams();
        QStringList seen;
        // Called as each engine or denoiser is made, while its settings are still the ones the
        // recorder holds. Waiting until the run ends would lose the earlier ones. It refers to
        // locals of this test, so the seams must not leave it.
        seams.made = [&](const QString& name) {
            // The name decides which record to read. The prefix test also covers "DPDFNet 12 dB"
            // and "DPDFNet 18 dB".
            const bool isDenoiser = name.startsWith(QLatin1String("GTCRN")) || name.startsWith(QLatin1String("DPDFNet"));
            const QMap<QString, QString> r = control().record(isDenoiser ? "denoiser" : "recognizer");
            const auto path = [&](QString value) {
                // Recorded strings come in quotes. With those removed an empty string reads
                // "none", while an unset pointer stays "null", so the two remain distinct in the
                // expected texts.
                value.remove(u'"');
                if (value.isEmpty())
                    return QStringLiteral("none");
                value.replace(QDir(folder.denoisers()).absolutePath(), QStringLiteral("<denoisers>"));
                // The folder's path is escaped because it may hold characters with a meaning in a
                // pattern. The 36 hex digits and dashes match a UUID without braces.
                const QRegularExpression work(QRegularExpression::escape(owner.temporaryFolder()) +
                                              QStringLiteral("/pemzo-noise-[0-9A-Fa-f-]{36}"));
                return value.replace(work, QStringLiteral("<work>"));
            };
            if (isDenoiser)
                seen.append(QStringLiteral("%1: gtcrn %2, dpdfnet %3 %4, %5 thread")
                                .arg(name, path(r.value("gtcrn_model")), path(r.value("dpdfnet_model")),
                                     r.value("attenuation_limit_db"), r.value("num_threads")));
            else {
                // The recorded value begins with its quote, hence the quote in the prefix. A
                // failed check leaves only this callback, but the test still counts as failed.
                QVERIFY(r.value("encoder").startsWith(u'"' + owner.activeDir()));
                QCOMPARE(r.value("num_threads"), QStringLiteral("2"));
                seen.append(QStringLiteral("%1: %2 %3, hotwords %4")
                                .arg(name, path(r.value("decoding_method")), r.value("max_active_paths"),
                                     path(r.value("hotwords_file"))));
            }
        };
        const CheckRun run = bench(1, folder, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // The first printed line counts the owner's words, so "1 words" proves that the saved one
        // was read.
        QVERIFY2(run.lines.first().endsWith(QLatin1String("; 1 words")), qPrintable(run.lines.first()));
        QCOMPARE(seen, made);
        QCOMPARE(workFolders(owner), QStringList());
    }

    // Set "6": one long take of silence; the pipelines decode nothing, the
    // whole-recording shapes "hello world" of 5 words.
    void report()
    {
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        BenchFolder folder;
        // Three references of 2, 2 and 1 words make the 5-word long take. "hello world" matches
        // two of them, so 3 are left out: 60.0 %. A pipeline that decodes nothing leaves out all
        // 5: 100.0 %.
        const QStringList texts{"Hello world.", "hello there", "world"};
        QByteArray manifest;
        for (int i = 0; i < 4; ++i) {
            folder.take(QStringLiteral("%1.wav").arg(i), std::vector<float>(16'000, 0.0f));
            // Index 3 is past the end of the texts and gets "left over". That take cannot fill a
            // second group of three, so its words must not show up in the totals.
            manifest += line(QStringLiteral("t%1").arg(i), QStringLiteral("%1.wav").arg(i), texts.value(i, "left over"));
        }
        folder.manifest(manifest);
        const BenchSet chosen(QStringLiteral("6"));
        NoiseBench::Seams seams = fakeSeams();
        QStringList engines;
        seams.decode = [&engines](const QString& engine, std::span<const float>, double) {
            engines.append(engine);
            return QStringLiteral("hello world");
        };
        const CheckRun run = bench(24, folder, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // Reads the model's label through the same seams as the run, so the expected header
        // follows whichever model is active.
        OwnerData data(seams.owner);
        const QString label = data.model()->activeLabel();
        // Three takes of 1 s and two gaps of 1.5 s make the 6 s. No dictations are kept here, so
        // the room noise has 0 s and is reported at -140 dBFS.
        QStringList expected{QStringLiteral("1 takes, 6 s; model %1; 0 words").arg(label),
                             "room noise: 0 s from the owner's dictations, at -140 dBFS"};
        // Without dictations the two room conditions add nothing to the silence, so all three
        // conditions expect the same figures.
        for (const QString& condition : {QStringLiteral("clean"), QStringLiteral("ROOM@10"), QStringLiteral("ROOM@5")}) {
            expected << "   " + condition + " as shipped: 5 left out, 0 added, 0 wrong, of 5 words"
                     << "   " + condition + " as shipped, without the clean-up: 5 left out, 0 added, 0 wrong, of 5 words"
                     << "   " + condition + " whole recording, no VAD: 3 left out, 0 added, 0 wrong, of 5 words"
                     << "   " + condition + " whole recording, input gain: 3 left out, 0 added, 0 wrong, of 5 words"
                     << "   " + condition +
                            " whole recording, input gain, clean-up: 3 left out, 0 added, 0 wrong, of 5 words"
                     << condition.leftJustified(15) + " 100.0  100.0   60.0   60.0   60.0   (# s)";
        }
        expected << "WER %, columns: 1. as shipped  2. as shipped, without the clean-up  3. whole recording, no VAD  "
                    "4. whole recording, input gain  5. whole recording, input gain, clean-up"
                 << "mean over noisy/quiet: 100.0  100.0  60.0  60.0  60.0";
        QCOMPARE(masked(run.lines), expected);
        // Three whole shapes, three conditions, one window each.
        QCOMPARE(engines, QStringList(9, QStringLiteral("shipped")));
        QCOMPARE(workFolders(owner), QStringList());
    }

    // The program itself, on the tiny model, the real library and the
    // silero detector: spoken takes, sox noise under the bank's names and
    // the owner's kept dictations for the room. Its rates mean nothing.
    void program_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QStringList>("patterns");
        // The placeholder is the repeat count of the group, so rates.arg(3) demands exactly three
        // columns. The figures themselves depend on real recognition and are matched by shape
        // only.
        const QString rates = QStringLiteral("( +\\d+\\.\\d){%1}   \\(\\d+ s\\)");
        const QString room = QStringLiteral("room noise: \\d+ s from the owner's dictations, at -\\d+ dBFS");
        QTest::newRow("3") << "3"
                           << QStringList{"3 takes, \\d+ s; model .+; \\d+ words",
                                          room,
                                          "clean          " + rates.arg(3),
                                          "brown@5        " + rates.arg(3),
                                          "quiet\\+brown@10 " + rates.arg(3),
                                          "WER %, columns: 1\\. beam ×4 \\+ hotwords, new cuts  2\\. greedy \\+ fixer, "
                                          "new cuts  3\\. 1 beam \\+ hotwords, new cuts",
                                          "mean over noisy/quiet: \\d+\\.\\d  \\d+\\.\\d  \\d+\\.\\d"};
        // The three spoken sentences have 6, 6 and 5 words. This set joins them into one long
        // take, hence "1 takes" and "of 17 words", while set 3 keeps three separate takes.
        QStringList six{"1 takes, \\d+ s; model .+; \\d+ words", room};
        for (const char* condition : {"clean", "ROOM@10", "ROOM@5"}) {
            for (const char* label : {"as shipped", "as shipped, without the clean-up", "whole recording, no VAD",
                                      "whole recording, input gain", "whole recording, input gain, clean-up"})
                six.append(QStringLiteral("   %1 %2: \\d+ left out, \\d+ added, \\d+ wrong, of 17 words")
                               .arg(QRegularExpression::escape(QLatin1String(condition)), QLatin1String(label)));
            // The name is padded to 15 characters before the rates are added, the same column
            // width the report uses.
            six.append(QString::fromLatin1(condition).leftJustified(15) + rates.arg(5));
        }
        six << "WER %, columns: 1\\. as shipped  2\\. as shipped, without the clean-up  3\\. whole recording, no VAD  "
               "4\\. whole recording, input gain  5\\. whole recording, input gain, clean-up"
            << "mean over noisy/quiet: \\d+\\.\\d(  \\d+\\.\\d){4}";
        QTest::newRow("6") << "6" << six;
    }

    void program()
    {
        QFETCH(QString, set);
        QFETCH(QStringList, patterns);
        OwnerHome owner;
        KEEP_DICTATIONS(owner);
        BenchFolder folder;
        const QStringList sentences{"put the box on the table", "call me when you are done", "it is cold out today"};
        QByteArray manifest;
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            const VoiceAssets::Speech take = VoiceAssets::speak({sentences[i]}, 0, 0.3, 0.3);
            // Speech or noise that cannot be made skips the test instead of failing it, since the
            // fault then lies with the machine's tools and not with the benchmark.
            if (!take.ok())
                QSKIP(qPrintable(take.failure));
            const QString name = QStringLiteral("take%1.wav").arg(i);
            folder.take(name, take.samples);
            // 16 samples make a millisecond at 16 kHz. The value has to stay within 15,000, or the
            // entry would be dropped from the manifest.
            manifest += line(QStringLiteral("t%1").arg(i), name, sentences[i],
                             qint64(double(take.samples.size()) / 16.0));
        }
        folder.manifest(manifest);
        // Paired by index with the recording keys below, so this list must be at least as long as
        // theirs. A new key needs another kind here.
        const QStringList kinds{"brownnoise", "pinknoise", "whitenoise", "brownnoise"};
        for (qsizetype k = 0; k < NoiseBench::recordingKeys().size(); ++k) {
            const VoiceAssets::Speech noise = VoiceAssets::sox({}, {"synth", "3", kinds[k], "gain", "-20"});
            if (!noise.ok())
                QSKIP(qPrintable(noise.failure));
            putFile(QDir(folder.noise()).filePath(NoiseBench::recordingKeys()[k] + ".wav"), floatWav(noise.samples));
        }

        // Taken after the dictations are in place and before the program starts, so any difference
        // found at the end was made by the program. The benchmark may read the owner's data but
        // must leave it as it was.
        const FolderSnapshot before(owner.dataFolder());
        QProcessEnvironment environment = owner.environment();
        // Set in the child's environment alone, so this process needs no BenchSet.
        environment.insert(QString::fromLatin1(NoiseBench::setVariable), set);
        const ProgramRun run = ProgramRun::of({"--noise-bench", "24", folder.noise(), folder.denoisers()}, environment,
                                              240'000);
        // A program that failed to run is reported first, as its output and status would say
        // little. The lines come before the status because they show where a bad run stopped.
        QCOMPARE(run.failure, QString());
        QString why;
        QVERIFY2(linesMatch(run.lines, patterns, &why), qPrintable(why));
        QCOMPARE(run.status, 0);
        QCOMPARE(workFolders(owner), QStringList());
        QCOMPARE(before.changesIn(FolderSnapshot(owner.dataFolder())), QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("takes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no takes") << "none" << qint64(0) << QStringList{"not run: the number of takes must be 1 or more"};
        QTest::newRow("fewer than none") << "none" << qint64(-3)
                                         << QStringList{"not run: the number of takes must be 1 or more"};
        QTest::newRow("no detector") << "no detector" << qint64(24) << QStringList{};
        QTest::newRow("no voice model") << "no voice model" << qint64(24) << QStringList{};
        QTest::newRow("no manifest") << "no manifest" << qint64(24)
                                     << QStringList{"failed: .*/owner/manifest.jsonl: .+"};
        // The first two lines are printed before any engine is made, so they appear although the
        // run fails later. The default set wants both denoisers, and the GTCRN file is the first
        // one missed.
        QTest::newRow("no denoiser model") << "no denoiser model" << qint64(24)
                                           << QStringList{"1 takes, 1 s; model .+; 0 words", "room noise: .+",
                                                          "failed: .*/denoisers/gtcrn_simple.onnx: no such file"};
        QTest::newRow("a refused denoiser") << "refused" << qint64(24)
                                            << QStringList{"1 takes, 1 s; model .+; 0 words", "room noise: .+",
                                                           "failed: .+"};
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, takes);
        QFETCH(QStringList, lines);
        // No model name gives a home without a voice model; the other rows get the tiny one.
        OwnerHome owner(fault == QLatin1String("no voice model") ? std::nullopt : std::optional(QStringLiteral("tiny")));
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        BenchFolder folder;
        folder.take("a.wav", std::vector<float>(16'000, 0.0f));
        if (fault != QLatin1String("no manifest"))
            folder.manifest(line("a", "a.wav", "hello world"));
        // "no denoiser model" has no branch of its own: it arises because the files are written
        // for "refused" alone.
        if (fault == QLatin1String("refused"))
            folder.denoiserFiles();
        // The braces matter: with QString() this line would declare a function, and the variable
        // would never be touched. The default set is chosen because it makes denoisers.
        const BenchSet chosen(QString{});
        NoiseBench::Seams seams = fakeSeams();
        if (fault == QLatin1String("no detector"))
            seams.owner.vadModel = [] { return std::optional<QString>(); };
        // Engines are made in the order beam, greedy, GTCRN. Turning refusal on once "greedy"
        // exists lets both recognizers through and makes the first denoiser the one that fails.
        if (fault == QLatin1String("refused"))
            seams.made = [this](const QString& name) {
                if (name == QLatin1String("greedy"))
                    control().refuse(true);
            };
        const CheckRun run = bench(takes, folder, seams);
        // Must come before the checks: a failed check returns at once and would leave the shared
        // library refusing during the next row.
        control().refuse(false);
        QVERIFY(!run.result);
        QVERIFY2(run.mismatch(lines).isEmpty(), qPrintable(run.mismatch(lines)));
        // An early failure has to clean up too, even when engines had already been made in the
        // work folder.
        QCOMPARE(workFolders(owner), QStringList());
    }
};

// The guiless main gives the tests a core application without a display. The moc file has to be
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestNoiseBenchRun)
#include "TestNoiseBenchRun.moc"

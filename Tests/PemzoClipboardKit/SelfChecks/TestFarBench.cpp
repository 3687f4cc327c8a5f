/*
 * Tests a bench that decodes a set of recordings in several ways and writes one JSON row for each
 * recording and way, and its companion that passes such a set through voice isolation. Seven
 * spoken takes are made once and shared by the tests, along with the output file in their folder,
 * so an older file has to be removed or written over before it is judged. Some tests call the code
 * in this process, with seams for the engine making, the room noise or the isolator; shards() and
 * isolationProgram() start the real program.
 */
#include "PemzoClipboardKit/SelfChecks/FarBench.h"

#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Capture/DictationAdvice.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/FolderSnapshot.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"

#include "AuditFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Lines = QStringList;

// The recordings have no header, so this is a file's whole content: the floats as they lie in
// memory, four bytes each, 300 samples making 1,200 bytes. The array holds its own copy and
// doesn't depend on the vector afterwards.
QByteArray floatBytes(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

std::vector<float> floatsOf(const QByteArray& bytes)
{
    // Counts whole floats; up to three bytes at the end are dropped. Copying, in place of casting
    // the pointer, asks nothing of the byte array's alignment.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

void putFile(const QString& path, const QByteArray& bytes)
{
    // Makes the folders on the way, so a path such as rec/t0.f32 works in an empty folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed check here records the failure and leaves this helper, while the caller goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray inputsJson(const QList<FarBench::Input>& inputs)
{
    // isolation() expects the list of the isolated set to equal these bytes, indentation included.
    QJsonArray array;
    for (const FarBench::Input& input : inputs)
        array.append(QJsonObject{{"cond", input.cond}, {"id", input.id}, {"file", input.file}, {"ref", input.ref}});
    return QJsonDocument(array).toJson();
}

// A far-field set made here: spoken sentences near the microphone, far from
// it in a reverberant room, and over a noisy room, as headerless floats in
// "rec/"; the take at position 3 is shorter than one frame.
struct BenchSet {
    // Deletes its files when the set is destroyed, so the set has to live as long as a test uses
    // its path.
    QTemporaryDir folder;
    QList<FarBench::Input> inputs;
    // Why the set could not be made, or empty; lacking() hands it on as the reason for a skip.
    QString failure;

    BenchSet()
    {
        // Seven sentences make shards of three uneven: index 0 gets three inputs and index 1 gets
        // two.
        const QStringList sentences{"the cat sat on the mat", "we go home and then to the park",
                                    "call me when you are done", "put the box on the table",
                                    "it is cold out today", "send the note to my friend",
                                    "the sun is up and the day is long"};
        const VoiceAssets::Speech room =
            VoiceAssets::sox({}, {QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("brownnoise")});
        failure = room.failure;
        // Stops at the first failure and keeps its reason. If the noise failed, the loop doesn't
        // start and no take is mixed with it.
        for (qsizetype i = 0; i < sentences.size() && failure.isEmpty(); ++i) {
            const VoiceAssets::Speech near = VoiceAssets::speak({sentences[i]}, 0, 0.5, 0.5);
            if (!near.ok()) {
                failure = near.failure;
                break;
            }
            // The remainder picks the condition: positions 0, 3 and 6 are near, 1 and 4 far, 2 and
            // 5 in the room.
            const QString cond = QStringList{"near", "far", "room"}[i % 3];
            VoiceAssets::Speech taken = near;
            if (cond == QLatin1String("far"))
                taken = VoiceAssets::sox(near.samples, {"reverb", "60", "gain", "-18"});
            if (cond == QLatin1String("room")) {
                // The index wraps round the noise, as a sentence may last longer than its 4 s.
                for (size_t s = 0; s < taken.samples.size(); ++s)
                    taken.samples[s] += 0.3f * room.samples[s % room.samples.size()];
            }
            // 300 samples are 18.75 ms at 16,000 a second. The record still names the full
            // sentence as its reference, though nothing of it can be decoded.
            if (i == 3)
                taken.samples.resize(300);
            if (!taken.ok()) {
                failure = taken.failure;
                break;
            }
            // The id carries the position, which rows() reads back from it: t3 is inputs[3].
            const FarBench::Input input{cond, QStringLiteral("t%1").arg(i), QStringLiteral("rec/t%1.f32").arg(i),
                                        sentences[i]};
            putFile(folder.filePath(input.file), floatBytes(taken.samples));
            inputs.append(input);
        }
        // Written after a failure too, with the inputs made up to then; the tests that use the set
        // skip in that case.
        putFile(folder.filePath(FarBench::inputsFile), inputsJson(inputs));
    }

    QString path() const { return folder.path(); }
};

// A run's arguments, as the entry hands them over.
struct Options {
    // The defaults run one way over the whole set, with no vocabulary and no added noise.
    QStringList ways{QStringLiteral("shipped")};
    QString vocab = QStringLiteral("none");
    // The level in dBFS at which the owner's background is mixed in; unset, nothing is mixed in.
    std::optional<float> room;
    FarBench::Shard shard;
    QString out = QStringLiteral("rows.json");
    // Left unset throughout these tests, and the owner's active model is then the one used.
    std::optional<QString> model;
};

// Runs the bench in this process and gathers its lines and its result. Several tests have a local
// named bench that hides this function, hence their calls to ::bench.
CheckRun bench(const QString& dir, const Options& options, const FarBench::Seams& seams = {})
{
    return CheckRun::of([&](CheckOutput& out) {
        return FarBench::run(dir, options.ways, options.vocab, options.room, options.shard, options.out, options.model,
                             seams, out);
    });
}

QJsonArray rowsIn(const QString& path)
{
    // A missing file, or text that isn't a JSON array, gives an empty array, so a refused run
    // reads as no rows.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

QStringList workFolders(const OwnerHome& owner)
{
    // Tests expect this list to be empty after a run, a failed one included: the bench has to
    // remove its work folders on each way out.
    return QDir(owner.temporaryFolder()).entryList({QStringLiteral("pemzo-far-*")}, QDir::AllEntries);
}

QSet<QString> keysOf(const QJsonObject& object)
{
    // As a set, so that a comparison catches a missing key and an extra one without minding the
    // order.
    const QStringList keys = object.keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

// A fixed gain in place of voice isolation, telling what it was made with.
struct FakeIsolator {
    // Halving lowers a level by about 6.02 dB, so -20.0 dBFS comes out as -26.0.
    float gain = 0.5f;
    std::optional<qsizetype> failAt; // the call that throws
    // One entry for each isolator made, not for each recording: the mix, then high quality or not.
    QList<std::pair<float, bool>> made;
    // Isolations finished so far. With failAt at 1 the first recording passes and the second
    // throws.
    qsizetype calls = 0;

    FarBench::Seams seams()
    {
        FarBench::Seams seams;
        // Both lambdas reach this object through its pointer, so it has to outlive the seams and
        // the run that uses them.
        seams.isolator = [this](float mix, bool highQuality) -> FarBench::Isolator {
            made.append({mix, highQuality});
            return [this](std::span<const float> samples) {
                if (failAt && calls == *failAt)
                    throw std::runtime_error("the isolator broke");
                ++calls;
                // The input is a read-only view, so the gain goes onto a copy.
                std::vector<float> out(samples.begin(), samples.end());
                for (float& sample : out)
                    sample *= gain;
                return out;
            };
        };
        return seams;
    }
};

// The counterpart of bench() for the isolation. A mix of 100 without high quality is also what
// isolationOptions() expects of an entry given no usable number.
CheckRun isolateRun(const QString& dir, const QString& out, const FarBench::Seams& seams, float mix = 100,
                    bool highQuality = false)
{
    return CheckRun::of(
        [&](CheckOutput& output) { return FarBench::isolate(dir, out, mix, highQuality, seams, output); });
}

// A Way with its defaults, which is what the name shipped has to give.
const FarBench::Way base{};

FarBench::Way changed(const std::function<void(FarBench::Way&)>& change)
{
    // Begins with the defaults and applies one change, so a way that also differs from them in
    // another field fails its comparison.
    FarBench::Way way;
    change(way);
    return way;
}

} // namespace

// Needed for these types to travel through QTest's data columns.
Q_DECLARE_METATYPE(std::optional<FarBench::Way>)
Q_DECLARE_METATYPE(FarBench::EngineSettings)
Q_DECLARE_METATYPE(Options)

class TestFarBench : public QObject {
    Q_OBJECT
    std::unique_ptr<BenchSet> m_set;

    // Why a test can't run here: no owner's home, or no set without espeak-ng or sox.
    QString lacking(const OwnerHome& owner) const
    {
        // Empty when the test can run. The reason for a missing home goes before that of the set,
        // and the tests that call this skip on either.
        return !owner.isReady() ? owner.failureReason() : m_set->failure;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString failure;
        // A missing model fails the class here, while a set that could not be made only skips the
        // tests that need it.
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
        // Made in the real temporary folder, which outlives each test's owner.
        m_set = std::make_unique<BenchSet>();
    }

    void ways_data()
    {
        using Way = FarBench::Way;
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<Way>>("way");
        // Sets the whole gain at once, so a row has to repeat the shipped values it leaves alone:
        // 0.07, 16, 0.05 and 1, in this order.
        const auto gain = [](float target, float maxGain, float speed, float start) {
            return [=](Way& w) { w.gain = InputGain::Settings{target, maxGain, speed, start}; };
        };
        // The inner lambda keeps the bare pointer, which holds because the names are string
        // literals.
        const auto engine = [](const char* name) { return [=](Way& w) { w.engine = QString::fromLatin1(name); }; };
        QTest::newRow("shipped") << "shipped" << std::optional(base);
        QTest::newRow("nogain") << "nogain" << std::optional(changed([](Way& w) { w.gain.reset(); }));
        QTest::newRow("vad0.2") << "vad0.2" << std::optional(changed([](Way& w) { w.vad = 0.2f; }));
        QTest::newRow("vad0.15") << "vad0.15" << std::optional(changed([](Way& w) { w.vad = 0.15f; }));
        QTest::newRow("vad0.4") << "vad0.4" << std::optional(changed([](Way& w) { w.vad = 0.4f; }));
        QTest::newRow("floor6") << "floor6" << std::optional(changed([](Way& w) { w.options.aboveFloor = 6; }));
        QTest::newRow("floor12") << "floor12" << std::optional(changed([](Way& w) { w.options.aboveFloor = 12; }));
        QTest::newRow("nocatch") << "nocatch" << std::optional(changed([](Way& w) { w.options.catchMissed = false; }));
        QTest::newRow("maxspeech20") << "maxspeech20" << std::optional(changed([](Way& w) { w.maxSpeech = 20; }));
        // From here to gainstart8 each row moves one of the four values. The targets are
        // amplitudes: 20 × log10(0.1) is -20 dBFS, and 0.05 gives about -26, which is where the
        // two names get their numbers.
        QTest::newRow("gain32") << "gain32" << std::optional(changed(gain(0.07f, 32, 0.05f, 1)));
        QTest::newRow("target-20") << "target-20" << std::optional(changed(gain(0.1f, 16, 0.05f, 1)));
        QTest::newRow("target-26") << "target-26" << std::optional(changed(gain(0.05f, 16, 0.05f, 1)));
        QTest::newRow("gainfast") << "gainfast" << std::optional(changed(gain(0.07f, 16, 0.15f, 1)));
        QTest::newRow("gainstart8") << "gainstart8" << std::optional(changed(gain(0.07f, 16, 0.05f, 8)));
        QTest::newRow("hot0.25") << "hot0.25" << std::optional(changed(engine("personal-x0.25")));
        QTest::newRow("hot0.75") << "hot0.75" << std::optional(changed(engine("personal-x0.75")));
        QTest::newRow("hot1") << "hot1" << std::optional(changed(engine("personal-x1")));
        // Greedy is the personal engine at a scale of 0; engines_data() shows what that changes in
        // the settings.
        QTest::newRow("greedy") << "greedy" << std::optional(changed(engine("personal-x0")));
        QTest::newRow("stock") << "stock" << std::optional(changed(engine("stock")));
        QTest::newRow("whole") << "whole" << std::optional(changed([](Way& w) { w.whole = true; }));
        // Names are matched exactly, letter case included, and an engine's name is not a way's
        // name.
        QTest::newRow("other letter case") << "Shipped" << std::optional<Way>();
        QTest::newRow("all capitals") << "GREEDY" << std::optional<Way>();
        QTest::newRow("an engine name") << "personal" << std::optional<Way>();
        QTest::newRow("empty") << "" << std::optional<Way>();
    }

    void ways()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<FarBench::Way>, way);
        // Two empty optionals compare equal, so a row with an unknown name passes when nothing
        // comes back.
        QCOMPARE(FarBench::way(name), way);
    }

    void shippedIsWhatDictationUses()
    {
        // ways() compares shipped with a default Way and would follow a changed default without
        // notice. The values written out here make such a change fail.
        const FarBench::Way shipped = *FarBench::way(QStringLiteral("shipped"));
        QCOMPARE(shipped.engine, QStringLiteral("personal"));
        QCOMPARE(shipped.gain, std::optional(InputGain::Settings{0.07f, 16, 0.05f, 1}));
        QCOMPARE(shipped.vad, 0.3f);
        QCOMPARE(shipped.maxSpeech, 12.0f);
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(shipped.options, (VoiceSegmenter::Options{20.0, true, 9, std::nullopt}));
        QCOMPARE(shipped.whole, false);
    }

    void engines_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("build"); // "personal", "public" or "public, fine-tuned"
        QTest::addColumn<FarBench::EngineSettings>("settings");
        // The personal rows expect this folder back as given; the stock rows are given it too and
        // have to answer with the store's own.
        const QString model = QStringLiteral("/models/k1");
        const QString stock = QStringLiteral("<stock>"); // the edition's own
        QTest::newRow("stock") << "stock" << "personal" << FarBench::EngineSettings{stock, false, true, 1.0f};
        // As dictation there: the fine-tuned stock model decodes at 0.5.
        QTest::newRow("stock, public edition, fine-tuned")
            << "stock" << "public, fine-tuned" << FarBench::EngineSettings{stock, false, true, 0.5f};
        QTest::newRow("stock, public edition, published model")
            << "stock" << "public" << FarBench::EngineSettings{stock, false, true, 1.0f};
        QTest::newRow("personal") << "personal" << "personal" << FarBench::EngineSettings{model, true, true, 0.5f};
        QTest::newRow("personal, public edition")
            << "personal" << "public, fine-tuned" << FarBench::EngineSettings{model, true, true, 0.5f};
        QTest::newRow("personal-x0.25") << "personal-x0.25" << "personal"
                                        << FarBench::EngineSettings{model, true, true, 0.25f};
        QTest::newRow("personal-x1") << "personal-x1" << "personal" << FarBench::EngineSettings{model, true, true, 1.0f};
        // A scale of 0 also turns the third setting off, which is on in the other rows.
        QTest::newRow("personal-x0 is greedy") << "personal-x0" << "personal"
                                               << FarBench::EngineSettings{model, true, false, 0};
        QTest::newRow("the last -x counts") << "personal-x2-x0.75" << "personal"
                                            << FarBench::EngineSettings{model, true, true, 0.75f};
        // A scale that isn't a number falls back to 0.5, as for plain personal.
        QTest::newRow("junk scale") << "personal-xloud" << "personal" << FarBench::EngineSettings{model, true, true, 0.5f};
    }

    void engines()
    {
        QFETCH(QString, engine);
        QFETCH(QString, build);
        QFETCH(FarBench::EngineSettings, settings);
        // Both builds that begin with public get the public edition; their ending is looked at
        // next.
        Edition::setCurrentForTesting(build.startsWith(QLatin1String("public"))
                                          ? Edition::publicEdition(Edition::publicBundleID)
                                          : Edition::personal());
        if (build.endsWith(QLatin1String("fine-tuned"))) {
            // These two digests in the bundle's information set the fine-tuned build apart from
            // the plain public one, and with them the stock scale goes from 1.0 to 0.5.
            BundleInfo::setMainForTesting(BundleInfo(QJsonObject{{"PemzoSpeechEncoderSHA256", QString(64, u'a')},
                                                                 {"PemzoSpeechJoinerSHA256", QString(64, u'b')}}));
        }
        const FarBench::EngineSettings made = FarBench::engineSettings(engine, QStringLiteral("/models/k1"));
        // Resolved while the row's edition is still in force, so that the expected folder and the
        // made one come from the same setting.
        if (settings.modelDir == QLatin1String("<stock>"))
            settings.modelDir = QDir(VoiceModelStore::defaultRoot()).filePath(QStringLiteral("stock"));
        // Both overrides are global and end before the comparison: a failed QCOMPARE returns at
        // once and would leave them to the next rows.
        BundleInfo::setMainForTesting(std::nullopt);
        Edition::setCurrentForTesting(std::nullopt);
        QCOMPARE(made, settings);
    }

    // Three recordings in four ways: the rows in order, one engine per
    // engine name made on first use and timed in that row only (the stock
    // one from the store's stock model), and the short take's row with
    // levels but nothing decoded.
    void rows()
    {
        OwnerHome owner;
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();

        // Well above a decode of these short takes on a loaded machine.
        constexpr double making = 1.5;
        QList<std::pair<QString, FarBench::EngineSettings>> made;
        FarBench::Seams seams;
        // Sleeping here adds 1.5 s to the row that needed a new engine, so the seconds in the rows
        // tell which of them paid for the making.
        seams.creating = [&made](const QString& engine, const FarBench::EngineSettings& settings) {
            made.append({engine, settings});
            QThread::msleep(ulong(making * 1000));
        };
        Options options;
        options.ways = QStringList{"shipped", "greedy", "hot1", "stock"};
        // Index 0 of 3 takes positions 0, 3 and 6; three inputs in four ways give the twelve rows.
        options.shard = {0, 3};
        const CheckRun run = ::bench(bench->path(), options, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // The expected lines are regular expressions, and a folder name may hold characters with a
        // meaning there.
        const QString model = QRegularExpression::escape(QFileInfo(owner.activeDir()).fileName());
        QCOMPARE(run.mismatch({"3 of 7 inputs, ways shipped,greedy,hot1,stock; model " + model + "; 0 words",
                               "1/3 inputs, \\d+ s", "12 rows -> rows\\.json \\(\\d+ s\\)"}),
                 QString());

        // Four engines for twelve rows: the later inputs reuse those made for the first.
        QCOMPARE(made.size(), 4);
        QCOMPARE(made[0], std::pair(QStringLiteral("personal"), FarBench::EngineSettings{owner.activeDir(), true, true, 0.5f}));
        QCOMPARE(made[1], std::pair(QStringLiteral("personal-x0"), FarBench::EngineSettings{owner.activeDir(), true, false, 0}));
        QCOMPARE(made[2], std::pair(QStringLiteral("personal-x1"), FarBench::EngineSettings{owner.activeDir(), true, true, 1}));
        // The scale is asked of the edition in force and not written out, as the stock scale
        // depends on the build.
        QCOMPARE(made[3], std::pair(QStringLiteral("stock"),
                                    FarBench::EngineSettings{QDir(VoiceModelStore::defaultRoot()).filePath("stock"), false,
                                                             true, SpeechBase::hotwordScale(Edition::current())}));

        QFile file(QDir(bench->path()).filePath(options.out));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A line break inside a text would be escaped, so a raw one can only come from indented
        // output.
        QVERIFY2(!bytes.contains('\n'), "the rows are written compactly");
        const QJsonArray rows = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(rows.size(), 12);
        const QStringList ids{"t0", "t3", "t6"};
        const QSet<QString> rowKeys{"cond", "id", "way", "hyp", "pieces", "seconds", "floor", "voice", "advice"};
        const QSet<QString> pieceKeys{"start", "keepFrom", "count", "text"};
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows[i].toObject();
            // Rows go input by input, and way by way within each. Row 5 has 5 / 4 = 1, which is
            // t3, and 5 % 4 = 1, which is greedy.
            const FarBench::Input& input = bench->inputs[ids[i / 4].mid(1).toInt()];
            QCOMPARE(keysOf(row), rowKeys);
            QCOMPARE(row["id"].toString(), input.id);
            QCOMPARE(row["cond"].toString(), input.cond);
            QCOMPARE(row["way"].toString(), options.ways[i % 4]);

            QStringList texts;
            for (const QJsonValue piece : row["pieces"].toArray()) {
                QCOMPARE(keysOf(piece.toObject()), pieceKeys);
                QVERIFY(piece["count"].isDouble() && piece["count"].toDouble() > 0);
                // Pieces without text are left out before joining, so they must not add spaces to
                // the row's text.
                if (!piece["text"].toString().isEmpty())
                    texts.append(piece["text"].toString());
            }
            QCOMPARE(row["hyp"].toString(), texts.join(u' '));

            QFile recording(QDir(bench->path()).filePath(input.file));
            QVERIFY(recording.open(QIODevice::ReadOnly));
            // The levels are worked out again from the file as it lies on disk, for each way
            // alike. A way's gain must therefore not reach the reported floor, voice or advice.
            const std::vector<float> samples = floatsOf(recording.readAll());
            const DictationAdvice::Levels levels(samples);
            QCOMPARE(float(row["floor"].toDouble()), levels.floor);
            QCOMPARE(float(row["voice"].toDouble()), levels.voice);
            // Listed in the order of the advice values, since the result of after() serves as the
            // index.
            const QStringList advice{"none", "moveCloser", "voiceIsolation"};
            QCOMPARE(row["advice"].toString(), advice[DictationAdvice::after(levels, false, false)]);

            // Rows 0 to 3 are t0 in the four ways, each the first to need its engine. The check
            // works both ways: the later rows have to stay under 1.5 s.
            const bool firstOfItsEngine = i < 4;
            QVERIFY2((row["seconds"].toDouble() >= making) == firstOfItsEngine,
                     qPrintable(QStringLiteral("row %1: %2 s").arg(i).arg(row["seconds"].toDouble())));
            // The short take still gets a full row, and its levels were compared above like the
            // others.
            if (input.id == QLatin1String("t3")) {
                QCOMPARE(row["hyp"].toString(), QString());
                QCOMPARE(row["pieces"].toArray(), QJsonArray());
            } else {
                QVERIFY(!row["pieces"].toArray().isEmpty());
            }
        }
        QCOMPARE(workFolders(owner), QStringList());
    }

    // The entry's shard values, through the program.
    void shards_data()
    {
        QTest::addColumn<QString>("shard");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("last");
        // Index, then count: 1/3 takes positions 1 and 4, the next one, 7, being past the end.
        QTest::newRow("1/3") << "1/3" << 0 << QStringList{"t1", "t4"} << "2 rows -> rows.json \\(\\d+ s\\)";
        // A value without two numbers is dropped and the whole set runs, which counts as success.
        QTest::newRow("one number runs all") << "2" << 0 << QStringList{"t0", "t1", "t2", "t3", "t4", "t5", "t6"}
                                             << "7 rows -> rows.json \\(\\d+ s\\)";
        QTest::newRow("not numbers run all") << "a/b" << 0 << QStringList{"t0", "t1", "t2", "t3", "t4", "t5", "t6"}
                                             << "7 rows -> rows.json \\(\\d+ s\\)";
        // Two numbers are held to their range: the index runs from 0 to the count less one, which
        // leaves no valid index for a count of 0.
        QTest::newRow("an index past the count") << "3/3" << 1 << QStringList() << "failed: bad shard 3/3";
        QTest::newRow("no shards") << "0/0" << 1 << QStringList() << "failed: bad shard 0/0";
        QTest::newRow("a negative index") << "-1/2" << 1 << QStringList() << "failed: bad shard -1/2";
    }

    void shards()
    {
        QFETCH(QString, shard);
        QFETCH(int, status);
        QFETCH(QStringList, ids);
        QFETCH(QString, last);
        OwnerHome owner;
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        const QString out = QDir(bench->path()).filePath(QStringLiteral("rows.json"));
        // The set is shared, and rows left by an earlier test would be read as this run's when the
        // shard is refused.
        QFile::remove(out);

        // The program finds the owner's home through its environment, and the output name is taken
        // relative to the set's folder.
        const ProgramRun run = ProgramRun::of({"--far-bench", bench->path(), "--shard", shard, "--vocab", "none",
                                               "--out", "rows.json"},
                                              owner.environment());
        QCOMPARE(run.failure, QString());
        QCOMPARE(run.status, status);
        QVERIFY(!run.lines.isEmpty());
        QString why;
        // Looks at the last line alone, since a successful run prints its header and progress
        // before it.
        QVERIFY2(linesMatch({run.lines.last()}, {last}, &why), qPrintable(why));
        QStringList written;
        for (const QJsonValue row : rowsIn(out))
            written.append(row["id"].toString());
        QCOMPARE(written, ids);
        QCOMPARE(workFolders(owner), QStringList());
    }

    void failures_data()
    {
        // Besides "set" it is "missing", for no list at all, or the very text of the list.
        QTest::addColumn<QString>("inputs"); // "set": the bench set's own
        QTest::addColumn<Options>("options");
        QTest::addColumn<QString>("seam");   // "no detector", or none
        QTest::addColumn<bool>("model");
        QTest::addColumn<Lines>("lines");
        const QString good = QStringLiteral("set");
        // Part of an expectation where the run gets as far as printing it; the rows without it are
        // refused earlier.
        const QString header = QStringLiteral("7 of 7 inputs, ways shipped; model .+; 0 words");
        const auto with = [](const std::function<void(Options&)>& change) {
            Options options;
            change(options);
            return options;
        };
        QTest::newRow("no detector model") << good << Options{} << "no detector" << true << Lines{"no VAD"};
        QTest::newRow("no voice model") << good << Options{} << "" << false << Lines{"no voice model"};
        QTest::newRow("an unknown way") << good << with([](Options& o) { o.ways = {"shipped", "fast"}; }) << "" << true
                                        << Lines{"failed: unknown way fast"};
        // Refused before the list of inputs is read, which is missing here.
        QTest::newRow("whole") << "missing" << with([](Options& o) { o.ways = {"shipped", "whole"}; }) << "" << true
                               << Lines{"way whole: whole-recording decoding is not offered by this bench"};
        // Climbs from rec to the set's folder and then above it. Paths are judged before the
        // header is printed, so none is expected here.
        QTest::newRow("a path that climbs out")
            << R"([{"cond":"near","id":"x","file":"rec/../../x.f32","ref":""}])" << Options{} << "" << true
            << Lines{"failed: bad path rec/../../x.f32"};
        QTest::newRow("an absolute path") << R"([{"cond":"near","id":"x","file":"/etc/passwd","ref":""}])" << Options{}
                                          << "" << true << Lines{"failed: bad path /etc/passwd"};
        // This path is acceptable, so the header comes first and opening the file is what fails.
        QTest::newRow("a missing recording") << R"([{"cond":"near","id":"x","file":"rec/gone.f32","ref":""}])"
                                             << Options{} << "" << true
                                             << Lines{"1 of 1 inputs, ways shipped; model .+; 0 words",
                                                      "failed: .*rec/gone\\.f32: .+"};
        QTest::newRow("inputs not JSON") << "[{" << Options{} << "" << true << Lines{"failed: inputs\\.json: .+"};
        QTest::newRow("an input without its ref") << R"([{"cond":"near","id":"x","file":"rec/t0.f32"}])" << Options{}
                                                  << "" << true
                                                  << Lines{"failed: inputs\\.json: record 0 has no string \"ref\""};
        // The vocabulary is read before the header, which gives its number of words, so no header
        // is expected.
        QTest::newRow("a vocabulary file missing")
            << good << with([](Options& o) { o.vocab = "/nowhere/words.json"; }) << "" << true
            << Lines{"failed: /nowhere/words\\.json: .+"};
        // A level makes the run look for the owner's background; this home holds too little of it,
        // and no seam supplies any.
        QTest::newRow("too little room noise") << good << with([](Options& o) { o.room = -40; }) << "" << true
                                               << Lines{header, "not enough room noise in the Recent dictations"};
    }

    void failures()
    {
        QFETCH(QString, inputs);
        QFETCH(Options, options);
        QFETCH(QString, seam);
        QFETCH(bool, model);
        QFETCH(Lines, lines);
        // Without a name the owner's home has no voice model, which one of the rows is about.
        OwnerHome owner(model ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir("rec"));
        // One real recording, so that the record without its ref can fail on that alone.
        QVERIFY(QFile::copy(bench->folder.filePath("rec/t0.f32"), folder.filePath("rec/t0.f32")));
        const QString dir = inputs == QLatin1String("set") ? bench->path() : folder.path();
        if (inputs != QLatin1String("set") && inputs != QLatin1String("missing"))
            putFile(folder.filePath(FarBench::inputsFile), inputs.toUtf8());
        // Rows from an earlier test have to go before the snapshot. The comparison after the run
        // then shows that a failed run writes nothing into the set.
        QFile::remove(QDir(dir).filePath(options.out));
        const FolderSnapshot before(dir);

        int created = 0;
        FarBench::Seams seams;
        // Counts the engines, as each of these failures has to come before the first one is made.
        seams.creating = [&created](const QString&, const FarBench::EngineSettings&) { ++created; };
        // An empty optional tells the run that there is no detector model.
        if (seam == QLatin1String("no detector"))
            seams.owner.vadModel = [] { return std::optional<QString>(); };
        const CheckRun run = ::bench(dir, options, seams);
        QVERIFY(!run.result);
        QCOMPARE(run.mismatch(lines), QString());
        QCOMPARE(created, 0);
        QCOMPARE(before.changesIn(FolderSnapshot(dir)), QStringList());
        QCOMPARE(workFolders(owner), QStringList());
    }

    // No ways: an empty array, and success.
    void noWays()
    {
        OwnerHome owner;
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        Options options;
        // An empty list isn't replaced by a default way. The inputs are still walked, as the
        // progress line shows.
        options.ways = {};
        const CheckRun run = ::bench(bench->path(), options);
        QVERIFY(run.result);
        QCOMPARE(run.mismatch({"7 of 7 inputs, ways ; model .+; 0 words", "1/7 inputs, \\d+ s",
                               "0 rows -> rows\\.json \\(\\d+ s\\)"}),
                 QString());
        QFile file(QDir(bench->path()).filePath(options.out));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is written though it has no rows, so whoever reads it finds valid JSON.
        QCOMPARE(file.readAll(), QByteArray("[]"));
    }

    void vocabularies_data()
    {
        QTest::addColumn<QString>("vocab");
        QTest::addColumn<QByteArray>("file"); // written for a path
        QTest::addColumn<int>("words");
        // The owner has two words in each row, so the 0 here shows that they are left out, and the
        // file rows show that a file replaces them.
        QTest::newRow("none") << "none" << QByteArray() << 0;
        QTest::newRow("the owner's") << "owner" << QByteArray() << 2;
        // Three of the five entries count, those whose first item is a string: Dodu, Zed and Ilse.
        // Spellings that aren't a list, or that hold a number, don't cost a word its place.
        QTest::newRow("a file") << "words.json"
                                << QByteArray(R"([["Dodu", ["doe do"]], [5, ["x"]], [], ["Zed", "not spellings"],
                                                  ["Ilse", ["il", 3]]])")
                                << 3;
        // A file that parses but isn't a list of lists gives no words and no failure. One stray
        // item is enough: with Zed bare in the next row, Dodu isn't counted either.
        QTest::newRow("an object") << "words.json" << QByteArray(R"({"Dodu": ["doe do"]})") << 0;
        QTest::newRow("not all arrays") << "words.json" << QByteArray(R"([["Dodu"], "Zed"])") << 0;
        QTest::newRow("a single value") << "words.json" << QByteArray("17") << 0;
    }

    void vocabularies()
    {
        QFETCH(QString, vocab);
        QFETCH(QByteArray, file);
        QFETCH(int, words);
        OwnerHome owner;
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        {
            // The block ends the life of the defaults and the word store before the run reads the
            // same owner's words.
            UserDefaults defaults;
            MacWords mac(HistoryStore::defaultDirectory(), defaults,
                         LocalVault(Edition::current().keychainService, LocalVault::defaultAccount, Keychain::system()));
            mac.set(QStringLiteral("Dodu"), {QStringLiteral("doe do")});
            // A word without spellings counts as well, which makes two.
            mac.set(QStringLiteral("Zed"), {});
        }
        QTemporaryDir folder;
        // A null array means that no file is written and vocab stays the word none or owner.
        // Otherwise the bare name becomes a full path in the temporary folder.
        if (!file.isNull()) {
            putFile(folder.filePath(vocab), file);
            vocab = folder.filePath(vocab);
        }
        Options options;
        // The number of words stands in the header, so no way has to run and no engine has to be
        // made.
        options.ways = {};
        options.vocab = vocab;
        const CheckRun run = ::bench(bench->path(), options);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        QCOMPARE(run.lines.first(), QStringLiteral("7 of 7 inputs, ways ; model %1; %2 words")
                                        .arg(QFileInfo(owner.activeDir()).fileName())
                                        .arg(words));
    }

    // The background repeated past the recording and 2,000 samples more, from
    // (position × 48611 + 977) mod (its length - the recording's - 1).
    void roomOffset_data()
    {
        QTest::addColumn<int>("backgroundLength");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("offset"); // into the repeated background
        // The modulus is 3,000 - 500 - 1 = 2,499, so the largest offset is 2,498 and the slice
        // ends at 2,998, still inside the background.
        QTest::newRow("long enough, first") << 3'000 << 500 << 0 << 977;
        QTest::newRow("long enough, second") << 3'000 << 500 << 1 << 2'107;    // 49588 mod 2499
        // 1,000 samples are short of the 2,500 needed, and two copies are as well; the third
        // brings the modulus to 2,499 again.
        QTest::newRow("repeated three times") << 1'000 << 500 << 0 << 977;    // 3,000 long
        QTest::newRow("repeated, fifth") << 1'000 << 500 << 4 << 499;        // 195421 mod 2499
        QTest::newRow("repeated past a long one") << 1'000 << 2'400 << 2 << 2'036; // 5,000 long: 98199 mod 2599
    }

    void roomOffset()
    {
        QFETCH(int, backgroundLength);
        QFETCH(int, length);
        QFETCH(int, position);
        QFETCH(int, offset);
        // A rising ramp, in which no two samples are equal, so an offset wrong by one shows.
        std::vector<float> background(static_cast<size_t>(backgroundLength));
        for (size_t i = 0; i < background.size(); ++i)
            background[i] = float(i) * 1e-4f;
        std::vector<float> recording(size_t(length), 0.0f);
        // Silence elsewhere makes the mix equal to the background. The loud first sample tests the
        // limit: at offset 977, 0.95 + 0.0977 is held at 1.0, while at 499, 0.95 + 0.0499 goes
        // through as 0.9999.
        recording[0] = 0.95f;
        const std::vector<float> mixed = FarBench::withRoom(recording, background, position);
        QCOMPARE(mixed.size(), recording.size());
        // Wrapping at the length of one copy reads the repeated background without building it:
        // 2,036 becomes 36.
        for (size_t i = 1; i < mixed.size(); ++i)
            QCOMPARE(mixed[i], background[(size_t(offset) + i) % background.size()]);
        QCOMPARE(mixed[0], std::min(1.0f, 0.95f + background[size_t(offset) % background.size()]));
    }

    // The owner's background at the asked level lifts the rows' floor to it.
    void room()
    {
        OwnerHome owner;
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        FarBench::Seams seams;
        seams.room = [](std::shared_ptr<const Sherpa>, const QString&) {
            // 96,000 samples are 6 s at 16,000 a second, the length in the printed line. The two
            // sines together lie near -60 dBFS, so the run has to raise them by about 30 dB to
            // reach the level asked for.
            std::vector<float> noise(96'000);
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = 0.001f * float(std::sin(double(i) * 0.9) + std::sin(double(i) * 0.37));
            return noise;
        };
        Options options;
        options.room = -30;
        options.shard = {0, 3};
        const CheckRun run = ::bench(bench->path(), options, seams);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // The line after the header; value() gives an empty string if the run printed less, and
        // the comparison then fails.
        QCOMPARE(run.lines.value(1), QStringLiteral("room: 6 s of the owner's background, at -30 dBFS"));
        const QJsonArray rows = rowsIn(QDir(bench->path()).filePath(options.out));
        QCOMPARE(rows.size(), 3);
        for (const QJsonValue row : rows) {
            if (row["id"].toString() == QLatin1String("t3"))
                continue; // no whole frame to measure
            // Adding 30 turns the floor into its distance from the level asked for: -31 passes and
            // -28 doesn't.
            QVERIFY2(std::abs(row["floor"].toDouble() + 30) < 1.5, qPrintable(QString::number(row["floor"].toDouble())));
        }
    }

    void isolation()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString dir = folder.filePath("set");
        // None of these folders exists yet, so the run has to make the whole path.
        const QString out = folder.filePath("isolated/a/b");
        QList<FarBench::Input> inputs;
        for (int i = 0; i < 45; ++i) {
            // An even 0.1 is -20 dBFS. Recording 20 is silent and is one of those reported, which
            // shows that silence is given as -180 and not as minus infinity.
            const std::vector<float> samples(2'000, i == 20 ? 0.0f : 0.1f);
            inputs.append({"far", QStringLiteral("r%1").arg(i), QStringLiteral("r%1.f32").arg(i), "words"});
            putFile(QDir(dir).filePath(inputs.last().file), floatBytes(samples));
        }
        putFile(QDir(dir).filePath(FarBench::inputsFile), inputsJson(inputs));

        FakeIsolator isolator;
        const CheckRun run = isolateRun(dir, out, isolator.seams(), 40.5f, true);
        QVERIFY2(run.result, qPrintable(run.lines.join(u'\n')));
        // Progress comes with every twentieth recording, counted from the first: 1, 21 and 41. In
        // all there are 45 × 2,000 = 90,000 samples, or 5.6 s, printed as 6.
        QCOMPARE(run.mismatch({"1/45: in -20\\.0 dBFS, out -26\\.0 dBFS", "21/45: in -180\\.0 dBFS, out -180\\.0 dBFS",
                               "41/45: in -20\\.0 dBFS, out -26\\.0 dBFS", "45 inputs, 6 s of audio in \\d+\\.\\d s"}),
                 QString());
        // One isolator serves all 45 recordings, made with the mix and quality that were asked
        // for.
        QCOMPARE(isolator.made, (QList<std::pair<float, bool>>{{40.5f, true}}));
        QFile listed(QDir(out).filePath(FarBench::inputsFile));
        QVERIFY(listed.open(QIODevice::ReadOnly));
        // The list goes along unchanged, so ids, conditions and references stay the same for the
        // isolated recordings.
        QCOMPARE(listed.readAll(), inputsJson(inputs));
        QFile isolated(QDir(out).filePath("r0.f32"));
        QVERIFY(isolated.open(QIODevice::ReadOnly));
        // Halving a float is exact, so the samples can be compared without a tolerance.
        QCOMPARE(floatsOf(isolated.readAll()), std::vector<float>(2'000, 0.05f));
    }

    void isolationFailures_data()
    {
        QTest::addColumn<QString>("file");     // of the second record
        QTest::addColumn<bool>("subfolder");   // made in the output beforehand
        QTest::addColumn<int>("failAt");       // the isolation that throws, or -1
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("written");
        // The run makes the output folder but no folders inside it, so the second recording can't
        // be written, and the first one stays.
        QTest::newRow("a subfolder the output lacks") << "rec/b.f32" << false << -1 << "failed: .+rec/b\\.f32.*"
                                                      << QStringList{"a.f32"};
        QTest::newRow("a subfolder the output has") << "rec/b.f32" << true << -1 << "3 inputs, .+"
                                                    << QStringList{"a.f32", "c.f32", "inputs.json", "rec", "rec/b.f32"};
        // The number counts from 0: a.f32 is isolated and b.f32 throws.
        QTest::newRow("an isolation fails") << "b.f32" << false << 1 << "failed: the isolator broke"
                                            << QStringList{"a.f32"};
        // Not even a.f32 is written, though it stands first in the list: the paths are judged
        // before any recording is isolated.
        QTest::newRow("a path that climbs out") << "../b.f32" << false << -1 << "failed: bad path \\.\\./b\\.f32"
                                                << QStringList();
    }

    // What is written stays, and "inputs.json" only comes with the last recording.
    void isolationFailures()
    {
        QFETCH(QString, file);
        QFETCH(bool, subfolder);
        QFETCH(int, failAt);
        QFETCH(QString, last);
        QFETCH(QStringList, written);
        QTemporaryDir folder;
        const QString dir = folder.filePath("set");
        // One level down, so that ../b.f32 would land in out, still inside the temporary folder,
        // where the last check looks for it.
        const QString out = folder.filePath("out/deep");
        const QList<FarBench::Input> inputs{{"far", "a", "a.f32", ""}, {"far", "b", file, ""}, {"far", "c", "c.f32", ""}};
        // A recording is put at the climbing path too, so that the run refuses the path and not a
        // missing file.
        for (const FarBench::Input& input : inputs)
            putFile(QDir(dir).filePath(input.file), floatBytes(std::vector<float>(100, 0.2f)));
        putFile(QDir(dir).filePath(FarBench::inputsFile), inputsJson(inputs));
        if (subfolder)
            QDir().mkpath(QDir(out).filePath("rec"));

        FakeIsolator isolator;
        if (failAt >= 0)
            isolator.failAt = failAt;
        const CheckRun run = isolateRun(dir, out, isolator.seams());
        QString why;
        QVERIFY2(linesMatch({run.lines.last()}, {last}, &why), qPrintable(why));
        // Success and the presence of the list have to go together, so a folder with a list is a
        // finished set.
        QCOMPARE(run.result, written.contains("inputs.json"));
        QStringList found;
        // A folder that doesn't exist gives no entries, just as an empty one does.
        QDirIterator it(out, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(out).relativeFilePath(it.next()));
        // The iterator promises no order, while the expected lists are sorted.
        found.sort();
        QCOMPARE(found, written);
        QVERIFY(!QFileInfo::exists(folder.filePath("out/b.f32")));
    }

    // "--mix" with a word isolates at 100, through the entry's reading.
    void isolationOptions()
    {
        QTemporaryDir folder;
        const QString dir = folder.filePath("set");
        // An empty list is enough here, as the isolator is made even when there is nothing to
        // isolate, and its making tells the mix.
        putFile(QDir(dir).filePath(FarBench::inputsFile), "[]");
        const CommandLineModes::Scan scan =
            CommandLineModes::scan({"pemzo", "--far-isolate", dir, folder.filePath("out"), "--mix", "word"});
        // Ends the test before operands are read from a request that isn't there.
        QVERIFY(scan.request);
        const QVariantMap& operands = scan.request->operands;
        FakeIsolator isolator;
        const CheckRun run = isolateRun(operands["dir"].toString(), operands["out"].toString(), isolator.seams(),
                                        operands["mix"].toFloat(), operands["highQuality"].toBool());
        QVERIFY(run.result);
        // The word isn't a number and becomes 100; without --hq the quality stays off.
        QCOMPARE(isolator.made, (QList<std::pair<float, bool>>{{100.0f, false}}));
    }

    // Linux has no voice isolation: the output folder is made and stays empty.
    void isolationProgram()
    {
        // No voice model is installed for this owner, as isolation doesn't come to the point of
        // needing one.
        OwnerHome owner(std::nullopt);
        const QString missing = lacking(owner);
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const BenchSet* bench = m_set.get();
        QTemporaryDir folder;
        const QString out = folder.filePath("isolated/set");
        const FolderSnapshot before(bench->path());
        // The program runs without the fake isolator, so the failure is the platform's own answer,
        // with --hq accepted on the way.
        const ProgramRun run = ProgramRun::of({"--far-isolate", bench->path(), out, "--hq"}, owner.environment());
        QCOMPARE(run.failure, QString());
        QCOMPARE(run.lines, QStringList{"failed: voice isolation is unavailable"});
        QCOMPARE(run.status, 1);
        QVERIFY(QFileInfo(out).isDir());
        // Hidden entries are listed too, so a leftover whose name begins with a dot would show.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(before.changesIn(FolderSnapshot(bench->path())), QStringList());
    }
};

// Makes a core application, with no need for a window system. The include that follows brings in
// the meta-object code of the class declared above.
QTEST_GUILESS_MAIN(TestFarBench)
#include "TestFarBench.moc"

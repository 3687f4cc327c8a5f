/*
 * Checks how the engine turns a vocabulary and a model's tokens file into work files, a recognizer
 * configuration and finished text. Some tests call the static file writers directly on a work
 * folder; others build a whole engine over the fake library, then read the recorded configuration
 * or script a result and compare what decode returns. The edition and bundle overrides are set for
 * the process, so they are put in place and cleared around each test. The last test lets the real
 * library read the files the engine wrote.
 */
#include "PemzoVoice/Engine/VoiceEngine.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Edition.h"

#include "Support/SherpaSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

// The whole text of "ort.cfg": it is compared as one string, so the order of the lines and the
// final line feed count.
const QString runtimeSettings = QStringLiteral("SessionConfig.session.intra_op.allow_spinning=0\n"
                                               "SessionConfig.session.inter_op.allow_spinning=0\n");

QList<VocabEntry> words(const QStringList& texts)
{
    QList<VocabEntry> entries;
    for (const QString& text : texts)
        entries.append(VocabEntry{text, {}, true});
    return entries;
}

// A file that can't be opened reads as "<missing>", so a failed comparison tells it apart from an
// empty file.
QString read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// Opening with WriteOnly truncates, so this replaces what the file held; the test of "ort.cfg"
// relies on that. A failed write ends the program, since results from half a fixture would mean
// nothing.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("can't write a fixture file");
}

// Given to each engine built here; a constant answer keeps the results the same whatever words a
// test uses.
bool neverCommon(const QString&)
{
    return false;
}

} // namespace

class TestVoiceEngine : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;

    const std::shared_ptr<const Sherpa>& fake() const { return m_libraries.fake; }
    const FakeSherpaControl& control() const { return *m_libraries.control; }
    QTemporaryDir m_dir;
    // One counter serves both model and work folders, so the numbers have gaps but no path comes
    // up twice, and a test can't find files left by another.
    int m_folders = 0;

    // A fresh folder holding a model's tokens file (the other files are only
    // named; the fake library opens nothing).
    QString modelWithTokens(const QByteArray& tokens)
    {
        const QString folder = m_dir.filePath(QStringLiteral("model%1").arg(++m_folders));
        QDir().mkpath(folder);
        write(folder + QStringLiteral("/tokens.txt"), tokens);
        return folder;
    }

    // Only names the folder. Neither it nor its parent exists yet, so an engine built on it has to
    // make both; tests that call the static writers make it themselves first.
    QString freshWork()
    {
        return m_dir.filePath(QStringLiteral("work%1/nested").arg(++m_folders));
    }

    // Builds an engine on a new model folder with the smallest useful tokens file. The 4 comes
    // back as "max_active_paths" in recognizerConfig, and an empty scale leaves the choice to the
    // engine.
    std::unique_ptr<VoiceEngine> engine(const QList<VocabEntry>& vocab, const QString& work, bool hotwords = true,
                                        bool personal = false, std::optional<float> scale = std::nullopt)
    {
        return std::make_unique<VoiceEngine>(modelWithTokens("<unk> 0\n\u2581a 1\n<blk> 2\n"), vocab, personal, 1,
                                             work, fake(), neverCommon, hotwords, 4, scale);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    void init()
    {
        control().reset();
        // A known edition for each test, because the edition takes part in choosing the hotword
        // scale.
        Edition::setCurrentForTesting(Edition::personal());
    }

    void cleanup()
    {
        // Qt Test calls this after each data row, also a failed one, so the public edition or
        // made-up digests of one row don't reach the next.
        Edition::setCurrentForTesting(std::nullopt);
        BundleInfo::setMainForTesting(std::nullopt);
    }

    void bpeVocab_data()
    {
        QTest::addColumn<QByteArray>("tokens");
        QTest::addColumn<QString>("expected");
        // The blank, the unknown token, a word piece and a line without a space.
        QTest::newRow("the model's token fixture")
            << QByteArray("<blk> 0\n<unk> 1\n\xe2\x96\x81the 2\nnospace\n") << QString::fromUtf8("<unk>\t0\n\u2581the\t-2\n");
        // The token may hold spaces itself, so the id is what follows the last one: "a b" and 7.
        QTest::newRow("the last space splits") << QByteArray("a b 7\n") << QStringLiteral("a b\t-7\n");
        // " 5" has no token, "x " no id and "1a" isn't a number, so only "z 3" is left.
        QTest::newRow("empty token, empty id, not a number, blank lines")
            << QByteArray(" 5\nx \ny 1a\n\n\nz 3\n") << QStringLiteral("z\t-3\n");
        // With no entries the file holds a single line feed instead of being empty.
        QTest::newRow("nothing usable") << QByteArray("<blk> 4\n") << QStringLiteral("\n");
    }

    void bpeVocab()
    {
        QFETCH(QByteArray, tokens);
        QFETCH(QString, expected);
        const QString work = freshWork();
        // The static writer is called without the engine's constructor, so the test makes the work
        // folder.
        QDir().mkpath(work);
        const auto [hotwords, bpe] = VoiceEngine::hotwordFiles(modelWithTokens(tokens), words({"data"}), 1.0f, work);
        QCOMPARE(bpe, work + QStringLiteral("/bpe.vocab"));
        QCOMPARE(hotwords, work + QStringLiteral("/hotwords.txt"));
        QCOMPARE(read(bpe), expected);
        // The mask leaves just the group's and others' read bits, and neither may be set.
        QCOMPARE(QFileInfo(bpe).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void hotwordLines_data()
    {
        // A weight follows from the number of letters and is multiplied by the scale. The rows
        // give 0.5 for 4 letters, 1.0 for 5 or 6 and 1.5 for "astronomy" with 9, so "tensor" at
        // scale 0.5 gets 1.0 * 0.5 = 0.5.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QString>("expected");
        const QStringList four{"tensor", "astronomy", "ice cream", "data"};
        QTest::newRow("four words at 1.0") << four << 1.0f
                                           << "tensor :1.0\nastronomy :1.5\nice cream :1.5\ndata :0.5\n";
        QTest::newRow("four words at 0.5") << four << 0.5f
                                           << "tensor :0.5\nastronomy :0.75\nice cream :0.75\ndata :0.25\n";
        // The curly apostrophe becomes a straight one before duplicates are dropped, so two
        // spellings leave one line. Its 4 letters weigh 0.5.
        QTest::newRow("the apostrophe twins make one line")
            << QStringList{QString::fromUtf8("don\u2019t"), "don't"} << 1.0f << "don't :0.5\n";
        QTest::newRow("five letters weigh 1.0") << QStringList{"Paris"} << 1.0f << "Paris :1.0\n";
        // Seven characters but only three letters, R, D and X, so the weight is 0.5.
        QTest::newRow("letters, not marks or digits, count") << QStringList{"R2-D2-X"} << 1.0f << "R2-D2-X :0.5\n";
        QTest::newRow("case is kept, so both stay") << QStringList{"NASA", "nasa"} << 1.0f << "NASA :0.5\nnasa :0.5\n";
        // The product is a float: 1.5 * 0.3f is the neighbour of 0.45f and needs "0.45000002" to
        // read back as the same value, while 0.5 * 0.3f is just "0.15".
        QTest::newRow("the shortest float text") << QStringList{"astronomy", "data"} << 0.3f
                                                 << "astronomy :0.45000002\ndata :0.15\n";
        // From the phone: no phrase may add lines to the file.
        QTest::newRow("a line feed becomes a space") << QStringList{"ice\ncream"} << 1.0f << "ice cream :1.5\n";
        // Trimming comes before the search for duplicates, or "data" would be written twice.
        QTest::newRow("control characters at the ends are trimmed")
            << QStringList{"\tdata\r\n", "data"} << 1.0f << "data :0.5\n";
        QTest::newRow("a phrase of nothing is skipped") << QStringList{"\n", " ", "data"} << 1.0f << "data :0.5\n";
    }

    void hotwordLines()
    {
        QFETCH(QStringList, texts);
        QFETCH(float, scale);
        QFETCH(QString, expected);
        const QString work = freshWork();
        QDir().mkpath(work);
        // This test ignores the vocabulary file, so a tokens file with only the unknown token will
        // do.
        const auto [hotwords, bpe] = VoiceEngine::hotwordFiles(modelWithTokens("<unk> 0\n"), words(texts), scale, work);
        QCOMPARE(read(hotwords), expected);
    }

    void scale_data()
    {
        // A given scale comes first. Without one, an own trained model or a public build with its
        // model's digests gets 0.5, the others 1.0. "astronomy" weighs 1.5, so the lines show 0.75
        // or 1.5, and 3.0 for the given 2.0.
        QTest::addColumn<bool>("personal");
        QTest::addColumn<QString>("build"); // "personal", or "public" with or without its model's digests
        QTest::addColumn<std::optional<float>>("given");
        QTest::addColumn<QString>("line");
        // A typed empty value, because a data row must match the column's type exactly and a bare
        // std::nullopt has a type of its own.
        const std::optional<float> automatic;
        QTest::newRow("stock model, personal edition") << false << "personal" << automatic << "astronomy :1.5\n";
        QTest::newRow("own trained model") << true << "personal" << automatic << "astronomy :0.75\n";
        QTest::newRow("public edition, fine-tuned model") << false << "public, digests" << automatic
                                                          << "astronomy :0.75\n";
        QTest::newRow("public edition, published model") << false << "public" << automatic << "astronomy :1.5\n";
        QTest::newRow("a given scale wins") << true << "public, digests" << std::optional<float>{2.0f}
                                            << "astronomy :3.0\n";
    }

    void scale()
    {
        QFETCH(bool, personal);
        QFETCH(QString, build);
        QFETCH(std::optional<float>, given);
        QFETCH(QString, line);
        // The two conditions are independent: "public, digests" meets both. The overrides must be
        // in place before the engine is built, since the constructor already writes the scaled
        // weights.
        if (build.startsWith(u"public"))
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        if (build.endsWith(u"digests"))
            BundleInfo::setMainForTesting(BundleInfo(QJsonObject{{"PemzoSpeechEncoderSHA256", QString(64, u'a')},
                                                                 {"PemzoSpeechJoinerSHA256", QString(64, u'b')}}));
        const QString work = freshWork();
        const auto built = engine(words({"astronomy"}), work, true, personal, given);
        QCOMPARE(read(work + QStringLiteral("/hotwords.txt")), line);
        QCOMPARE(built->personal(), personal);
    }

    // What the recognizer is given, with and without hotwords and words.
    void recognizerConfig_data()
    {
        QTest::addColumn<bool>("hotwords");
        QTest::addColumn<QStringList>("vocabulary");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("fixer");
        // Beam search needs both the hotwords switch and at least one word; without either the
        // search is greedy. The fixer depends on the words alone.
        QTest::newRow("hotwords and words") << true << QStringList{"Vantorix"} << "modified_beam_search" << true;
        QTest::newRow("words without hotwords") << false << QStringList{"Vantorix"} << "greedy_search" << true;
        QTest::newRow("no words") << true << QStringList{} << "greedy_search" << false;
    }

    void recognizerConfig()
    {
        QFETCH(bool, hotwords);
        QFETCH(QStringList, vocabulary);
        QFETCH(QString, method);
        QFETCH(bool, fixer);
        const QString work = freshWork();
        const auto built = engine(words(vocabulary), work, hotwords);
        // The hotword settings and both files go together with beam search. In a greedy row the
        // settings are empty strings and the files must not exist.
        const bool biased = method == QLatin1String("modified_beam_search");
        const QMap<QString, QString> got = control().record("recognizer");
        QCOMPARE(got.value("decoding_method"), u'"' + method + u'"');
        QCOMPARE(got.value("modeling_unit"), biased ? QStringLiteral("\"bpe\"") : QStringLiteral("\"\""));
        QCOMPARE(got.value("hotwords_file"), biased ? u'"' + work + QStringLiteral("/hotwords.txt\"") : QStringLiteral("\"\""));
        QCOMPARE(got.value("bpe_vocab"), biased ? u'"' + work + QStringLiteral("/bpe.vocab\"") : QStringLiteral("\"\""));
        // The path of "ort.cfg" travels inside the provider text, after "cpu:", so that file is
        // needed in the greedy rows too.
        QCOMPARE(got.value("provider"), QStringLiteral("\"cpu:") + work + QStringLiteral("/ort.cfg\""));
        QCOMPARE(got.value("max_active_paths"), QStringLiteral("4"));
        QCOMPARE(got.value("hotwords_score"), QStringLiteral("1.5"));
        QCOMPARE(QFileInfo::exists(work + QStringLiteral("/hotwords.txt")), biased);
        QCOMPARE(QFileInfo::exists(work + QStringLiteral("/bpe.vocab")), biased);
        QCOMPARE(read(work + QStringLiteral("/ort.cfg")), runtimeSettings);
        QCOMPARE(built->fixer() != nullptr, fixer);
        QVERIFY(built->loadSeconds() > 0);
    }

    // A load normally writes only the hotword files: "ort.cfg" stays as it is
    // when it already holds the settings, and is put right when it doesn't.
    void runtimeConfigIsWrittenOnlyWhenItDiffers()
    {
        const QString work = freshWork();
        QDir().mkpath(work);
        const QString path = VoiceEngine::runtimeConfig(work);
        QCOMPARE(path, work + QStringLiteral("/ort.cfg"));
        QFile file(path);
        // ReadWrite keeps the content, where WriteOnly would empty the file and the engine would
        // be right to write it again. The file must be open to have its time set.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // An hour back, so that a rewrite can't end up with the same time by chance.
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();

        const auto second = engine(words({"Vantorix"}), work);
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), old);

        // The same setting with another value: the content decides, not whether the file exists.
        write(path, "SessionConfig.session.intra_op.allow_spinning=1\n");
        VoiceEngine::runtimeConfig(work);
        QCOMPARE(read(path), runtimeSettings);
    }

    void shortPiecesNeverReachTheLibrary()
    {
        control().scriptResult(QStringLiteral("hello"), {}, nullptr);
        const auto built = engine({}, freshWork());
        // At 16000 samples a second the limit of 1600 is 0.1 s. One sample less gives empty text
        // without even a stream, though the scripted "hello" was ready to be returned.
        QCOMPARE(built->decode(std::vector<float>(1599, 0.2f), 0), QString());
        QCOMPARE(control().count("createStream"), 0);
        QCOMPARE(built->decode(std::vector<float>(1600, 0.2f), 0), QStringLiteral("hello"));
        QCOMPARE(control().count("acceptedSamples"), 1600);
    }

    void decodeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<double>("keepFrom");
        QTest::addColumn<QStringList>("vocabulary");
        QTest::addColumn<QString>("expected");
        const QStringList tokens{QString::fromUtf8("\u2581we"), QString::fromUtf8("\u2581go"), "ing",
                                 QString::fromUtf8("\u2581home")};
        // The trim stops at the first character that is neither a space nor a tab, so the line
        // feed survives and only what follows it goes.
        QTest::newRow("no context: spaces and tabs trimmed, line feeds kept")
            << " \t we go\n \t" << tokens << 0.0 << QStringList{} << "we go\n";
        // The tokens start at 2.30, 2.45, 2.55 and 2.70 s. The cut at 2.5 drops "we", but "go",
        // only 0.05 s before it, is kept, so "going" stays whole.
        QTest::newRow("context cut from the tokens")
            << " we going home" << tokens << 2.5 << QStringList{} << "going home";
        QTest::newRow("the fixer after the trim") << " vantorix said " << QStringList{} << 0.0
                                                  << QStringList{"Vantorix"} << "Vantorix said";
        // The text is empty here, so the result can only come from the tokens. "vantorix" at 2.45
        // s is again just before the cut and is kept, then gets the vocabulary's spelling.
        QTest::newRow("the fixer after the cut") << "" << QStringList{QString::fromUtf8("\u2581we"), QString::fromUtf8("\u2581vantorix")}
                                                 << 2.5 << QStringList{"Vantorix"} << "Vantorix";
    }

    void decodeText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QFETCH(double, keepFrom);
        QFETCH(QStringList, vocabulary);
        QFETCH(QString, expected);
        const std::vector<float> times{2.30f, 2.45f, 2.55f, 2.70f};
        // One time for each token, so no row may have more tokens than the four times above.
        std::vector<float> timestamps(times.begin(), times.begin() + tokens.size());
        control().scriptResult(text, tokens, &timestamps);
        // Hotwords are off, which shows that the fixer works without them.
        const auto built = engine(words(vocabulary), freshWork(), false);
        QCOMPARE(built->decode(std::vector<float>(16000, 0.1f), keepFrom), expected);
    }

    void fileErrorsEndConstruction()
    {
        // The work folder can't be made below a file.
        const QString file = m_dir.filePath("plain-file");
        write(file, "x");
        QVERIFY_THROWS_EXCEPTION(VoiceEngine::FileError, engine(words({"Vantorix"}), file + "/work"));
        // The model has no tokens file to make the vocabulary from.
        const QString empty = m_dir.filePath("no-tokens");
        QDir().mkpath(empty);
        // Words and hotwords are both given, because only together do they make the engine write
        // the vocabulary file from the tokens.
        QVERIFY_THROWS_EXCEPTION(VoiceEngine::FileError,
                                 VoiceEngine(empty, words({"Vantorix"}), false, 1, freshWork(), fake(), neverCommon,
                                             true, 4, std::nullopt));
        // Both failures come before the library is asked for a recognizer, so there is nothing to
        // destroy.
        QCOMPARE(control().count("createRecognizer"), 0);
    }

    // The real library reads the work files the engine writes.
    void generatedModelWithHotwords()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        // Unlike a missing library or voice, a missing model fails the test, because a fixture
        // should have made it.
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        const VoiceAssets::Speech speech = VoiceAssets::speak({"the cat sat on the mat"}, 0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        VoiceEngine engine(VoiceAssets::modelFolder(), words({"Vantorix", "ice cream", "data"}), false, 1, freshWork(),
                           real, neverCommon, true, 4, std::nullopt);
        const QString text = engine.decode(speech.samples, 0);
        QVERIFY(!text.isEmpty());
        // The words themselves aren't compared. A second decode with the same text shows that no
        // state is carried over from the first.
        QCOMPARE(engine.decode(speech.samples, 0), text);
        QCOMPARE(text, text.trimmed());
    }
};

// Runs on a QCoreApplication, so no display is needed. The include below is there because a
// Q_OBJECT class in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(TestVoiceEngine)
#include "TestVoiceEngine.moc"

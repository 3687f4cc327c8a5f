#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include "Support/SherpaSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

OfflineRecognizer::Config configIn(const QString& folder)
{
    const QDir dir(folder);
    return OfflineRecognizer::Config(dir.filePath("encoder.int8.onnx"), dir.filePath("decoder.int8.onnx"),
                                     dir.filePath("joiner.int8.onnx"), dir.filePath("tokens.txt"));
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

} // namespace

class TestOfflineRecognizer : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;
    QTemporaryDir m_dir;
    QString m_realFailure;

    const std::shared_ptr<const Sherpa>& fake() const { return m_libraries.fake; }
    const FakeSherpaControl& control() const { return *m_libraries.control; }
    std::shared_ptr<const Sherpa> real() { return m_libraries.real(&m_realFailure); }

    // Runs this program again to load the model folder; a model the library
    // can't read ends that process, not this one.
    QProcess::ExitStatus loadInChild(const QString& folder, int* exitCode, QByteArray* output)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PEMZO_RECOGNIZER_CHILD"), folder);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("loadChild")});
        if (!child.waitForFinished(60000))
            qFatal("the loading child hangs");
        *exitCode = child.exitCode();
        *output = child.readAll();
        return child.exitStatus();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    void init()
    {
        control().reset();
    }

    // The record the library gets, over a hotwords file and a BPE vocabulary.
    void record_data()
    {
        QTest::addColumn<std::optional<QString>>("hotwords");
        QTest::addColumn<std::optional<QString>>("bpe");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("unit");
        QTest::newRow("neither") << std::optional<QString>{} << std::optional<QString>{}
                                 << "greedy_search" << "";
        QTest::newRow("hotwords without vocabulary") << std::optional<QString>{"/w/hot.txt"} << std::optional<QString>{}
                                                     << "modified_beam_search" << "bpe";
        QTest::newRow("both") << std::optional<QString>{"/w/hot.txt"} << std::optional<QString>{"/w/bpe.vocab"}
                              << "modified_beam_search" << "bpe";
        QTest::newRow("vocabulary alone stays greedy") << std::optional<QString>{} << std::optional<QString>{"/w/bpe.vocab"}
                                                       << "greedy_search" << "";
    }

    void record()
    {
        QFETCH(std::optional<QString>, hotwords);
        QFETCH(std::optional<QString>, bpe);
        QFETCH(QString, method);
        QFETCH(QString, unit);
        OfflineRecognizer::Config config = configIn(QStringLiteral("/m"));
        config.threads = 3;
        config.provider = QStringLiteral("cpu:/w/ort.cfg");
        config.hotwordsFile = hotwords;
        config.bpeVocab = bpe;
        config.maxActivePaths = 7;
        OfflineRecognizer recognizer(config, fake());

        const QMap<QString, QString> got = control().record(QStringLiteral("recognizer"));
        QCOMPARE(got.value("decoding_method"), quoted(method));
        QCOMPARE(got.value("modeling_unit"), quoted(unit));
        QCOMPARE(got.value("hotwords_file"), quoted(hotwords.value_or(QString())));
        QCOMPARE(got.value("bpe_vocab"), quoted(bpe.value_or(QString())));
        QCOMPARE(got.value("max_active_paths"), QStringLiteral("7"));
        QCOMPARE(got.value("hotwords_score"), QStringLiteral("1.5"));
        QCOMPARE(got.value("provider"), quoted("cpu:/w/ort.cfg"));
        QCOMPARE(got.value("num_threads"), QStringLiteral("3"));
        QCOMPARE(got.value("model_type"), quoted("nemo_transducer"));
        QCOMPARE(got.value("encoder"), quoted("/m/encoder.int8.onnx"));
        QCOMPARE(got.value("decoder"), quoted("/m/decoder.int8.onnx"));
        QCOMPARE(got.value("joiner"), quoted("/m/joiner.int8.onnx"));
        QCOMPARE(got.value("tokens"), quoted("/m/tokens.txt"));
        QCOMPARE(got.value("sample_rate"), QStringLiteral("16000"));
        QCOMPARE(got.value("feature_dim"), QStringLiteral("80"));
        // Everything else stays zero.
        QCOMPARE(got.value("debug"), QStringLiteral("0"));
        QCOMPARE(got.value("lm_model"), QStringLiteral("null"));
        QCOMPARE(got.value("rule_fsts"), QStringLiteral("null"));
        QCOMPARE(got.value("blank_penalty"), QStringLiteral("0"));
    }

    void refusedModelCouldNotLoad()
    {
        control().refuse(true);
        try {
            OfflineRecognizer recognizer(configIn(QStringLiteral("/m")), fake());
            QFAIL("a refused model built a recognizer");
        } catch (const OfflineRecognizer::Failure& failure) {
            QCOMPARE(failure.description(), QStringLiteral("The voice model couldn't be loaded."));
        }
        QCOMPARE(control().count("destroyRecognizer"), 0);
    }

    void decodeReadsTheResult_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<Recognition>("expected");
        const QStringList tokens{QString::fromUtf8("\u2581we"), QString::fromUtf8("\u2581go")};
        QTest::newRow("text, tokens and times") << 0 << true << Recognition{" we go", tokens, {0.25f, 0.5f}};
        QTest::newRow("no times") << 0 << false << Recognition{" we go", tokens, {}};
        QTest::newRow("null text") << int(FakeSherpaControl::nullText) << true << Recognition{"", tokens, {0.25f, 0.5f}};
        QTest::newRow("null result") << int(FakeSherpaControl::nullResult) << true << Recognition{};
        QTest::newRow("null stream") << int(FakeSherpaControl::nullStream) << true << Recognition{};
    }

    void decodeReadsTheResult()
    {
        QFETCH(int, flags);
        QFETCH(bool, timed);
        QFETCH(Recognition, expected);
        const std::vector<float> times{0.25f, 0.5f};
        control().scriptResult(QStringLiteral(" we go"), {QString::fromUtf8("\u2581we"), QString::fromUtf8("\u2581go")},
                                timed ? &times : nullptr, flags);
        {
            OfflineRecognizer recognizer(configIn(QStringLiteral("/m")), fake());
            const std::vector<float> samples(3200, 0.1f);
            QCOMPARE(recognizer.decode(samples), expected);
        }
        const bool streamed = !(flags & FakeSherpaControl::nullStream);
        QCOMPARE(control().count("acceptedSamples"), streamed ? 3200 : 0);
        QCOMPARE(control().count("destroyStream"), streamed ? 1 : 0);
        QCOMPARE(control().count("destroyResult"), control().count("getResult") - ((flags & FakeSherpaControl::nullResult) ? 1 : 0));
        QCOMPARE(control().count("destroyRecognizer"), 1);
    }

    // The real library on the generated model: greedy, and with hotwords
    // (modified beam search), each decoding the same speech the same way twice.
    void generatedModelDecodesSpeech_data()
    {
        QTest::addColumn<bool>("hotwords");
        QTest::newRow("greedy") << false;
        QTest::newRow("hotwords") << true;
    }

    void generatedModelDecodesSpeech()
    {
        QFETCH(bool, hotwords);
        if (!real())
            QSKIP(qPrintable(m_realFailure));
        const QString model = VoiceAssets::modelFolder();
        QVERIFY2(QFile::exists(model + "/tokens.txt"), "the voice model fixture didn't run");
        const VoiceAssets::Speech speech = VoiceAssets::speak({"we go home and the cat sat on the mat"}, 0, 1.0, 1.0);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));

        OfflineRecognizer::Config config = configIn(model);
        config.threads = 1;
        if (hotwords) {
            QFile hot(m_dir.filePath("hotwords.txt"));
            QFile bpe(m_dir.filePath("bpe.vocab"));
            QVERIFY(hot.open(QIODevice::WriteOnly) && bpe.open(QIODevice::WriteOnly));
            hot.write("Vantorix :1.5\nice cream :1.0\n");
            QFile tokens(model + "/tokens.txt");
            QVERIFY(tokens.open(QIODevice::ReadOnly));
            for (const QByteArray& line : tokens.readAll().split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 2 && parts[0] != "<blk>")
                    bpe.write(parts[0] + '\t' + (parts[0] == "<unk>" ? "0" : "-" + parts[1]) + '\n');
            }
            config.hotwordsFile = hot.fileName();
            config.bpeVocab = bpe.fileName();
        }
        OfflineRecognizer recognizer(config, real());
        const Recognition first = recognizer.decode(speech.samples);
        const Recognition second = recognizer.decode(speech.samples);
        QCOMPARE(second, first);
        QVERIFY2(first.tokens.size() >= 5, qPrintable(first.text));
        QCOMPARE(first.timestamps.size(), size_t(first.tokens.size()));
        QCOMPARE(first.tokens.join(QString()).replace(QChar(0x2581), u' ').trimmed(), first.text.trimmed());
        // Silence decodes to nothing, so the tokens sit inside the speech.
        const auto [start, end] = speech.phrases.first();
        for (float time : first.timestamps)
            QVERIFY2(time >= start - 0.1 && time <= end + 0.1, qPrintable(QString::number(time)));
        QCOMPARE(recognizer.decode(std::vector<float>(16000, 0.0f)), (Recognition{}));
    }

    void missingModelFileCouldNotLoad_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("encoder") << "encoder.int8.onnx";
        QTest::newRow("decoder") << "decoder.int8.onnx";
        QTest::newRow("joiner") << "joiner.int8.onnx";
        QTest::newRow("tokens") << "tokens.txt";
    }

    void missingModelFileCouldNotLoad()
    {
        QFETCH(QString, missing);
        if (!real())
            QSKIP(qPrintable(m_realFailure));
        const QString folder = m_dir.filePath("without-" + missing);
        QDir().mkpath(folder);
        for (const QString& file : QStringList{"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
            if (file != missing)
                QVERIFY(QFile::copy(VoiceAssets::modelFolder() + u'/' + file, folder + u'/' + file));
        }
        QVERIFY_THROWS_EXCEPTION(OfflineRecognizer::Failure, OfflineRecognizer(configIn(folder), real()));
    }

    // A model file the library can't parse throws inside it: the binding
    // turns that into couldNotLoad. A readable ONNX of another kind makes the
    // library end the process, so only folders whose files were verified may
    // be loaded in the program. Each runs in a child process.
    void unreadableModel_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<bool>("endsTheProcess");
        QTest::newRow("garbage encoder") << "garbage" << false;
        QTest::newRow("an ONNX of another kind") << "joiner.int8.onnx" << true;
    }

    void unreadableModel()
    {
        QFETCH(QString, encoder);
        QFETCH(bool, endsTheProcess);
        if (!real())
            QSKIP(qPrintable(m_realFailure));
        const QString folder = m_dir.filePath("broken-" + QString(QTest::currentDataTag()).replace(u' ', u'-'));
        QDir().mkpath(folder);
        for (const QString& file : QStringList{"decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
            QVERIFY(QFile::copy(VoiceAssets::modelFolder() + u'/' + file, folder + u'/' + file));
        QFile broken(folder + "/encoder.int8.onnx");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        if (encoder == QLatin1String("garbage")) {
            broken.write(QByteArray(4096, '\x5a'));
        } else {
            QFile other(VoiceAssets::modelFolder() + u'/' + encoder);
            QVERIFY(other.open(QIODevice::ReadOnly));
            broken.write(other.readAll());
        }
        broken.close();

        int exitCode = 0;
        QByteArray output;
        const QProcess::ExitStatus status = loadInChild(folder, &exitCode, &output);
        if (endsTheProcess) {
            QVERIFY2(!output.contains("CHILD "), output.constData());
            QVERIFY2(status == QProcess::CrashExit || exitCode != 0, output.constData());
        } else {
            QVERIFY2(output.contains("CHILD COULD NOT LOAD"), output.constData());
            QCOMPARE(exitCode, 0);
        }
    }

    void loadChild()
    {
        const QString folder = qEnvironmentVariable("PEMZO_RECOGNIZER_CHILD");
        if (folder.isEmpty())
            QSKIP("runs only as the child of unreadableModel");
        try {
            OfflineRecognizer recognizer(configIn(folder), Sherpa::load({VoiceAssets::sherpaFolder()}));
            std::printf("CHILD LOADED\n");
        } catch (const OfflineRecognizer::Failure&) {
            std::printf("CHILD COULD NOT LOAD\n");
        }
        std::fflush(stdout);
    }
};

QTEST_GUILESS_MAIN(TestOfflineRecognizer)
#include "TestOfflineRecognizer.moc"

/*
 * Checks the denoiser against a fake library that records the settings it's given, the chunks fed
 * to it and the objects destroyed. initTestCase opens the fake once for the class, and init resets
 * its control so that counts and chunk lists belong to one row. A test sets the fake's behaviour
 * through the control, builds and runs a denoiser, then reads back what was recorded. The model
 * paths are compared as text; the tests create no files for them.
 */
#include "PemzoVoice/Engine/SpeechDenoiser.h"

#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include "Support/SherpaSession.h"

#include <QTest>

#include <optional>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;

// m_libraries keeps the fake and its control for the whole class. fake() and control() reach into
// it, so they can be used only once initTestCase has opened it.
class TestSpeechDenoiser : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;

    const std::shared_ptr<const Sherpa>& fake() const { return m_libraries.fake; }
    const FakeSherpaControl& control() const { return *m_libraries.control; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    // Qt Test calls this before each test function and again before each data row, so a frame
    // shift or refusal set by one row doesn't reach the next.
    void init()
    {
        control().reset();
    }

    // The expected values are text as the fake records it: a string stands in quotes, while a bare
    // null is a pointer that wasn't set. Just one of the two model fields may be filled, and gtcrn
    // leaves the attenuation limit at 0.
    void recordCarriesTheModel_data()
    {
        QTest::addColumn<SpeechDenoiser::Model>("model");
        QTest::addColumn<QString>("gtcrn");
        QTest::addColumn<QString>("dpdfnet");
        QTest::addColumn<QString>("limit");
        QTest::newRow("gtcrn") << SpeechDenoiser::Model::gtcrnModel("/r/gtcrn.onnx") << "\"/r/gtcrn.onnx\""
                               << "null" << "0";
        QTest::newRow("dpdfnet at 12 dB") << SpeechDenoiser::Model::dpdfnetModel("/r/dpdfnet.onnx", 12) << "null"
                                          << "\"/r/dpdfnet.onnx\"" << "12";
        QTest::newRow("dpdfnet at 18 dB") << SpeechDenoiser::Model::dpdfnetModel("/r/dpdfnet.onnx", 18) << "null"
                                          << "\"/r/dpdfnet.onnx\"" << "18";
    }

    void recordCarriesTheModel()
    {
        QFETCH(SpeechDenoiser::Model, model);
        QFETCH(QString, gtcrn);
        QFETCH(QString, dpdfnet);
        QFETCH(QString, limit);
        {
            // The inner scope ends the denoiser's life before the checks, so its destruction can
            // be counted as exactly one below.
            SpeechDenoiser denoiser(model, fake(), 2);
        }
        const QMap<QString, QString> got = control().record("denoiser");
        QCOMPARE(got.value("gtcrn_model"), gtcrn);
        QCOMPARE(got.value("dpdfnet_model"), dpdfnet);
        QCOMPARE(got.value("attenuation_limit_db"), limit);
        QCOMPARE(got.value("num_threads"), QStringLiteral("2"));
        QCOMPARE(got.value("provider"), QStringLiteral("\"cpu\""));
        QCOMPARE(got.value("debug"), QStringLiteral("0"));
        QCOMPARE(control().count("destroyDenoiser"), 1);
    }

    // Chunks of four frame shifts, then a flush; what comes back is cut or
    // padded to the input's length.
    void runWalksTheInput_data()
    {
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("flushed");
        QTest::addColumn<QString>("chunks");
        // Four shifts of 256 make chunks of 1,024, and 2,500 is 1,024 + 1,024 + 452. The short
        // rest is sent as it is, not padded.
        QTest::newRow("2,500 at shift 256") << 256 << 2500 << 0 << "1024,1024,452,flush";
        // Here the flush hands back 300 samples, yet the output still has to be 2,500 long.
        QTest::newRow("surplus from the flush is dropped") << 256 << 2500 << 300 << "1024,1024,452,flush";
        // A full chunk would be 640 samples; the 100 go in as one short chunk.
        QTest::newRow("one short chunk") << 160 << 100 << 0 << "100,flush";
        // 1,024 is exactly two chunks of 512, so no empty third chunk may come before the flush.
        QTest::newRow("exact chunks") << 128 << 1024 << 0 << "512,512,flush";
    }

    void runWalksTheInput()
    {
        QFETCH(int, shift);
        QFETCH(int, length);
        QFETCH(int, flushed);
        QFETCH(QString, chunks);
        control().setFrameShift(shift);
        control().setFlushSamples(flushed);
        SpeechDenoiser denoiser(SpeechDenoiser::Model::gtcrnModel("/r/gtcrn.onnx"), fake(), 1);
        QCOMPARE(denoiser.frameShift(), shift);
        const std::vector<float> input(size_t(length), 0.5f);
        const std::vector<float> output = denoiser.run(input);
        QCOMPARE(control().denoiseChunks(), chunks);
        QCOMPARE(output.size(), input.size());
        // The fake halves what it cleans.
        QCOMPARE(output.front(), 0.25f);
        // A last sample of 0.25, half of 0.5, shows that the end holds cleaned sound; padding with
        // zeros would give 0 here.
        QCOMPARE(output.back(), 0.25f);
        // Each chunk and the flush give one result that must be released. The list
        // "1024,1024,452,flush" has three commas, so four are expected.
        QCOMPARE(control().count("destroyDenoised"), chunks.count(u',') + 1);
    }

    void runOnNothingGivesNothing()
    {
        SpeechDenoiser denoiser(SpeechDenoiser::Model::gtcrnModel("/r/gtcrn.onnx"), fake(), 1);
        QVERIFY(denoiser.run({}).empty());
        // Empty input stops before the library is fed, so not even a flush is recorded.
        QCOMPARE(control().denoiseChunks(), QString());
    }

    void refusedModelCouldNotLoad()
    {
        control().refuse(true);
        // The constructor itself has to throw, with the recognizer's exception type, so a caller
        // never holds a denoiser that has no model.
        QVERIFY_THROWS_EXCEPTION(OfflineRecognizer::Failure,
                                 SpeechDenoiser(SpeechDenoiser::Model::gtcrnModel("/r/gtcrn.onnx"), fake(), 1));
    }

    // A library without the denoiser still loads; only the denoiser fails.
    void libraryWithoutTheDenoiser()
    {
        // Loaded straight from its own folder, apart from the binding in m_libraries that the
        // other tests share.
        const auto sherpa = Sherpa::load({FakeSherpaControl::folder(QStringLiteral("noDenoiser"))});
        try {
            SpeechDenoiser denoiser(SpeechDenoiser::Model::gtcrnModel("/r/gtcrn.onnx"), sherpa, 1);
            QFAIL("a denoiser without the library's functions");
        } catch (const Sherpa::LoadError& error) {
            // A LoadError, not the Failure of a refused model: the message names the missing
            // function, so the two causes can be told apart.
            QCOMPARE(error, Sherpa::LoadError::missing("SherpaOnnxCreateOnlineSpeechDenoiser"));
            QCOMPARE(error.description(),
                     QStringLiteral("The speech engine is incomplete (SherpaOnnxCreateOnlineSpeechDenoiser)."));
        }
    }
};

QTEST_GUILESS_MAIN(TestSpeechDenoiser)
#include "TestSpeechDenoiser.moc"

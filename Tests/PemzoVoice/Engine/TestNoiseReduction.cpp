#include "PemzoVoice/Engine/NoiseReduction.h"

#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include "Support/SherpaSession.h"

#include <QTest>

using namespace pemzo;

class TestNoiseReduction : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    void init()
    {
        m_libraries.control->reset();
    }

    void detectorRecord()
    {
        const std::shared_ptr<VoiceActivityDetector> vad =
            NoiseReduction::vad(QStringLiteral("/r/silero_vad.onnx"), m_libraries.fake);
        QVERIFY(vad);
        const QMap<QString, QString> got = m_libraries.control->record("vad");
        QCOMPARE(got.value("model"), QStringLiteral("\"/r/silero_vad.onnx\""));
        QCOMPARE(got.value("threshold"), QStringLiteral("0.3"));
        QCOMPARE(got.value("min_silence_duration"), QStringLiteral("0.45"));
        QCOMPARE(got.value("min_speech_duration"), QStringLiteral("0.2"));
        QCOMPARE(got.value("window_size"), QStringLiteral("512"));
        QCOMPARE(got.value("max_speech_duration"), QStringLiteral("12"));
        QCOMPARE(got.value("sample_rate"), QStringLiteral("16000"));
        QCOMPARE(got.value("num_threads"), QStringLiteral("1"));
        QCOMPARE(got.value("provider"), QStringLiteral("\"cpu\""));
        QCOMPARE(got.value("debug"), QStringLiteral("0"));
        QCOMPARE(got.value("ten_vad_model"), QStringLiteral("null"));
        QCOMPARE(got.value("buffer_seconds"), QStringLiteral("120"));
    }

    void refusedDetectorCouldNotLoad()
    {
        m_libraries.control->refuse(true);
        QVERIFY_THROWS_EXCEPTION(OfflineRecognizer::Failure,
                                 NoiseReduction::vad(QStringLiteral("/r/silero_vad.onnx"), m_libraries.fake));
    }
};

QTEST_GUILESS_MAIN(TestNoiseReduction)
#include "TestNoiseReduction.moc"

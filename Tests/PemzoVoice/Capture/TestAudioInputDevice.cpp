/*
 * Checks how the default microphone is read into a device value and how that value is put into one
 * line of text. Two tests feed a MemoryAudioInput by hand, so format and description are fixed and
 * need no hardware. The third reads through a running sound server and checks just what holds for
 * whatever source that server offers.
 */
#include "PemzoVoice/Capture/AudioInputDevice.h"

#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "Support/SoundServer.h"

#include <QTest>

using namespace pemzo;

class TestAudioInputDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void summary_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("summary");
        QTest::newRow("odd rate, stereo") << "USB Mic" << 44100.0 << 2 << QStringLiteral("USB Mic · 44.1 kHz · 2 channels");
        QTest::newRow("whole rate, mono") << "Headset" << 48000.0 << 1 << QStringLiteral("Headset · 48 kHz · mono");
        QTest::newRow("no description") << "" << 16000.0 << 1 << QStringLiteral("Microphone · 16 kHz · mono");
        // 11025 Hz is 11.025 kHz, which isn't whole, so it keeps one decimal even though that
        // decimal is 0; 48000 above prints as a bare 48.
        QTest::newRow("fractional kHz") << "Line In" << 11025.0 << 6 << QStringLiteral("Line In · 11.0 kHz · 6 channels");
    }

    void summary()
    {
        QFETCH(QString, description);
        QFETCH(double, rate);
        QFETCH(int, channels);
        QFETCH(QString, summary);
        MemoryAudioInput input;
        input.setSource({}, AudioFormat{rate, channels});
        input.setDescription({}, description);
        const std::optional<AudioInputDevice> device = AudioInputDevice::current(input);
        QVERIFY(device);
        QCOMPARE(device->summary(), summary);
    }

    void readsTheDefaultSource()
    {
        MemoryAudioInput input;
        input.setSource({}, AudioFormat{44100, 2});
        input.setDescription({}, QStringLiteral("USB Mic"));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(AudioInputDevice::current(input), (AudioInputDevice{QStringLiteral("USB Mic"), 44100, 2}));
        // A default format means no device, even though the description set above is still there.
        input.setSource({}, AudioFormat{});
        QVERIFY(!AudioInputDevice::current(input));
    }

    // The sound server's default source, as the program reads it.
    void readsTheSoundServer()
    {
        QString reason;
        const auto server = pemzo::test::SoundServer::start(&reason);
        if (!server)
            QSKIP(qPrintable(reason));
        // Must come before current(), which takes no input here and so reads whatever server the
        // process is pointed at.
        server->useInThisProcess();
        const std::optional<AudioInputDevice> device = AudioInputDevice::current();
        QVERIFY(device);
        QVERIFY(!device->name.isEmpty());
        QVERIFY(device->sampleRate > 0);
        QVERIFY(device->channels >= 1);
    }
};

QTEST_GUILESS_MAIN(TestAudioInputDevice)
#include "TestAudioInputDevice.moc"

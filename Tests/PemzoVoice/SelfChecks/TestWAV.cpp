/*
 * Checks the recording reader at two levels: parsing bytes already in memory, and opening a path.
 * The parsing rows build small files chunk by chunk, and each gives either the samples or the
 * exact refusal. The path rows use real files, a pipe, a folder and a device, with refusals
 * arriving as a different exception type that also names the path.
 */
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include "PemzoSyncCore/FileError.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test::WavFiles;

class TestWAV : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each file is read whole; a row gives the samples, or the message it is refused with.
    void samples_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<QString>("refused");

        const QByteArray mono16 = fmt(1, 1, 16000, 16);
        const QByteArray twoSamples = chunk("data", pcm16({1000, -1000}));
        // A 16-bit value is divided by 32768, so 1000 becomes about 0.0305.
        const QList<float> twoRead{1000 / 32768.0f, -1000 / 32768.0f};

        // One byte short of the 12 that the RIFF size and WAVE tag need.
        QTest::newRow("11 bytes") << QByteArray(11, 'R') << QList<float>{} << WAV::notWav;
        QTest::newRow("big-endian RIFX") << riff(mono16 + twoSamples, "RIFX") << QList<float>{} << WAV::notWav;
        QTest::newRow("RF64") << riff(mono16 + twoSamples, "RF64") << QList<float>{} << WAV::notWav;
        QTest::newRow("16 kHz stereo") << riff(fmt(1, 2, 16000, 16) + twoSamples) << QList<float>{}
                                       << QStringLiteral("needs 16 kHz mono, got 16000 Hz \u00d7 2");
        QTest::newRow("44.1 kHz mono") << riff(fmt(1, 1, 44100, 16) + twoSamples) << QList<float>{}
                                       << QStringLiteral("needs 16 kHz mono, got 44100 Hz \u00d7 1");
        QTest::newRow("24-bit") << riff(fmt(1, 1, 16000, 24) + chunk("data", QByteArray(6, '\1'))) << QList<float>{}
                                << WAV::needsSampleFormat;
        // The body is the 16 common bytes, a two-byte length of 22 and 22 more bytes. It is
        // refused although the rate, channels and bits would all be fine.
        QTest::newRow("extensible")
            << riff(chunk("fmt ", fmtBody(0xFFFE, 1, 16000, 16) + le16(22) + QByteArray(22, '\0')) + twoSamples)
            << QList<float>{} << WAV::needsSampleFormat;
        QTest::newRow("64-bit float") << riff(fmt(3, 1, 16000, 64) + chunk("data", QByteArray(16, '\0')))
                                      << QList<float>{} << WAV::needsSampleFormat;
        // Three bytes of content take four in the file. A reader that skipped only three would
        // look for the next chunk header one byte too early and miss the samples.
        QTest::newRow("odd LIST chunk and its pad byte")
            << riff(mono16 + chunk("LIST", "abc") + twoSamples) << twoRead << QString();
        // The chunk claims 100,000 bytes but holds 4, so the samples run to the end of the file
        // instead of the declared size.
        QTest::newRow("data declared larger than the file")
            << riff(mono16 + chunk("data", pcm16({1000, -1000}), 100'000)) << twoRead << QString();
        // The format is judged when the data chunk is reached. Nothing has set it by then, so the
        // message shows zeros, and the fmt that follows comes too late.
        QTest::newRow("data before fmt") << riff(twoSamples + mono16) << QList<float>{}
                                         << QStringLiteral("needs 16 kHz mono, got 0 Hz \u00d7 0");
        QTest::newRow("fmt only") << riff(mono16) << QList<float>{} << WAV::noAudio;
        QTest::newRow("header only") << riff({}) << QList<float>{} << WAV::noAudio;
        QTest::newRow("chunk header cut off") << riff(mono16 + QByteArray("data", 4)) << QList<float>{}
                                              << WAV::noAudio;
        // The largest 32-bit size: added to a 32-bit position it would wrap round, so the step
        // past this chunk has to end the search instead.
        QTest::newRow("LIST declared past the end") << riff(mono16 + chunk("LIST", "ab", 0xFFFFFFFF))
                                                    << QList<float>{} << WAV::noAudio;
        // A data chunk with nothing in it reads as no samples, without an error. Only a file with
        // no data chunk at all is refused as having no audio.
        QTest::newRow("empty data") << riff(mono16 + chunk("data", {})) << QList<float>{} << QString();
        // The range isn't symmetric: -32768 gives exactly -1, while 32767 stays just under 1.
        QTest::newRow("16-bit extremes") << riff(mono16 + chunk("data", pcm16({-32768, 0, 32767})))
                                         << QList<float>{-1.0f, 0.0f, 32767 / 32768.0f} << QString();
        // Three bytes hold one whole sample, and the single byte left over is ignored.
        QTest::newRow("odd last byte dropped") << riff(mono16 + chunk("data", pcm16({1000}) + '\x7f'))
                                               << QList<float>{1000 / 32768.0f} << QString();
        const std::vector<float> floats{0.5f, -0.25f, 1.5f};
        // Fifteen bytes make three floats of four bytes with three left over. The 1.5 shows that
        // values beyond 1 aren't clamped, and the fact chunk is passed over.
        QTest::newRow("float taken as it is, trailing bytes dropped")
            << riff(fmt(3, 1, 16000, 32) + chunk("fact", le32(3)) + chunk("data", float32(floats) + "xyz"))
            << QList<float>{0.5f, -0.25f, 1.5f} << QString();
        // The first fmt alone would be refused as 44.1 kHz stereo, so the row passes only if the
        // second replaces it.
        QTest::newRow("a later fmt counts") << riff(fmt(1, 2, 44100, 16) + mono16 + twoSamples) << twoRead
                                            << QString();
        QTest::newRow("only the first data chunk")
            << riff(mono16 + twoSamples + chunk("data", pcm16({7}))) << twoRead << QString();
        // The chunk declares 16 bytes and the file stops after 9, so the fields can't all be read.
        QTest::newRow("file ends inside the fmt fields")
            << riff(QByteArray("fmt ", 4) + le32(16) + fmtBody(1, 1, 16000, 16).left(9)) << QList<float>{}
            << WAV::notWav;
    }

    void samples()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<float>, samples);
        QFETCH(QString, refused);
        // A copy that ends where the file does, so a read past it would show.
        const QByteArray exact(file.constData(), file.size());
        try {
            const std::vector<float> read = WAV::samples(exact);
            // Without this, a file that should be refused but was read could pass unnoticed, since
            // no exception would reach the checks below.
            QVERIFY2(refused.isEmpty(), "it was read");
            QCOMPARE(QList<float>(read.begin(), read.end()), samples);
        } catch (const WAV::Unsupported& error) {
            QCOMPARE(error.errorDescription.value_or(QString()), refused);
            // The message has to be the same through what(), for callers that catch only
            // std::exception.
            QCOMPARE(QString::fromUtf8(error.what()), refused);
        }
    }

    // Only a regular file within the bound is read: a pipe with no writer
    // doesn't hold the check up, a device isn't read without end.
    void readsOnlyARecordingFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refused");
        QTest::newRow("a recording") << "good.wav" << QString();
        QTest::newRow("a pipe nobody writes to") << "pipe.wav" << "isn't a regular file";
        QTest::newRow("/dev/zero") << "/dev/zero" << "isn't a regular file";
        QTest::newRow("a folder") << "folder.wav" << "is a folder";
        QTest::newRow("sparse, past the bound") << "huge.wav" << "is too large (more than 128 MB)";
        QTest::newRow("missing") << "missing.wav" << "doesn't exist";
    }

    void readsOnlyARecordingFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, refused);
        QTemporaryDir dir;
        {
            // The inner block closes both files before the read, so the buffered bytes of the good
            // recording are on disk by then.
            QFile good(dir.filePath("good.wav"));
            QVERIFY(good.open(QIODevice::WriteOnly));
            good.write(riff(fmt(1, 1, 16000, 16) + chunk("data", pcm16({1000, -1000}))));
            QFile huge(dir.filePath("huge.wav"));
            // One byte over the bound. Growing the file by resize sets its length without writing
            // out 128 MB.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(WAV::mostBytes + 1));
        }
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe.wav")).constData(), 0600) == 0);
        QVERIFY(QDir(dir.path()).mkdir("folder.wav"));
        if (!path.startsWith(u'/'))
            path = dir.filePath(path);
        try {
            const std::vector<float> read = WAV::read(path);
            QVERIFY2(refused.isEmpty(), "it was read");
            QCOMPARE(read.size(), size_t(2));
        } catch (const FileError& error) {
            // The error carries the full path it was asked for, not just the file's name.
            QCOMPARE(error.path, path);
            QCOMPARE(error.reason, refused);
        }
    }
};

QTEST_APPLESS_MAIN(TestWAV)
#include "TestWAV.moc"

/*
 * Checks that QrDecoder turns a picture into the list of its payloads, and that FrameSource::grey
 * turns video frames into grey pictures it can read. Most tests draw known text with codesPicture
 * and compare the decoded list with it, so a missing, extra or altered payload fails. A slot
 * ending in _data supplies rows, and Qt Test runs the slot of the same name once for each.
 */
#include "PemzoClipboardKit/Onboarding/QrDecoder.h"

#include "PemzoClipboardKit/Onboarding/FrameSource.h"
#include "QrFrames.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// Lets the pixel format travel through addColumn and QFETCH as test data.
Q_DECLARE_METATYPE(QVideoFrameFormat::PixelFormat)

class TestQrDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPairingCodeComesBackByteExact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a pairing code of real length") << realPairingCode();
        // Read as UTF-8, not as zbar's guess of a text encoding.
        QTest::newRow("text beyond ASCII") << QStringLiteral("pemzop1:Grüße, Zoë – 東京");
        // Fails if the decoder trims its payloads.
        QTest::newRow("spaces around the code") << QStringLiteral("  pemzop1:abc  ");
    }

    void aPairingCodeComesBackByteExact()
    {
        QFETCH(QString, text);
        QrDecoder decoder;
        QCOMPARE(decoder.decode(codesPicture({text})), QStringList{text});
    }

    // The order is zbar's own: the command-line zbarimg reads the same picture
    // the same way.
    void twoCodesComeInZbarsOrder()
    {
        const QString web = QStringLiteral("https://example.org/pemzo");
        const QString code = realPairingCode();
        const QImage picture = codesPicture({web, code}, {640, 360}, 300);
        QrDecoder decoder;
        const QStringList payloads = decoder.decode(picture);
        // The size is checked apart from the set below, which would hide a duplicate.
        QCOMPARE(payloads.size(), 2);
        // Compared without order, so the contents are verified even where zbarimg is missing and
        // the rest is skipped.
        QCOMPARE(QSet<QString>(payloads.cbegin(), payloads.cend()), (QSet<QString>{web, code}));

        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbarimg.isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("two.pgm"));
        // PGM stores grey pixels without loss, so zbarimg works on the same picture as the
        // decoder.
        QVERIFY(picture.convertToFormat(QImage::Format_Grayscale8).save(file, "PGM"));
        QProcess run;
        // --raw leaves out the symbology name before each payload. All symbologies are switched
        // off first and QR alone is switched on again, so the order of the two -S options matters.
        run.start(zbarimg, {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                            QStringLiteral("-Sqrcode.enable"), file});
        QVERIFY(run.waitForFinished(30000));
        // zbarimg ends each payload with a newline. Without SkipEmptyParts the last one would add
        // an empty third entry and the lists would differ.
        const QStringList lines =
            QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(payloads, lines);
    }

    void nothingReads_data()
    {
        QTest::addColumn<QImage>("picture");
        QImage blank(640, 480, QImage::Format_Grayscale8);
        // A new QImage has uninitialised pixels, so it must be filled to be a known picture.
        blank.fill(Qt::white);
        QTest::newRow("a blank picture") << blank;
        QImage black(640, 480, QImage::Format_Grayscale8);
        black.fill(Qt::black);
        QTest::newRow("a black picture") << black;
        QTest::newRow("no picture") << QImage();
    }

    void nothingReads()
    {
        QFETCH(QImage, picture);
        QrDecoder decoder;
        QCOMPARE(decoder.decode(picture), QStringList());
    }

    // Large frames are tried at half size first; a code too small for that
    // reads at full size.
    void codesOfAnySizeReadInLargeFrames_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("side");
        // Halved, a side of 400 keeps 200 pixels but a side of 170 only 85, so the small rows are
        // there for the full-size try.
        QTest::newRow("720p, a large code") << QSize(1280, 720) << 400;
        QTest::newRow("720p, a small code") << QSize(1280, 720) << 170;
        QTest::newRow("1080p, a small code") << QSize(1920, 1080) << 170;
    }

    void codesOfAnySizeReadInLargeFrames()
    {
        QFETCH(QSize, frame);
        QFETCH(int, side);
        const QString code = realPairingCode();
        QrDecoder decoder;
        QCOMPARE(decoder.decode(codesPicture({code}, frame, side)), QStringList{code});
    }

    // A grey picture whose rows are longer than its width still reads.
    void paddedRowsRead()
    {
        const QString code = realPairingCode();
        // QImage aligns rows to four bytes, so 641 grey pixels take 644 bytes. A reader that
        // assumed width bytes per row would slip three bytes further with each row. The check
        // below makes sure the padding is really there.
        const QImage wide = codesPicture({code}, {641, 480}).convertToFormat(QImage::Format_Grayscale8);
        QVERIFY(wide.bytesPerLine() != wide.width());
        QrDecoder decoder;
        QCOMPARE(decoder.decode(wide), QStringList{code});
    }

    void cameraFramesReadAlike_data()
    {
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
        // The formats keep brightness differently: Y8 has nothing else, NV12 puts it in a plane of
        // its own, YUYV interleaves it with colour, and BGRA has none, so it must be computed.
        QTest::newRow("Y8") << QVideoFrameFormat::Format_Y8;
        QTest::newRow("NV12") << QVideoFrameFormat::Format_NV12;
        QTest::newRow("YUYV") << QVideoFrameFormat::Format_YUYV;
        QTest::newRow("BGRA") << QVideoFrameFormat::Format_BGRA8888;
    }

    void cameraFramesReadAlike()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, format);
        const QString code = realPairingCode();
        const QImage picture = codesPicture({code});
        const QVideoFrame frame = frameOf(picture, format);
        QVERIFY(frame.isValid());
        const QImage grey = FrameSource::grey(frame);
        QCOMPARE(grey.format(), QImage::Format_Grayscale8);
        QCOMPARE(grey.size(), picture.size());
        // Black modules stay black and the white ground white.
        QCOMPARE(qGray(grey.pixel(0, 0)), 255);
        QrDecoder decoder;
        QCOMPARE(decoder.decode(grey), QStringList{code});
    }

    void anEmptyFrameIsNoPicture()
    {
        // A default-made frame is invalid. It becomes a null picture, which decodes to an empty
        // list, so the two calls can be chained without a check between them.
        QVERIFY(FrameSource::grey(QVideoFrame()).isNull());
        QrDecoder decoder;
        QCOMPARE(decoder.decode(FrameSource::grey(QVideoFrame())), QStringList());
    }
};

// QTEST_MAIN defines main, so this test class needs an executable of its own. The moc include has
// to follow because the Q_OBJECT class lives in a .cpp.
QTEST_MAIN(TestQrDecoder)
#include "TestQrDecoder.moc"

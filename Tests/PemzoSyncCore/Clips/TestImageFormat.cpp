/*
 * Checks that an image format is recognised from its first bytes and that the raw names, MIME
 * types and labels tied to a format stay as they are. A _data function fills a table, and the slot
 * of the same name then runs once per row. The byte arrays are written out by hand, so neither an
 * encoder nor an image file is needed.
 */
#include "PemzoSyncCore/Clips/ImageFormat.h"

#include <QtTest>

using namespace pemzo;

// Lets ImageFormat be a column type for QFETCH; it has to stand outside the namespaces and ahead
// of its first use.
Q_DECLARE_METATYPE(pemzo::ImageFormat)

namespace {

QByteArray ftyp(const char* brand)
{
    // The explicit lengths keep the NUL bytes, which would end a plain C string. The brand starts
    // at offset 8. The size field says 24 while the array holds 16 bytes, so a match cannot depend
    // on the whole box being present.
    return QByteArray("\0\0\0\x18", 4) + "ftyp" + brand + QByteArray(4, '\0');
}

} // namespace

class TestImageFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sniff_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ImageFormat>("format");

        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n") << ImageFormat(ImageFormat::png);
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0") << ImageFormat(ImageFormat::jpeg);
        QTest::newRow("gif87") << QByteArray("GIF87a") << ImageFormat(ImageFormat::gif);
        QTest::newRow("gif89") << QByteArray("GIF89a") << ImageFormat(ImageFormat::gif);
        QTest::newRow("tiff little endian") << QByteArray("II*\0", 4) << ImageFormat(ImageFormat::tiff);
        QTest::newRow("tiff big endian") << QByteArray("MM\0*", 4) << ImageFormat(ImageFormat::tiff);
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << ImageFormat(ImageFormat::webp);
        for (const char* brand : {"heic", "heix", "hevc", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
            QTest::addRow("heic brand %s", brand) << ftyp(brand) << ImageFormat(ImageFormat::heic);
        QTest::newRow("ftyp with a video brand") << ftyp("mp42") << ImageFormat(ImageFormat::other);
        // Eleven bytes end in "hei", one letter short of the brand.
        QTest::newRow("heic cut before 12 bytes") << ftyp("heic").left(11) << ImageFormat(ImageFormat::other);
        QTest::newRow("bmp") << QByteArray("BM\x36\0\0\0", 6) << ImageFormat(ImageFormat::bmp);
        QTest::newRow("riff without webp falls through") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)
                                                         << ImageFormat(ImageFormat::other);
        QTest::newRow("riff cut before webp") << QByteArray("RIFF\x10\0\0\0WE", 10) << ImageFormat(ImageFormat::other);
        QTest::newRow("png cut short") << QByteArray("\x89PN") << ImageFormat(ImageFormat::other);
        QTest::newRow("empty") << QByteArray() << ImageFormat(ImageFormat::other);
        QTest::newRow("text") << QByteArray("hello world") << ImageFormat(ImageFormat::other);
        // The marker starts at offset 20 here.
        QTest::newRow("webp marker beyond 16 bytes is not looked at")
            << QByteArray(20, 'x') + "RIFF" << ImageFormat(ImageFormat::other);
    }
    void sniff()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ImageFormat, format);
        QCOMPARE(ImageFormat::sniff(bytes).rawValue(), format.rawValue());
    }

    void rawValuesRoundTrip()
    {
        // The order counts as well: seen is compared as a list, so a new or moved format has to be
        // entered here at the same place.
        const QStringList raw = {"png", "jpeg", "gif", "heic", "tiff", "webp", "bmp", "other"};
        QStringList seen;
        for (ImageFormat format : ImageFormat::all()) {
            seen.append(format.rawValue());
            QCOMPARE(ImageFormat::fromRawValue(format.rawValue()).value().rawValue(), format.rawValue());
        }
        QCOMPARE(seen, raw);
        // Raw names are matched exactly: another letter case, a common file suffix or an empty
        // string gives no format.
        QVERIFY(!ImageFormat::fromRawValue("PNG"));
        QVERIFY(!ImageFormat::fromRawValue("jpg"));
        QVERIFY(!ImageFormat::fromRawValue(""));
    }

    void describingValues_data()
    {
        QTest::addColumn<ImageFormat>("format");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("label");
        QTest::newRow("png") << ImageFormat(ImageFormat::png) << "image/png" << "PNG";
        QTest::newRow("webp") << ImageFormat(ImageFormat::webp) << "image/webp" << "WEBP";
        QTest::newRow("heic") << ImageFormat(ImageFormat::heic) << "image/heic" << "HEIC";
        QTest::newRow("other") << ImageFormat(ImageFormat::other) << "application/octet-stream" << "Image";
    }
    void describingValues()
    {
        QFETCH(ImageFormat, format);
        QFETCH(QString, mime);
        QFETCH(QString, label);
        QCOMPARE(format.mime(), mime);
        QCOMPARE(format.label(), label);
    }
};

QTEST_GUILESS_MAIN(TestImageFormat)
#include "TestImageFormat.moc"

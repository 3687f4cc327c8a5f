/*
 * Runs clips through both directions of the pasteboard bridge against an in-memory pasteboard, and
 * puts its image handling through real and crafted files. Reading goes from capture, which may
 * refuse the pasteboard, to content, which picks one form; writing marks the first item so that a
 * later capture refuses it. The helpers build fixtures in memory, and the slots share a temporary
 * folder and one small PNG that initTestCase makes before the tables are filled. The memory test
 * has to run early, because a process's peak memory never goes down.
 */
#include "PemzoSyncCore/Clips/PasteboardBridge.h"

#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoSyncCore/Clips/ImageFormat.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <libheif/heif.h>
#include <sys/resource.h>
#include <zlib.h>

using namespace pemzo;

// Lets ClipContent be a column type for QFETCH in the tables below.
Q_DECLARE_METATYPE(pemzo::ClipContent)

namespace {

using Items = QList<PasteboardItem>;

// Builds one pasteboard item that offers several types at once. Callers pass {} as data for marker
// types, whose presence alone matters.
PasteboardItem item(std::initializer_list<std::pair<QString, QByteArray>> entries)
{
    PasteboardItem result;
    for (const auto& [type, data] : entries)
        result.setData(type, data);
    return result;
}

// Quality runs from 0 to 100 here, and -1 leaves the choice to the image plugin. A failed write
// ends the whole run, so no test goes on with an empty fixture.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("could not write test image as %s", format);
    return bytes;
}

// A gradient, so the encoders have something to compress.
QImage opaqueImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red follows x and green follows y. At width 30 the last column has red 29 * 255 / 30 = 246.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

// Alpha follows y, so the top row is fully transparent and no pixel is fully opaque: at height 20
// the last row has 19 * 255 / 20 = 242. A conversion that drops alpha would therefore change the
// picture.
QImage alphaImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(200, x * 255 / width, 40, y * 255 / height));
    return image;
}

// Makes a picture that compresses badly, for the upload limits. The fixed seed gives the same
// pixels on each run, which the byte sizes expected in the upload tests rest on.
QImage noiseImage(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // With alpha, the first 50 columns are transparent black and the rest have random alpha
        // too. Without alpha, the OR sets the top byte, so each pixel is opaque.
        for (int x = 0; x < width; ++x)
            line[x] = alpha && x < 50 ? 0u : random.generate() | (alpha ? 0 : 0xFF000000u);
    }
    return image;
}

// The smallest GIF: one white pixel (GIF89a).
const QByteArray onePixelGif = QByteArray::fromHex(
    "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");

// A JPEG with an EXIF APP1 segment holding only the orientation tag.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "jpeg", 95);
    // The lengths are given because these pieces contain NUL bytes. The offsets inside count from
    // the "MM" header, not from the start of the segment.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0*\0\0\0\x08", 8);              // big-endian TIFF header, IFD at 8
    exif += QByteArray("\0\x01", 2);                       // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);     // orientation, SHORT, count 1
    exif += char(orientation >> 8);
    exif += char(orientation & 0xFF);
    exif += QByteArray("\0\0\0\0\0\0", 6);                 // padding, no next IFD
    QByteArray segment("\xFF\xE1", 2);
    // The length field counts itself but not the two marker bytes: 32 bytes of EXIF data give 34.
    // It is written high byte first, as JPEG wants.
    const quint16 length = quint16(exif.size() + 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;
    // The segment goes straight after the two-byte start marker, ahead of the segments the encoder
    // wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A small real JPEG whose frame header claims another size.
QByteArray jpegClaiming(int width, int height)
{
    QByteArray jpeg = encoded(opaqueImage(16, 16), "jpeg", 90);
    // Finds the baseline frame header. After the two marker bytes come a two-byte length and one
    // byte of precision, so height sits at offset 5 and width at offset 7, in that order. The
    // compressed data still describes 16x16 pixels.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    Q_ASSERT(sof > 0);
    qToBigEndian<quint16>(quint16(height), jpeg.data() + sof + 5);
    qToBigEndian<quint16>(quint16(width), jpeg.data() + sof + 7);
    return jpeg;
}

// A small real PNG whose header (with a valid checksum) claims another size.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encoded(opaqueImage(16, 16), "png");
    // Twelve bytes are the 8-byte signature and the 4-byte chunk length. From the chunk's name on,
    // width is at 4, height at 8 and the checksum at 17.
    char* ihdr = png.data() + 12; // "IHDR" then 13 bytes of data, then the CRC
    qToBigEndian<quint32>(width, ihdr + 4);
    qToBigEndian<quint32>(height, ihdr + 8);
    // The checksum covers the 4-byte chunk name and its 13 data bytes. Left as it was, it would no
    // longer fit the changed header, and a decoder could refuse the file for that instead of for
    // its size.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(ihdr), 17));
    qToBigEndian<quint32>(crc, ihdr + 17);
    return png;
}

// libheif hands over the finished file through this callback; userdata is the byte array that heic
// passes to heif_context_write. It appends, so the output may come in several pieces.
heif_error writeToByteArray(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// HEIC made with libheif's own encoder; empty when it has none.
QByteArray heic(const QImage& source, bool alpha)
{
    // The context, the encoder and the image belong to this function and are released before it
    // returns. Callers take an empty result as "no test image on this machine" and leave out their
    // HEIC checks.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    const QImage rgba = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    heif_image* image = nullptr;
    heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB,
                      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, rgba.width(), rgba.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row, because libheif's stride and QImage's padded lines need not be the same
    // length. Only the pixels are copied: 64 RGB pixels are 192 bytes, 64 RGBA pixels 256.
    for (int y = 0; y < rgba.height(); ++y)
        memcpy(plane + y * stride, rgba.constScanLine(y), size_t(rgba.width() * (alpha ? 4 : 3)));
    QByteArray bytes;
    const bool ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    if (ok) {
        heif_writer writer{1, writeToByteArray};
        heif_context_write(context, &writer, &bytes);
    }
    // Reached whether or not the encoding worked; after a failure the byte array is still empty.
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

// The highest resident memory the process has had so far, which Linux gives in KiB. Since it is a
// peak, a difference between two calls shows only growth past the earlier peak, and memory freed
// in between still counts.
long maxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Decodes with whatever Qt image plugins are installed, without going through the bridge, so
// results can be checked independently of it. Unreadable bytes give a null image.
QImage decoded(const QByteArray& bytes)
{
    return QImage::fromData(bytes);
}

} // namespace

// Qt Test runs the slots in the order they are declared here, which the memory test depends on.
class TestPasteboardBridge : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A 30x20 opaque PNG. Many expected sizes below are written as 30 and 20, so changing the
    // picture means changing those rows too.
    QByteArray m_png;

    // Writes a fixture into the temporary folder and returns its file URL. With size 0 or more the
    // file is then grown or cut to that length; -1 leaves it as written. A name used twice
    // overwrites the earlier file, and the files live as long as m_dir.
    QUrl file(const QString& name, const QByteArray& data, qint64 size = -1)
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture");
        f.write(data);
        if (size >= 0)
            f.resize(size); // sparse: no disk used
        return QUrl::fromLocalFile(f.fileName());
    }

private Q_SLOTS:
    // Qt Test calls this before the other slots and their tables. If it fails, none of them run,
    // so the tables can count on the folder and m_png.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_png = encoded(opaqueImage(30, 20), "png");
    }

    // First, while the process is small: a refused bomb must not show in its peak memory.
    void craftedHugeHeaderIsRefusedWithoutAllocating_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("claimed");
        // 144 megapixels: over 500 MiB once decoded, which the JPEG decoder would fill in.
        QTest::newRow("jpeg 12000x12000") << jpegClaiming(12000, 12000) << QSize(12000, 12000);
        // 400 megapixels, or 1.6 billion bytes at four bytes a pixel.
        QTest::newRow("png 20000x20000") << pngClaiming(20000, 20000) << QSize(20000, 20000);
    }
    void craftedHugeHeaderIsRefusedWithoutAllocating()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, claimed);
        // Taken after the fixtures are built, so their memory is not counted.
        const long before = maxResidentKiB();
        // The size can still be read from the header, which shows that the refusals below are not
        // caused by an unreadable file.
        QCOMPARE(PasteboardBridge::imageInfo(bytes), std::optional<QSize>(claimed));
        QVERIFY(!PasteboardBridge::decodeImage(bytes));
        // Asking for a thumbnail does not get past the budget: the size the file claims counts,
        // not the size asked for.
        QVERIFY(!PasteboardBridge::decodeImage(bytes, 256));
        QVERIFY(!PasteboardBridge::image(bytes));
        QVERIFY(!PasteboardBridge::upload(bytes, claimed.width(), claimed.height()));
        // The allowance is 64 MiB. The JPEG alone would need 12000 * 12000 * 4 bytes, about 549
        // MiB, so one full decode would go far past it.
        QVERIFY2(maxResidentKiB() - before < 64 * 1024, "decoding a refused image allocated its pixels");
    }

    void budgetLeavesOrdinaryImagesAlone()
    {
        // The same crafted header at a plausible size decodes: the refusal above is the budget, not the file.
        QCOMPARE(PasteboardBridge::decodeImage(jpegClaiming(64, 48))->size(), QSize(64, 48));
    }

    void capture_data()
    {
        QTest::addColumn<Items>("items");
        // A capture can succeed and still hold nothing usable, so the two flags are kept apart:
        // undecodable image data and unknown types are captured but give no content.
        QTest::addColumn<bool>("captured");
        QTest::addColumn<bool>("hasContent");
        QTest::addColumn<ClipContent>("content");

        const ClipContent none;
        QTest::newRow("empty pasteboard") << Items{} << false << false << none;
        QTest::newRow("item without types") << Items{PasteboardItem{}} << false << false << none;
        // The rows come from the bridge's own list, so a type added there is tested without a
        // change here. The readable string beside the marker must not get through.
        for (const QString& type : PasteboardBridge::sensitiveTypes())
            QTest::addRow("sensitive %s", qPrintable(type))
                << Items{item({{PasteboardType::string, "secret"}, {type, {}}})} << false << false << none;
        // The marker the bridge puts on what it writes. Refusing it keeps a received clip from
        // being taken for a new local copy.
        QTest::newRow("own marker") << Items{item({{PasteboardType::string, "mine"}, {PasteboardType::synced, {}}})}
                                    << false << false << none;
        // A pairing code is refused wherever it stands in the text. The link code in the next row,
        // which has a similar prefix, is let through.
        QTest::newRow("pairing prefix inside a word")
            << Items{item({{PasteboardType::string, "keypemzop1:ABCD rest"}})} << false << false << none;
        QTest::newRow("link code prefix alone is captured")
            << Items{item({{PasteboardType::string, "pemzo1:abc"}})} << true << true
            << ClipContent::makeText("pemzo1:abc");
        QTest::newRow("text kept as read") << Items{item({{PasteboardType::string, "  hi\n"}})} << true << true
                                           << ClipContent::makeText("  hi\n");
        QTest::newRow("text of 1,000,001 characters is cut")
            << Items{item({{PasteboardType::string, QByteArray(1'000'001, 'x')}})} << true << true
            << ClipContent::makeText(QString(1'000'000, 'x'));

        const QUrl pngFile = file("photo.png", m_png);
        QTest::newRow("one image file") << Items{item({{PasteboardType::fileURL, pngFile.toEncoded()}})} << true
                                        << true << ClipContent::makeImage(m_png, 30, 20);
        // One byte over the read limit. The clip is not dropped but falls back to a file
        // reference, even though the start of the file is a valid PNG.
        const QUrl hugeFile = file("huge.png", m_png, PasteboardBridge::maxReadBytes + 1);
        QTest::newRow("image file over 60 MiB") << Items{item({{PasteboardType::fileURL, hugeFile.toEncoded()}})}
                                                << true << true << ClipContent::makeFiles({hugeFile});
        const QUrl limitFile = file("limit.png", m_png, PasteboardBridge::maxReadBytes);
        // At the limit the file is read; a PNG with trailing zeros stays byte for byte.
        QByteArray padded = m_png;
        padded.resize(PasteboardBridge::maxReadBytes);
        QTest::newRow("image file of exactly 60 MiB")
            << Items{item({{PasteboardType::fileURL, limitFile.toEncoded()}})} << true << true
            << ClipContent::makeImage(padded, 30, 20);
        const QUrl textFile = file("notes.txt", "hello");
        QTest::newRow("text file") << Items{item({{PasteboardType::fileURL, textFile.toEncoded()}})} << true << true
                                   << ClipContent::makeFiles({textFile});
        // The file suffix alone does not make an image clip; the bytes have to decode, or the file
        // stays a file.
        const QUrl brokenImage = file("broken.png", "not a png");
        QTest::newRow("undecodable image file") << Items{item({{PasteboardType::fileURL, brokenImage.toEncoded()}})}
                                                << true << true << ClipContent::makeFiles({brokenImage});
        const QUrl second = file("second.png", m_png);
        // Only a single file is turned into an image clip. With two, both stay file references in
        // their original order.
        QTest::newRow("two image files")
            << Items{item({{PasteboardType::fileURL, pngFile.toEncoded()}}),
                     item({{PasteboardType::fileURL, second.toEncoded()}})}
            << true << true << ClipContent::makeFiles({pngFile, second});
        QTest::newRow("files win over text")
            << Items{item({{PasteboardType::fileURL, textFile.toEncoded()}, {PasteboardType::string, "notes.txt"}})}
            << true << true << ClipContent::makeFiles({textFile});

        // Text normally wins over an image. The exception is a string that is nothing but one web
        // address, as when a copied picture comes with its source address; one more word brings
        // the text back.
        QTest::newRow("lone address with an image gives the image")
            << Items{item({{PasteboardType::string, "https://example.org/cat.png"}, {PasteboardType::png, m_png}})}
            << true << true << ClipContent::makeImage(m_png, 30, 20);
        QTest::newRow("address and a word with an image gives text")
            << Items{item({{PasteboardType::string, "https://example.org/cat.png cat"}, {PasteboardType::png, m_png}})}
            << true << true << ClipContent::makeText("https://example.org/cat.png cat");
        QTest::newRow("lone address alone is text")
            << Items{item({{PasteboardType::string, "http://example.org"}})} << true << true
            << ClipContent::makeText("http://example.org");
        // The scheme is compared with its letter case, so this string counts as ordinary text and
        // wins over the image.
        QTest::newRow("upper-case scheme is not a lone address")
            << Items{item({{PasteboardType::string, "HTTPS://example.org"}, {PasteboardType::png, m_png}})}
            << true << true << ClipContent::makeText("HTTPS://example.org");

        const QImage tiffImage = opaqueImage(12, 8);
        const QByteArray tiff = encoded(tiffImage, "tiff");
        // The expected bytes are made with the bridge's own decoder and encoder, so the TIFF rows
        // check which form is chosen and that it is converted, not the exact output of a PNG
        // encoder.
        const QByteArray tiffAsPng = *PasteboardBridge::encode(*PasteboardBridge::decodeImage(tiff), PasteboardType::png);
        QTest::newRow("blank string with TIFF gives a PNG image")
            << Items{item({{PasteboardType::string, " \n\t "}, {PasteboardType::tiff, tiff}})} << true << true
            << ClipContent::makeImage(tiffAsPng, 12, 8);
        // TIFF is put on the item first, so the order on the item does not decide. The sizes
        // differ, 30x20 against 12x8, which shows which of the two was taken.
        QTest::newRow("PNG is tried before TIFF")
            << Items{item({{PasteboardType::tiff, tiff}, {PasteboardType::png, m_png}})} << true << true
            << ClipContent::makeImage(m_png, 30, 20);
        QTest::newRow("an empty PNG is passed over for TIFF")
            << Items{item({{PasteboardType::png, {}}, {PasteboardType::tiff, tiff}})} << true << true
            << ClipContent::makeImage(tiffAsPng, 12, 8);
        QTest::newRow("undecodable image data") << Items{item({{PasteboardType::png, "\x89PNG broken"}})} << true
                                                << false << none;
        QTest::newRow("only an unknown type") << Items{item({{"com.example.private", "x"}})} << true << false << none;
    }
    void capture()
    {
        QFETCH(Items, items);
        QFETCH(bool, captured);
        QFETCH(bool, hasContent);
        QFETCH(ClipContent, content);

        MemoryPasteboard pasteboard;
        pasteboard.setItems(items);
        const auto capture = PasteboardBridge::capture(pasteboard);
        QCOMPARE(capture.has_value(), captured);
        // Content is asked for only when the capture was not refused; a refusal counts as no
        // content.
        const auto result = capture ? PasteboardBridge::content(*capture) : std::nullopt;
        QCOMPARE(result.has_value(), hasContent);
        if (result) {
            QCOMPARE(int(result->type), int(content.type));
            // Comparing type and length first gives a short, telling message for the row with a
            // million characters; the full comparison after it would only say that the two differ.
            QCOMPARE(result->text.size(), content.text.size());
            QVERIFY(*result == content);
        }
        // The one-call form has to agree with capture followed by content.
        QCOMPARE(PasteboardBridge::read(pasteboard).has_value(), hasContent);
    }

    void captureReadsNoImageBesideText()
    {
        MemoryPasteboard pasteboard;
        pasteboard.setItems({item({{PasteboardType::string, "plain words"}, {PasteboardType::png, m_png}})});
        const auto capture = PasteboardBridge::capture(pasteboard);
        QVERIFY(capture);
        // Text will win over this image, so its bytes are not even fetched. Only a blank string or
        // a lone address makes the image worth reading.
        QVERIFY(!capture->imageData);
    }

    void captureKeepsRichTextWithinBounds_data()
    {
        QTest::addColumn<qsizetype>("rtfSize");
        QTest::addColumn<bool>("rtfKept");
        // The limit itself still passes; one byte more does not. The size counts for the RTF
        // alone, so its loss takes neither the HTML nor the plain text with it.
        QTest::newRow("rtf at 4 MiB is kept") << qsizetype(PasteboardBridge::maxRichBytes) << true;
        QTest::newRow("rtf one byte over 4 MiB is dropped, html stays")
            << qsizetype(PasteboardBridge::maxRichBytes + 1) << false;
    }
    void captureKeepsRichTextWithinBounds()
    {
        QFETCH(qsizetype, rtfSize);
        QFETCH(bool, rtfKept);
        const QByteArray rtf(rtfSize, 'r');
        MemoryPasteboard pasteboard;
        pasteboard.setItems({item({{PasteboardType::string, "words"},
                                   {PasteboardType::rtf, rtf},
                                   {PasteboardType::html, "<b>words</b>"}})});
        const auto capture = PasteboardBridge::capture(pasteboard);
        QVERIFY(capture && capture->rich);
        QCOMPARE(capture->rich->rtf.has_value(), rtfKept);
        QCOMPARE(capture->rich->html, std::optional<QByteArray>("<b>words</b>"));
        QCOMPARE(capture->string, std::optional<QString>("words"));
    }

    void captureReadsSourceAndLinkCode()
    {
        MemoryPasteboard pasteboard;
        pasteboard.setItems({item({{PasteboardType::string, "  pemzo1:eyJ9\n"}, {PasteboardType::source, "org.gnome.gedit"}})});
        const auto capture = PasteboardBridge::capture(pasteboard);
        QVERIFY(capture);
        QCOMPARE(capture->source, std::optional<QString>("org.gnome.gedit"));
        // The link code is returned without the spaces and line break around it.
        QCOMPARE(capture->linkCodeText(), std::optional<QString>("pemzo1:eyJ9"));
        QVERIFY(!capture->rich);

        // A code further inside the text does not count: it has to come first once surrounding
        // blanks are gone.
        PasteboardBridge::Capture other;
        other.string = "see pemzo1:abc";
        QVERIFY(!other.linkCodeText());
    }

    // ---- Writing ----

    void writePutsMarkerOnFirstItemAndIsNotCaptured_data()
    {
        QTest::addColumn<ClipContent>("content");
        QTest::addColumn<bool>("concealed");
        QTest::addColumn<bool>("transient");
        // The order of the types is checked too: the content's own type, then the synced marker,
        // then concealed and transient if asked for, and last the promised forms.
        QTest::addColumn<QStringList>("firstTypes");
        QTest::newRow("text") << ClipContent::makeText("hi") << false << false
                              << QStringList{PasteboardType::string, PasteboardType::synced};
        QTest::newRow("concealed and transient text")
            << ClipContent::makeText("123456") << true << true
            << QStringList{PasteboardType::string, PasteboardType::synced, PasteboardType::concealed,
                           PasteboardType::transient};
        QTest::newRow("two files")
            << ClipContent::makeFiles({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")}) << false << false
            << QStringList{PasteboardType::fileURL, PasteboardType::synced};
        QTest::newRow("image") << ClipContent::makeImage(m_png, 30, 20) << false << true
                               << QStringList{PasteboardType::png, PasteboardType::synced, PasteboardType::transient,
                                              PasteboardType::tiff};
        // With no file to write there is still one item, because the markers need something to sit
        // on.
        QTest::newRow("empty file list") << ClipContent::makeFiles({}) << true << false
                                         << QStringList{PasteboardType::synced, PasteboardType::concealed};
    }
    void writePutsMarkerOnFirstItemAndIsNotCaptured()
    {
        QFETCH(ClipContent, content);
        QFETCH(bool, concealed);
        QFETCH(bool, transient);
        QFETCH(QStringList, firstTypes);
        MemoryPasteboard pasteboard;
        pasteboard.setItems({item({{PasteboardType::string, "before"}})});
        const qint64 count = PasteboardBridge::write(content, std::nullopt, false, concealed, transient, pasteboard);
        QCOMPARE(count, pasteboard.changeCount());
        // Putting the first item there made change 1, so the write must replace the contents in
        // exactly one more. The count returned is the one after the write, by which a caller can
        // recognise its own change.
        QCOMPARE(count, 2);
        QCOMPARE(pasteboard.items().first().types(), firstTypes);
        for (qsizetype i = 1; i < pasteboard.items().size(); ++i)
            QVERIFY(!pasteboard.items()[i].hasType(PasteboardType::synced));
        // Closes the loop: what the bridge has written, it does not read back as a new clip.
        QVERIFY(!PasteboardBridge::capture(pasteboard));
    }

    void writeFilesOneItemEach()
    {
        MemoryPasteboard pasteboard;
        // The space in the first path shows that file URLs survive being encoded and parsed again.
        const QList<QUrl> files{QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/c")};
        PasteboardBridge::write(ClipContent::makeFiles(files), std::nullopt, false, false, false, pasteboard);
        QCOMPARE(pasteboard.items().size(), 2);
        QCOMPARE(pasteboard.fileURLs(), files);
    }

    void writeRichText_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::addColumn<RichText>("rich");
        QTest::addColumn<QStringList>("types");
        // The RTF comes first and the HTML second; either may be missing.
        const RichText both{QByteArray("{\\rtf1 hi}"), QByteArray("<b>hi</b>")};
        QTest::newRow("rich kept") << false << both
                                   << QStringList{PasteboardType::string, PasteboardType::rtf, PasteboardType::html,
                                                  PasteboardType::synced};
        // Asking for plain text drops both rich forms even though they are passed in. The synced
        // marker stays.
        QTest::newRow("plain drops rich text") << true << both
                                               << QStringList{PasteboardType::string, PasteboardType::synced};
        QTest::newRow("html only") << false << RichText{std::nullopt, QByteArray("<i>hi</i>")}
                                   << QStringList{PasteboardType::string, PasteboardType::html, PasteboardType::synced};
    }
    void writeRichText()
    {
        QFETCH(bool, plain);
        QFETCH(RichText, rich);
        QFETCH(QStringList, types);
        MemoryPasteboard pasteboard;
        PasteboardBridge::write(ClipContent::makeText("hi"), rich, plain, false, false, pasteboard);
        QCOMPARE(pasteboard.items().size(), 1);
        QCOMPARE(pasteboard.items().first().types(), types);
        QCOMPARE(pasteboard.string(), std::optional<QString>("hi"));
        if (!plain && rich.html)
            QCOMPARE(pasteboard.data(PasteboardType::html), rich.html);
    }

    void writeImagePromisesOtherForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("ownType");
        QTest::addColumn<QStringList>("promised");
        // The image's own type is written at once with its original bytes; PNG and TIFF are
        // promised beside it unless one of them is that own type.
        QTest::newRow("png promises tiff") << m_png << PasteboardType::png << QStringList{PasteboardType::tiff};
        QTest::newRow("jpeg promises png and tiff") << encoded(opaqueImage(30, 20), "jpeg") << PasteboardType::jpeg
                                                    << QStringList{PasteboardType::png, PasteboardType::tiff};
        QTest::newRow("tiff promises png") << encoded(opaqueImage(30, 20), "tiff") << PasteboardType::tiff
                                           << QStringList{PasteboardType::png};
        QTest::newRow("gif promises png and tiff") << onePixelGif << PasteboardType::gif
                                                   << QStringList{PasteboardType::png, PasteboardType::tiff};
    }
    void writeImagePromisesOtherForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, ownType);
        QFETCH(QStringList, promised);
        const QSize size = *PasteboardBridge::imageInfo(bytes);
        MemoryPasteboard pasteboard;
        PasteboardBridge::write(ClipContent::makeImage(bytes, size.width(), size.height()), std::nullopt, false, false,
                                false, pasteboard);
        const PasteboardItem& written = pasteboard.items().first();
        QCOMPARE(written.data(ownType), std::optional<QByteArray>(bytes));
        QCOMPARE(written.promisedTypes, promised);
        // Nothing is decoded until a reader asks.
        QVERIFY(pasteboard.providedTypes().isEmpty());

        // Asking for the data is what makes the bridge convert. The result must really be in the
        // format asked for and keep the full size.
        for (const QString& type : promised) {
            const auto data = pasteboard.data(type);
            QVERIFY2(data && !data->isEmpty(), qPrintable(type));
            const ImageFormat expected = type == PasteboardType::png ? ImageFormat::png : ImageFormat::tiff;
            QCOMPARE(ImageFormat::sniff(*data).rawValue(), expected.rawValue());
            QCOMPARE(decoded(*data).size(), size);
        }
        // The pasteboard lists the forms it had to have made, in the order they were asked for.
        QCOMPARE(pasteboard.providedTypes(), promised);
    }

    // Writing does not look at the bytes, so a broken image is accepted at first. The failure
    // shows when the promised form is asked for, and then as no data at all.
    void promisedDataOfUndecodableBytesIsMissing()
    {
        MemoryPasteboard pasteboard;
        PasteboardBridge::write(ClipContent::makeImage("\xFF\xD8\xFF garbage", 1, 1), std::nullopt, false, false, false,
                                pasteboard);
        QVERIFY(!pasteboard.data(PasteboardType::png));
    }

    // ---- Images ----

    void imageContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("resultFormat"); // "same" for byte for byte
        QTest::addColumn<QSize>("size");

        // PNG, JPEG and GIF are kept untouched. TIFF and BMP become PNG even when opaque, while
        // WebP and HEIC become JPEG if opaque and PNG if they have alpha.
        QTest::newRow("png kept") << encoded(alphaImage(30, 20), "png") << "same" << QSize(30, 20);
        QTest::newRow("jpeg kept") << encoded(opaqueImage(30, 20), "jpeg") << "same" << QSize(30, 20);
        QTest::newRow("gif kept") << onePixelGif << "same" << QSize(1, 1);
        QTest::newRow("opaque tiff becomes png") << encoded(opaqueImage(30, 20), "tiff") << "png" << QSize(30, 20);
        QTest::newRow("tiff with alpha becomes png") << encoded(alphaImage(30, 20), "tiff") << "png" << QSize(30, 20);
        QTest::newRow("opaque webp becomes jpeg") << encoded(opaqueImage(30, 20), "webp") << "jpeg" << QSize(30, 20);
        QTest::newRow("webp with alpha becomes png") << encoded(alphaImage(30, 20), "webp") << "png" << QSize(30, 20);
        QTest::newRow("bmp becomes png") << encoded(opaqueImage(30, 20), "bmp") << "png" << QSize(30, 20);
        // Without an HEVC encoder in libheif these two rows are left out and the rest of the table
        // still runs.
        const QByteArray opaqueHeic = heic(opaqueImage(64, 32), false);
        if (!opaqueHeic.isEmpty()) {
            QTest::newRow("opaque heic becomes jpeg") << opaqueHeic << "jpeg" << QSize(64, 32);
            QTest::newRow("heic with alpha becomes png") << heic(alphaImage(64, 32), true) << "png" << QSize(64, 32);
        }
    }
    void imageContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, resultFormat);
        QFETCH(QSize, size);
        const auto content = PasteboardBridge::image(bytes);
        QVERIFY(content);
        QCOMPARE(int(content->type), int(ClipContent::Case::image));
        QCOMPARE(QSize(content->width, content->height), size);
        if (resultFormat == "same") {
            QCOMPARE(content->data, bytes);
        } else {
            QCOMPARE(ImageFormat::sniff(content->data).rawValue(), resultFormat);
            if (resultFormat == "jpeg") {
                // Encoded at quality 0.92.
                const QImage image = *PasteboardBridge::decodeImage(bytes);
                // The bridge counts quality from 0 to 1 and Qt from 0 to 100, so 0.92 has to give
                // the same bytes as 92.
                QCOMPARE(content->data, encoded(image, "jpeg", 92));
            }
        }
        // A wrong type from outside changes nothing, because the bytes decide.
        QCOMPARE(PasteboardBridge::contentFromImageBytes(bytes, QString("text/plain")), content);
    }

    void heicIsDecodedThroughLibheif()
    {
        const QByteArray bytes = heic(opaqueImage(64, 32), false);
        if (bytes.isEmpty())
            QSKIP("libheif on this machine has no HEVC encoder to make a test image");
        QCOMPARE(ImageFormat::sniff(bytes).rawValue(), QString("heic"));
        QCOMPARE(PasteboardBridge::imageInfo(bytes), std::optional<QSize>(QSize(64, 32)));
        // The limit holds for the longer side: 64 shrinks to 16, and 32 with it to 8.
        QCOMPARE(PasteboardBridge::decodeImage(bytes, 16)->size(), QSize(16, 8));
    }

    void imageRefusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an image") << QByteArray("hello");
        // Twenty bytes end after the width, so the height is missing.
        QTest::newRow("truncated png header") << m_png.left(20);
        // The signature and the header chunk claim 30x20; an end chunk follows at once.
        // The signature and the header chunk claim 30x20; the image data is empty or cut off.
        const QByteArray emptyData = QByteArray::fromHex("0000000049444154") + QByteArray::fromHex("35af061e");
        const QByteArray end = QByteArray::fromHex("0000000049454e44ae426082");
        // The first 33 bytes are the signature (8) and the whole header chunk (4 + 4 + 13 + 4).
        // The size can be read from them, so the refusal has to come from the missing pixels.
        QTest::newRow("png header without image data") << m_png.left(33) + emptyData + end;
        // Steps back over the 4-byte length to where the image data chunk begins. The next row
        // then keeps that length, the name and just two bytes of data.
        const qsizetype data = m_png.indexOf("IDAT") - 4;
        QTest::newRow("png image data cut off") << m_png.left(data + 8 + 2);
        QByteArray tooLarge = m_png;
        // The start is a good PNG, so its length alone is the reason for the refusal.
        tooLarge.resize(PasteboardBridge::maxReadBytes + 1);
        QTest::newRow("over 60 MiB") << tooLarge;
    }
    void imageRefusals()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!PasteboardBridge::image(bytes));
    }

    void otherPluginsNeverRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("SVG") << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                           R"(<rect width="8" height="8" fill="red"/></svg>)");
        for (const char* format : {"xpm", "xbm", "ico", "ppm"})
            QTest::newRow(format) << encoded(opaqueImage(8, 8), format);
    }
    // Bytes that some installed Qt plugin reads are still refused unless their
    // first bytes name a format we take, whatever type they came under.
    void otherPluginsNeverRead()
    {
        QFETCH(QByteArray, bytes);
        // If Qt cannot read the bytes either, a refusal by the bridge would prove nothing.
        if (decoded(bytes).isNull())
            QSKIP("no Qt image plugin for this format is installed, so nothing shows");
        QVERIFY(!PasteboardBridge::imageInfo(bytes));
        QVERIFY(!PasteboardBridge::decodeImage(bytes));
        QVERIFY(!PasteboardBridge::image(bytes));
        MemoryPasteboard pasteboard;
        // The bytes are offered under the PNG type, which must not help them through.
        pasteboard.setItems({item({{PasteboardType::png, bytes}})});
        QVERIFY(!PasteboardBridge::read(pasteboard));
    }

    void orientationSixDecodesUpright()
    {
        // Stored 40x20: red on the left, blue on the right. Orientation 6 turns it a quarter clockwise.
        QImage stored(40, 20, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        // The painter is a temporary that ends with this statement, so the picture is finished
        // before it is encoded.
        QPainter(&stored).fillRect(0, 0, 20, 20, Qt::red);
        const QByteArray jpeg = jpegWithOrientation(stored, 6);

        // The reported size is the one after turning, so width and height change places.
        QCOMPARE(PasteboardBridge::imageInfo(jpeg), std::optional<QSize>(QSize(20, 40)));
        const auto upright = PasteboardBridge::decodeImage(jpeg);
        QVERIFY(upright);
        QCOMPARE(upright->size(), QSize(20, 40));
        // A clockwise quarter turn brings the left side to the top: red at y 5, blue at y 35. The
        // loose thresholds leave room for JPEG losses.
        QVERIFY(qRed(upright->pixel(10, 5)) > 200 && qBlue(upright->pixel(10, 5)) < 60);
        QVERIFY(qBlue(upright->pixel(10, 35)) > 200 && qRed(upright->pixel(10, 35)) < 60);
        // The limit applies to the turned picture: 40 becomes 10 and 20 becomes 5.
        QCOMPARE(PasteboardBridge::decodeImage(jpeg, 10)->size(), QSize(5, 10));

        const auto content = PasteboardBridge::image(jpeg);
        QVERIFY(content);
        QCOMPARE(QSize(content->width, content->height), QSize(20, 40));
        // The bytes stay as they are, with the orientation tag inside. Only the stated size is
        // upright, so whoever shows the clip has to follow the tag.
        QCOMPARE(content->data, jpeg);

        // Orientation 3 is a half turn, which leaves the sides as they are.
        QCOMPARE(PasteboardBridge::imageInfo(jpegWithOrientation(stored, 3)), std::optional<QSize>(QSize(40, 20)));
    }

    void thumbnails_data()
    {
        QTest::addColumn<std::optional<int>>("maxPixel");
        QTest::addColumn<QSize>("size");
        QTest::newRow("limit 256") << std::optional<int>(256) << QSize(256, 128);
        // A limit only shrinks; a smaller picture is not enlarged.
        QTest::newRow("limit above the size") << std::optional<int>(2000) << QSize(1000, 500);
        QTest::newRow("no limit") << std::optional<int>() << QSize(1000, 500);
        QTest::newRow("limit 0 is at least one pixel") << std::optional<int>(0) << QSize(1, 1);
    }
    void thumbnails()
    {
        QFETCH(std::optional<int>, maxPixel);
        QFETCH(QSize, size);
        // Static, so the picture is encoded once and not again for each row.
        static const QByteArray png = encoded(opaqueImage(1000, 500), "png");
        QCOMPARE(PasteboardBridge::decodeImage(png, maxPixel)->size(), size);
    }

    void encodeWithQuality()
    {
        const QImage image = opaqueImage(64, 64);
        const auto high = PasteboardBridge::encode(image, PasteboardType::jpeg, 0.9);
        const auto low = PasteboardBridge::encode(image, PasteboardType::jpeg, 0.2);
        QVERIFY(high && low);
        QVERIFY(low->size() < high->size());
        QCOMPARE(*high, encoded(image, "jpeg", 90));
        QCOMPARE(ImageFormat::sniff(*PasteboardBridge::encode(image, PasteboardType::png)).rawValue(), QString("png"));
        // An unknown type and a null image both give no result instead of empty bytes.
        QVERIFY(!PasteboardBridge::encode(image, "com.example.unknown"));
        QVERIFY(!PasteboardBridge::encode(QImage(), PasteboardType::png));
    }

    void upload_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("given");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QSize>("size");

        const QByteArray jpeg = encoded(opaqueImage(3000, 2000), "jpeg", 90);
        // A JPEG or PNG whose sides are at most 4096 and whose size is within the target goes out
        // byte for byte.
        QTest::newRow("3000x2000 jpeg unchanged") << jpeg << QSize(3000, 2000) << true << "image/jpeg" << QSize(3000, 2000);
        const QByteArray png4096 = encoded(opaqueImage(4096, 8), "png");
        QTest::newRow("4096-wide png unchanged") << png4096 << QSize(4096, 8) << true << "image/png" << QSize(4096, 8);
        // One pixel over the limit forces a new encoding. The height becomes 8 * 4096 / 4097 =
        // 7.998 and rounds back to 8.
        QTest::newRow("4097-wide png scaled") << encoded(opaqueImage(4097, 8), "png") << QSize(4097, 8) << false
                                              << "image/jpeg" << QSize(4096, 8);
        // Uploads turn an opaque TIFF into JPEG, unlike the clip content above, which becomes PNG.
        QTest::newRow("opaque tiff becomes jpeg") << encoded(opaqueImage(3000, 2000), "tiff") << QSize(3000, 2000)
                                                  << false << "image/jpeg" << QSize(3000, 2000);
        // 30 * 4096 / 5000 = 24.576 rounds to 25.
        QTest::newRow("5000-wide png with alpha scaled as png")
            << encoded(alphaImage(5000, 30), "png") << QSize(5000, 30) << false << "image/png" << QSize(4096, 25);
        // Noise with alpha compresses badly: its PNG is over 8 MiB, so it goes as JPEG on white.
        QTest::newRow("large png with alpha becomes jpeg on white")
            << encoded(noiseImage(1500, 1500, true), "png") << QSize(1500, 1500) << false << "image/jpeg"
            << QSize(1500, 1500);
    }
    void upload()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, given);
        QFETCH(bool, unchanged);
        QFETCH(QString, mime);
        QFETCH(QSize, size);
        const auto result = PasteboardBridge::upload(bytes, given.width(), given.height());
        QVERIFY(result);
        QCOMPARE(result->mime, mime);
        QCOMPARE(QSize(result->width, result->height), size);
        QCOMPARE(result->data == bytes, unchanged);
        // The byte target holds for unchanged and newly encoded images alike.
        QVERIFY(result->data.size() <= PasteboardBridge::uploadTargetBytes);
        if (!unchanged)
            QCOMPARE(decoded(result->data).size(), size);
        // The MIME type is only a label, so the bytes themselves are checked as well.
        if (mime == "image/jpeg" && !unchanged)
            QCOMPARE(ImageFormat::sniff(result->data).rawValue(), QString("jpeg"));
        // Chosen by the end of the row's name: renaming that row would quietly leave this check
        // out.
        if (QString(QTest::currentDataTag()).endsWith("on white")) {
            // The noise's first columns are fully transparent: flattened, they show white, not black.
            QVERIFY(qGray(decoded(result->data).pixel(10, 10)) > 240);
        }
        QCOMPARE(PasteboardBridge::uploadPng(bytes, given.width(), given.height()), result);
    }

    void uploadStepsDownTheJpegQualities()
    {
        // Colour noise at the largest side: its JPEG is over 8 MiB at 0.9, 0.8 and 0.7, and under at 0.55.
        const QByteArray input = encoded(noiseImage(4096, 4096, false), "bmp");
        // Three bytes for each of 4096 x 4096 pixels make 48 MiB, over the upload target but under
        // the 60 MiB read limit. BMP also has to be encoded anew in any case.
        QVERIFY(input.size() > PasteboardBridge::uploadTargetBytes);
        // The expected bytes are made from the picture in this pixel format. Encoding from another
        // one could give different bytes and fail the comparison at the end.
        const QImage picture = PasteboardBridge::decodeImage(input)->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        const auto atSeventy = PasteboardBridge::encode(picture, PasteboardType::jpeg, 0.7);
        QVERIFY(atSeventy->size() > PasteboardBridge::uploadTargetBytes);

        const auto result = PasteboardBridge::upload(input, 4096, 4096);
        QVERIFY(result);
        QCOMPARE(result->mime, QString("image/jpeg"));
        QCOMPARE(QSize(result->width, result->height), QSize(4096, 4096));
        // Equal bytes show that the steps ended at 0.55: 0.7 was still too large, as checked
        // above, and a lower quality would give other bytes. The sides stay at 4096, so quality
        // gave way and not the size.
        QCOMPARE(result->data, *PasteboardBridge::encode(picture, PasteboardType::jpeg, 0.55));
    }

    void uploadRefusesUndecodable()
    {
        QVERIFY(!PasteboardBridge::upload("not an image", 10, 10));
        // Forty bytes hold the whole header but no pixels. The width passed in is over the 4096
        // limit, so the bytes cannot simply be handed on.
        QVERIFY(!PasteboardBridge::upload(encoded(opaqueImage(10, 10), "png").left(40), 5000, 10));
    }
};

// Unlike the other tests here, this one runs with a GUI application object.
QTEST_MAIN(TestPasteboardBridge)
#include "TestPasteboardBridge.moc"

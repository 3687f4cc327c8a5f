/*
 * Moves clips between the system pasteboard and the program's own content values, and prepares
 * images for keeping and for upload. Reading takes two steps: capture() copies out the raw data
 * that matters, and content() turns it into text, an image or files without touching the
 * pasteboard again. write() goes the other way and leaves a marker that makes capture() pass over
 * the program's own writes. The image functions share one order: the format is sniffed, the size
 * is read from the header and held against the pixel budget, and the pixels are decoded after
 * that.
 */
#include "PemzoSyncCore/Clips/PasteboardBridge.h"

#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "PemzoSyncCore/Clips/HeifImage.h"
#include "PemzoSyncCore/Clips/ImageFormat.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <memory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcImages, "app.pemzo.mac.images")

constexpr double capturedJpegQuality = 0.92;

// The header's size is all a kept PNG is read for, so the file must also
// hold pixels: its chunks, walked from the signature, reach an image-data
// chunk whose bytes are all there.
bool pngHasImageData(const QByteArray& data)
{
    constexpr qsizetype signature = 8;
    constexpr qsizetype chunkHeader = 8; // length, then type
    constexpr qsizetype checksum = 4;
    // A chunk is a length, a type, that many data bytes and a checksum. With 13 data bytes in the
    // first chunk at offset 8, its data ends at 29 and the next chunk starts at 33.
    qsizetype at = signature;
    bool first = true;
    while (at + chunkHeader <= data.size()) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArrayView type(data.constData() + at + 4, 4);
        // PNG limits a chunk length to 31 bits, so a larger value means broken data.
        if (length > quint32(std::numeric_limits<qint32>::max()))
            return false;
        if (first && type != "IHDR")
            return false;
        first = false;
        const qsizetype end = at + chunkHeader + qsizetype(length);
        // An empty image-data chunk is stepped over; the first one with data decides, and it must
        // lie wholly inside the bytes.
        if (type == "IDAT" && length > 0)
            return end <= data.size();
        if (type == "IEND")
            return false;
        at = end + checksum;
    }
    return false;
}
// Tried from the first to the last by upload(), so the values have to stay in falling order; the
// last one is also held to a looser size limit there.
constexpr double uploadJpegQualities[] = {0.9, 0.8, 0.7, 0.55};

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The text cut to its first `count` grapheme clusters.
QString leftGraphemes(const QString& text, qsizetype count)
{
    // A cluster takes at least one UTF-16 unit, so a text with no more units than `count` cannot
    // have too many clusters and needs no walk.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1)
        if (++seen == count)
            return text.left(finder.position());
    return text;
}

std::optional<QByteArray> readRich(Pasteboard& pasteboard, const QStringList& types, const QString& type)
{
    if (!types.contains(type))
        return std::nullopt;
    auto data = pasteboard.data(type);
    // Formatted text above the limit is left out whole, since RTF or HTML cut in the middle would
    // be broken. The plain text of the clip is not affected.
    if (!data || data->size() > PasteboardBridge::maxRichBytes)
        return std::nullopt;
    return data;
}

// Qt refuses images above its own allocation limit (256 MiB by default),
// which is below what the pixel budget allows; the budget is the guard.
void allowBudgetAllocations()
{
    static const bool done = [] {
        // Counts 8 bytes for a pixel, enough for four 16-bit channels; the added 1 makes up for
        // the division rounding down.
        const int neededMiB = int(PasteboardBridge::maxPixels * 8 / (1024 * 1024)) + 1;
        // A limit of 0 means no limit in Qt and must stay so. Otherwise the limit is raised, never
        // lowered, and it holds for the whole process.
        if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < neededMiB)
            QImageReader::setAllocationLimit(neededMiB);
        return true;
    }();
    Q_UNUSED(done);
}

// The Qt image plugin for a sniffed format; none for a format we don't take.
// Decoding only with it keeps the other installed plugins (SVG, XPM, ICO ...)
// away from bytes another app or the server put under an image type.
QByteArray readerFormat(ImageFormat format)
{
    // HEIC has no entry because HeifImage handles it; callers have to branch off before they ask
    // for a reader.
    switch (ImageFormat::Value(format)) {
    case ImageFormat::png: return "png";
    case ImageFormat::jpeg: return "jpeg";
    case ImageFormat::gif: return "gif";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::webp: return "webp";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::heic:
    case ImageFormat::other: break;
    }
    return {};
}

// A reader that decodes the bytes with the plugin of their sniffed format
// and no other; none when the format is not one we take.
std::unique_ptr<QImageReader> readerFor(QBuffer& buffer)
{
    const QByteArray format = readerFormat(ImageFormat::sniff(buffer.data()));
    if (format.isEmpty())
        return nullptr;
    auto reader = std::make_unique<QImageReader>(&buffer, format);
    // Both kinds of detection are turned off, as either could let Qt pick a plugin other than the
    // one named. The reader keeps a pointer to the buffer, which must outlive it.
    reader->setAutoDetectImageFormat(false);
    reader->setDecideFormatFromContent(false);
    return reader;
}

QByteArray writerFormat(const QString& type)
{
    if (type == PasteboardType::png) return "png";
    if (type == PasteboardType::jpeg) return "jpeg";
    if (type == PasteboardType::tiff) return "tiff";
    if (type == PasteboardType::gif) return "gif";
    if (type == PasteboardType::webp) return "webp";
    if (type == PasteboardType::bmp) return "bmp";
    return {};
}

// An opaque picture: no alpha channel, or one whose alpha is only padding.
bool isOpaque(const QImage& image)
{
    return !image.hasAlphaChannel();
}

// Serves the PNG and TIFF forms of an image clip when a reader asks for them.
class ImageProvider final : public PasteboardDataProvider {
public:
    // Holds a share of the clip's bytes, so the promised forms can still be made after write() has
    // returned.
    explicit ImageProvider(QByteArray data) : m_data(std::move(data)) {}

    std::optional<QByteArray> provideData(const QString& type) override
    {
        if (type != PasteboardType::png && type != PasteboardType::tiff)
            return std::nullopt;
        // Decoding happens anew for each request, and a failure to decode or encode shows as no
        // data.
        const auto image = PasteboardBridge::decodeImage(m_data);
        if (!image)
            return std::nullopt;
        return PasteboardBridge::encode(*image, type);
    }

private:
    const QByteArray m_data;
};

} // namespace

// ---- Reading ---------------------------------------------------------------

std::optional<QString> PasteboardBridge::Capture::linkCodeText() const
{
    if (!string)
        return std::nullopt;
    const QString trimmed = string->trimmed();
    // The code must start the text once outer white space is gone; a code in the middle of a
    // sentence is not taken.
    if (!trimmed.startsWith(LinkCode::prefix))
        return std::nullopt;
    return trimmed;
}

const QStringList& PasteboardBridge::sensitiveTypes()
{
    static const QStringList types = {
        PasteboardType::concealed,
        PasteboardType::transient,
        PasteboardType::autoGenerated,
        QStringLiteral("com.agilebits.onepassword"),
        QStringLiteral("com.typeit4me.clipping"),
        QStringLiteral("de.petermaurer.TransientPasteboardType"),
    };
    return types;
}

bool PasteboardBridge::isSensitive(const QStringList& types)
{
    for (const QString& type : types)
        if (sensitiveTypes().contains(type))
            return true;
    return false;
}

bool PasteboardBridge::isLonelyURL(const QString& text)
{
    return !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n'))
        && (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")));
}

std::optional<PasteboardBridge::Capture> PasteboardBridge::capture(Pasteboard& pasteboard)
{
    const QStringList types = pasteboard.types();
    // Decided from the type names alone, before any data is read. The marker is the one write()
    // sets, so a clip written here does not come back as a new one.
    if (types.isEmpty() || isSensitive(types) || types.contains(syncedMarker))
        return std::nullopt;

    Capture capture;
    if (auto source = pasteboard.data(sourceType))
        capture.source = QString::fromUtf8(*source);

    // Files win over text and images. When the type is announced but no URL comes out, the search
    // goes on with the text.
    if (types.contains(PasteboardType::fileURL)) {
        const QList<QUrl> files = pasteboard.fileURLs();
        if (!files.isEmpty()) {
            capture.files = files;
            return capture;
        }
    }

    if (auto string = pasteboard.string()) {
        // A pairing code anywhere in the text drops the whole capture, with any image beside it.
        if (string->contains(PairingCode::prefix))
            return std::nullopt;
        capture.string = string;
        if (!isBlank(*string)) {
            RichText rich{readRich(pasteboard, types, PasteboardType::rtf),
                          readRich(pasteboard, types, PasteboardType::html)};
            if (!rich.isEmpty())
                capture.rich = rich;
            // Ordinary text ends the capture, so an image next to it is never read. A blank text
            // or a lone URL goes on to the image types.
            if (!isLonelyURL(*string))
                return capture;
        }
    }

    // The order is the preference: the first type that is offered and has data is taken, and the
    // rest are not read.
    for (const QString& type : {PasteboardType::png, PasteboardType::jpeg, PasteboardType::heic, PasteboardType::tiff}) {
        if (!types.contains(type))
            continue;
        auto data = pasteboard.data(type);
        if (data && !data->isEmpty()) {
            capture.imageData = data;
            break;
        }
    }
    // May be returned with neither usable text nor an image; content() gives nothing for that.
    return capture;
}

std::optional<ClipContent> PasteboardBridge::content(const Capture& capture)
{
    if (!capture.files.isEmpty()) {
        if (capture.files.size() == 1) {
            const QString path = capture.files.first().toLocalFile();
            // Goes by the file name's extension, so no file is opened just to find out that it is
            // not an image.
            const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
            const QFileInfo info(path);
            if (type.isValid() && type.name().startsWith(QLatin1String("image/")) && info.isFile()
                && info.size() <= maxReadBytes) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly)) {
                    // One byte more than allowed is read, so a file that grew after the size check
                    // comes out too large and is refused by image(). A refused image falls back to
                    // a file clip.
                    if (auto image = PasteboardBridge::image(file.read(maxReadBytes + 1)))
                        return image;
                }
            }
        }
        return ClipContent::makeFiles(capture.files);
    }
    if (capture.string && !isBlank(*capture.string) && !(capture.imageData && isLonelyURL(*capture.string)))
        return ClipContent::makeText(leftGraphemes(*capture.string, maxTextChars));
    if (capture.imageData)
        return image(*capture.imageData);
    return std::nullopt;
}

std::optional<ClipContent> PasteboardBridge::read(Pasteboard& pasteboard)
{
    const auto captured = capture(pasteboard);
    if (!captured)
        return std::nullopt;
    return content(*captured);
}

std::optional<ClipContent> PasteboardBridge::image(const QByteArray& data)
{
    if (data.size() > maxReadBytes)
        return std::nullopt;
    // The cheap checks come first: byte count, then the header, then the pixel count, so an
    // oversized picture is turned away before it is decoded.
    const auto size = imageInfo(data);
    if (!size)
        return std::nullopt;
    // Kept bytes are decoded later for thumbnails and uploads, so the budget holds here too.
    if (qint64(size->width()) * size->height() > maxPixels) {
        qCInfo(lcImages) << "image refused:" << size->width() << "x" << size->height() << "is above the pixel budget";
        return std::nullopt;
    }
    const ImageFormat format = ImageFormat::sniff(data);
    if (format == ImageFormat::png && !pngHasImageData(data)) {
        qCInfo(lcImages) << "image refused: a PNG header without image data";
        return std::nullopt;
    }
    // These three are kept byte for byte, which avoids a second lossy JPEG pass and keeps the
    // frames of an animated GIF.
    if (format == ImageFormat::png || format == ImageFormat::jpeg || format == ImageFormat::gif)
        return ClipContent::makeImage(data, size->width(), size->height());

    const auto decoded = decodeImage(data);
    if (!decoded)
        return std::nullopt;
    // Opaque HEIC and WebP pictures become JPEG. TIFF, BMP and pictures with alpha become PNG,
    // which loses no detail and can hold the transparency.
    const bool jpeg = format != ImageFormat::tiff && format != ImageFormat::bmp && format != ImageFormat::other
        && isOpaque(*decoded);
    const auto encoded = jpeg ? encode(*decoded, PasteboardType::jpeg, capturedJpegQuality)
                              : encode(*decoded, PasteboardType::png);
    if (!encoded || encoded->size() > maxReadBytes)
        return std::nullopt;
    // The size comes from the decoded picture, which is already upright, and so matches the newly
    // encoded bytes.
    return ClipContent::makeImage(*encoded, decoded->width(), decoded->height());
}

std::optional<ClipContent> PasteboardBridge::contentFromImageBytes(const QByteArray& data,
                                                                   const std::optional<QString>& mime)
{
    // The declared type has no say; the format is sniffed from the bytes.
    Q_UNUSED(mime);
    return image(data);
}

// ---- Writing ---------------------------------------------------------------

qint64 PasteboardBridge::write(const ClipContent& content, const std::optional<RichText>& rich, bool plain,
                               bool concealed, bool transient, Pasteboard& pasteboard)
{
    // Text and an image make one item with several forms, while files make one item for each URL.
    QList<PasteboardItem> items;
    switch (content.type) {
    case ClipContent::Case::text: {
        PasteboardItem item;
        item.setData(PasteboardType::string, content.text.toUtf8());
        if (!plain && rich) {
            if (rich->rtf)
                item.setData(PasteboardType::rtf, *rich->rtf);
            if (rich->html)
                item.setData(PasteboardType::html, *rich->html);
        }
        items.append(item);
        break;
    }
    case ClipContent::Case::image: {
        // The clip's own bytes now; other forms only when a reader asks, so a write decodes nothing.
        const ImageFormat format = ImageFormat::sniff(content.data);
        PasteboardItem item;
        item.setData(format.uti(), content.data);
        // The form already set is not promised again: a PNG clip promises TIFF, a JPEG clip
        // promises both.
        for (const QString& type : {PasteboardType::png, PasteboardType::tiff})
            if (type != format.uti())
                item.promisedTypes.append(type);
        item.provider = std::make_shared<ImageProvider>(content.data);
        items.append(item);
        break;
    }
    case ClipContent::Case::files:
        for (const QUrl& url : content.files) {
            PasteboardItem item;
            item.setData(PasteboardType::fileURL, url.toString(QUrl::FullyEncoded).toUtf8());
            items.append(item);
        }
        // An empty file list still needs an item, because the markers below go on the first one.
        if (items.isEmpty())
            items.append(PasteboardItem{});
        break;
    }

    PasteboardItem& first = items.first();
    // The markers carry no data; their presence among the types is what counts.
    first.setData(syncedMarker, QByteArray());
    if (concealed)
        first.setData(concealedType, QByteArray());
    if (transient)
        first.setData(transientType, QByteArray());
    return pasteboard.setItems(items);
}

// ---- Images ----------------------------------------------------------------

std::optional<QSize> PasteboardBridge::imageInfo(const QByteArray& data)
{
    // Must come before readerFor(), which has no reader for HEIC.
    if (ImageFormat::sniff(data) == ImageFormat::heic)
        return HeifImage::size(data);

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const auto reader = readerFor(buffer);
    if (!reader)
        return std::nullopt;
    QSize size = reader->size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    // Orientations 5 to 8 turn the picture by a quarter.
    if (reader->transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // This is the size as seen on screen: a stored 4000 × 3000 picture with a quarter turn is
    // reported as 3000 × 4000.
    return size;
}

std::optional<QImage> PasteboardBridge::decodeImage(const QByteArray& data, std::optional<int> maxPixel)
{
    const auto upright = imageInfo(data);
    if (!upright)
        return std::nullopt;
    // Width × height come from the header: a crafted size is refused before anything is allocated.
    if (qint64(upright->width()) * upright->height() > maxPixels) {
        qCInfo(lcImages) << "decoding refused:" << upright->width() << "x" << upright->height()
                         << "is above the pixel budget";
        return std::nullopt;
    }
    const int longer = std::max(upright->width(), upright->height());
    // The target never exceeds the longer side, so a small picture is not enlarged, and it is at
    // least 1 even for a limit of 0. For 4000 × 3000 with a limit of 1000 the scale is 0.25 and
    // the result 1000 × 750.
    const int target = std::max(1, maxPixel ? std::min(longer, *maxPixel) : longer);
    const double scale = double(target) / longer;
    // The lower bound keeps very thin pictures alive: a side of 1 at scale 0.25 rounds to 0 and is
    // put back to 1.
    auto scaled = [scale](int side) { return std::max(1, int(std::lround(side * scale))); };

    std::optional<QImage> image;
    if (ImageFormat::sniff(data) == ImageFormat::heic) {
        // HEIC is decoded at full size and shrunk afterwards, whereas the readers below are given
        // the smaller size beforehand.
        image = HeifImage::decode(data, maxPixels);
        if (image && target < longer)
            image = image->scaled(scaled(image->width()), scaled(image->height()), Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation);
    } else {
        // Has to run before read(), which would otherwise refuse large pictures that are within
        // the budget.
        allowBudgetAllocations();
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        const auto reader = readerFor(buffer);
        if (!reader)
            return std::nullopt;
        // Turns the pixels upright, in line with the size imageInfo() reports.
        reader->setAutoTransform(true);
        if (target < longer) {
            // The scaled size applies before the orientation turns the picture.
            const QSize raw = reader->size();
            reader->setScaledSize(QSize(scaled(raw.width()), scaled(raw.height())));
        }
        QImage decoded = reader->read();
        if (!decoded.isNull())
            image = std::move(decoded);
    }
    if (!image || image->isNull())
        return std::nullopt;
    return image;
}

std::optional<QByteArray> PasteboardBridge::encode(const QImage& image, const QString& type,
                                                   std::optional<double> quality)
{
    // A type without a writer, HEIC among them, gives nothing.
    const QByteArray format = writerFormat(type);
    if (format.isEmpty() || image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Qt takes a quality from 0 to 100, so 0.92 becomes 92. Without a value the format's own
    // default applies.
    if (quality)
        writer.setQuality(int(std::lround(std::clamp(*quality, 0.0, 1.0) * 100)));
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

std::optional<PasteboardBridge::Upload> PasteboardBridge::upload(const QByteArray& data, int width, int height)
{
    const ImageFormat format = ImageFormat::sniff(data);
    // A PNG or JPEG within the byte and side limits goes out unchanged. The sides tested and
    // returned here are the caller's, not read from the data.
    if ((format == ImageFormat::png || format == ImageFormat::jpeg) && data.size() <= uploadTargetBytes
        && width <= uploadMaxSide && height <= uploadMaxSide)
        return Upload{data, format.mime(), width, height};

    auto decoded = decodeImage(data);
    if (!decoded)
        return std::nullopt;
    // Done before drawing, because the canvas below carries no colour space and the numbers would
    // otherwise be kept without their meaning.
    if (decoded->colorSpace().isValid() && decoded->colorSpace() != QColorSpace(QColorSpace::SRgb))
        decoded->convertToColorSpace(QColorSpace::SRgb);

    const int longer = std::max(decoded->width(), decoded->height());
    // Capped at 1, so a picture is only shrunk. At twice the permitted longer side the factor is
    // 0.5, and both sides are halved.
    const double factor = std::min(1.0, double(uploadMaxSide) / longer);
    const int newWidth = std::max(1, int(std::lround(decoded->width() * factor)));
    const int newHeight = std::max(1, int(std::lround(decoded->height() * factor)));
    const bool alpha = !isOpaque(*decoded);

    QImage drawn(newWidth, newHeight, QImage::Format_RGBA8888_Premultiplied);
    if (drawn.isNull())
        return std::nullopt;
    drawn.fill(alpha ? Qt::transparent : Qt::white);
    {
        // The inner scope ends the painter before `drawn` is shared or encoded.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, newWidth, newHeight), *decoded);
    }
    // Frees the full-size pixels before encoding needs memory of its own.
    decoded.reset();

    QImage forJpeg = drawn;
    if (alpha) {
        const auto png = encode(drawn, PasteboardType::png);
        // PNG is the form that keeps the transparency, so it is preferred if it fits; otherwise
        // the picture goes on to JPEG.
        if (png && png->size() <= uploadTargetBytes)
            return Upload{*png, ImageFormat(ImageFormat::png).mime(), newWidth, newHeight};
        // JPEG has no alpha channel, so the transparent parts are laid over white first.
        QImage flat(newWidth, newHeight, QImage::Format_RGBX8888);
        if (!flat.isNull()) {
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, drawn);
            painter.end();
            forJpeg = flat;
        }
    }

    for (double quality : uploadJpegQualities) {
        const auto jpeg = encode(forJpeg, PasteboardType::jpeg, quality);
        if (!jpeg)
            continue;
        // Comparing doubles with == works here, because the loop value is a copy of the very
        // element it is compared with.
        const bool last = quality == uploadJpegQualities[std::size(uploadJpegQualities) - 1];
        // The earlier qualities must meet the target size; the last may exceed it up to the hard
        // limit, so a detailed picture still gets through. Above that limit nothing is returned.
        if (jpeg->size() <= uploadTargetBytes || (last && jpeg->size() <= maxImageBytes))
            return Upload{*jpeg, ImageFormat(ImageFormat::jpeg).mime(), newWidth, newHeight};
    }
    return std::nullopt;
}

} // namespace pemzo

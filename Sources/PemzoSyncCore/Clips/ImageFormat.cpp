/*
 * Tells image formats apart by their leading bytes and maps them to a short name, a MIME type, a
 * pasteboard type and a display label. sniff() yields the value from raw data; mime() and label()
 * build on rawValue(), so changing a raw name changes those two as well. fromRawValue() reverses
 * rawValue() by trying the values of all().
 */
#include "PemzoSyncCore/Clips/ImageFormat.h"

#include "PemzoPlatform/Clipboard/Pasteboard.h"

namespace pemzo {

namespace {

bool hasBytesAt(const QByteArray& data, qsizetype offset, QByteArrayView bytes)
{
    // The size test has to come first, because sliced() requires a range inside the data.
    return data.size() >= offset + bytes.size() && QByteArrayView(data).sliced(offset, bytes.size()) == bytes;
}

} // namespace

QString ImageFormat::rawValue() const
{
    switch (m_value) {
    case png: return QStringLiteral("png");
    case jpeg: return QStringLiteral("jpeg");
    case gif: return QStringLiteral("gif");
    case heic: return QStringLiteral("heic");
    case tiff: return QStringLiteral("tiff");
    case webp: return QStringLiteral("webp");
    case bmp: return QStringLiteral("bmp");
    case other: break;
    }
    return QStringLiteral("other");
}

QString ImageFormat::mime() const
{
    if (m_value == other)
        return QStringLiteral("application/octet-stream");
    return QStringLiteral("image/") + rawValue();
}

QString ImageFormat::uti() const
{
    switch (m_value) {
    case png: return PasteboardType::png;
    case jpeg: return PasteboardType::jpeg;
    case gif: return PasteboardType::gif;
    case heic: return PasteboardType::heic;
    case tiff: return PasteboardType::tiff;
    case webp: return PasteboardType::webp;
    case bmp: return PasteboardType::bmp;
    case other: break;
    }
    return PasteboardType::image;
}

QString ImageFormat::label() const
{
    return m_value == other ? QStringLiteral("Image") : rawValue().toUpper();
}

std::optional<ImageFormat> ImageFormat::fromRawValue(const QString& raw)
{
    // The comparison is exact: "PNG" in capitals gives nothing, while "other" gives the value of
    // that name.
    for (ImageFormat format : all())
        if (format.rawValue() == raw)
            return format;
    return std::nullopt;
}

ImageFormat ImageFormat::sniff(const QByteArray& data)
{
    const QByteArray head = data.left(16);
    if (hasBytesAt(head, 0, "\x89PNG"))
        return png;
    if (hasBytesAt(head, 0, "\xFF\xD8\xFF"))
        return jpeg;
    if (hasBytesAt(head, 0, "GIF8"))
        return gif;
    // The explicit length 4 keeps the zero byte in the comparison; a view made from the bare
    // literal would end at it.
    if (hasBytesAt(head, 0, QByteArrayView("II*\0", 4)) || hasBytesAt(head, 0, QByteArrayView("MM\0*", 4)))
        return tiff;
    if (hasBytesAt(head, 0, "RIFF") && hasBytesAt(head, 8, "WEBP"))
        return webp;
    // The brand follows "ftyp" at offset 8 and is four bytes long, hence the twelve bytes asked
    // for.
    if (head.size() >= 12 && hasBytesAt(head, 4, "ftyp")) {
        static const char* const brands[] = {"heic", "heix", "hevc", "heim", "heis", "hevm", "hevs", "mif1", "msf1"};
        for (const char* brand : brands)
            if (hasBytesAt(head, 8, brand))
                return heic;
    }
    if (hasBytesAt(head, 0, "BM"))
        return bmp;
    return other;
}

QList<ImageFormat> ImageFormat::all()
{
    return {png, jpeg, gif, heic, tiff, webp, bmp, other};
}

} // namespace pemzo

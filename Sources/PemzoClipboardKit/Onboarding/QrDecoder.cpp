#include "PemzoClipboardKit/Onboarding/QrDecoder.h"

#include <zbar.h>

namespace pemzo {

using namespace zbar;

QrDecoder::QrDecoder()
    : m_scanner(zbar_image_scanner_create())
{
    zbar_image_scanner_set_config(m_scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(m_scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Without it zbar guesses a text encoding and converts the bytes.
    zbar_image_scanner_set_config(m_scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
}

QrDecoder::~QrDecoder() { zbar_image_scanner_destroy(m_scanner); }

QStringList QrDecoder::decode(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QImage grey = picture.format() == QImage::Format_Grayscale8
        ? picture
        : picture.convertToFormat(QImage::Format_Grayscale8);
    // A large frame is read at half size first: a code that fills a fair part
    // of it still reads there, in a quarter of the time.
    if (grey.width() < halvedFrom)
        return scan(grey, 1);
    const QStringList payloads = scan(halved(grey), 1);
    if (!payloads.isEmpty())
        return payloads;
    // A small code still has modules a few pixels wide at full size: every
    // other line finds it.
    return scan(grey, 2);
}

QImage QrDecoder::halved(const QImage& grey)
{
    const int width = grey.width() / 2;
    const int height = grey.height() / 2;
    QImage out(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const uchar* top = grey.constScanLine(2 * y);
        const uchar* bottom = grey.constScanLine(2 * y + 1);
        uchar* to = out.scanLine(y);
        for (int x = 0; x < width; ++x)
            to[x] = uchar((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
    }
    return out;
}

QStringList QrDecoder::scan(const QImage& grey, int density)
{
    zbar_image_scanner_set_config(m_scanner, ZBAR_NONE, ZBAR_CFG_X_DENSITY, density);
    zbar_image_scanner_set_config(m_scanner, ZBAR_NONE, ZBAR_CFG_Y_DENSITY, density);
    // zbar reads the plane row after row with no padding between them.
    const int width = grey.width();
    const int height = grey.height();
    QByteArray packed;
    const uchar* plane = grey.constBits();
    if (grey.bytesPerLine() != width) {
        packed.resize(qsizetype(width) * height);
        for (int y = 0; y < height; ++y)
            memcpy(packed.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));
        plane = reinterpret_cast<const uchar*>(packed.constData());
    }

    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(width), unsigned(height));
    zbar_image_set_data(image, plane, unsigned(qsizetype(width) * height), nullptr);
    QStringList payloads;
    if (zbar_scan_image(m_scanner, image) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol))
            payloads << QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
    }
    zbar_image_destroy(image);
    return payloads;
}

} // namespace pemzo

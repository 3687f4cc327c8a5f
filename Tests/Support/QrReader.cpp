#include "Support/QrReader.h"

#include <zbar.h>

using namespace zbar;

namespace pemzo::test {

QStringList qrPayloads(const QImage& image)
{
    // zbar wants a quiet margin around the code and enough pixels per module.
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray plane;
    plane.reserve(grey.width() * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        plane.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* frame = zbar_image_create();
    zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame, unsigned(grey.width()), unsigned(grey.height()));
    zbar_image_set_data(frame, plane.constData(), unsigned(plane.size()), nullptr);

    QStringList payloads;
    if (zbar_scan_image(scanner, frame) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame); symbol;
             symbol = zbar_symbol_next(symbol)) {
            payloads << QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
        }
    }
    zbar_image_destroy(frame);
    zbar_image_scanner_destroy(scanner);
    return payloads;
}

} // namespace pemzo::test

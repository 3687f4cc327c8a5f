/*
 * Encodes text as a QR code with libqrencode, draws it at one pixel per module and scales that to
 * the size asked for, giving no image if the text is empty or can't be encoded.
 */
#include "PemzoClipboardKit/AccountView/QRCode.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace pemzo::QRCode {

namespace {

// Light modules kept on every side, which scanners need to find the code's edge.
constexpr int quietZone = 4;

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

std::optional<QImage> image(const QString& text, double size)
{
    const QByteArray bytes = text.toUtf8();
    // Written as a negation so that NaN is refused too.
    if (bytes.isEmpty() || !(size > 0))
        return std::nullopt;
    const std::unique_ptr<QRcode, FreeCode> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return std::nullopt;

    // A code 21 modules wide gives an image of 21 + 2 * 4 = 29 pixels a side.
    const int modules = code->width + 2 * quietZone;
    QImage plain(modules, modules, QImage::Format_Grayscale8);
    plain.fill(255);
    for (int y = 0; y < code->width; ++y) {
        uchar* line = plain.scanLine(y + quietZone);
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit tells dark from light; the others hold details of the encoding.
            if (code->data[y * code->width + x] & 1)
                line[x + quietZone] = 0;
        }
    }
    // Scaled as a whole, without smoothing, so the modules keep their edges;
    // the scale need not be whole.
    const int side = std::max(1, int(std::lround(size)));
    return plain.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace pemzo::QRCode

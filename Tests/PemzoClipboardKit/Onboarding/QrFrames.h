#pragma once

// QR codes as a camera would hand them over, for the scanner's tests (header
// only): pictures made with libqrencode, and video frames of them.

#include "PemzoClipboardKit/AccountView/QRCode.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace pemzo::test {

// A pairing code of real length: a random 32-byte key and a user id.
inline QString realPairingCode()
{
    PairingCode code;
    code.key = PairingCode::newKey();
    code.userId = QStringLiteral("6f1c2b8e-3d4a-4f7e-9b21-0c5d8e7a9f30");
    return code.encoded();
}

// The codes side by side on a white picture of the given size, each `side` wide.
inline QImage codesPicture(const QStringList& texts, QSize size = {640, 480}, int side = 300)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    int x = 0;
    for (const QString& text : texts) {
        const std::optional<QImage> code = QRCode::image(text, side);
        if (!code)
            return {};
        p.drawImage(x, (size.height() - code->height()) / 2, *code);
        x += code->width();
    }
    return picture;
}

// The picture as a frame of the camera's kind: its brightness in the luma of
// YUV frames (colourless), its pixels in BGRA.
inline QVideoFrame frameOf(const QImage& picture, QVideoFrameFormat::PixelFormat format)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const QImage colour = picture.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(picture.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const int width = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* luma = grey.constScanLine(y);
        uchar* line = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0);
        switch (format) {
        case QVideoFrameFormat::Format_Y8:
        case QVideoFrameFormat::Format_NV12:
            std::memcpy(line, luma, size_t(width));
            break;
        case QVideoFrameFormat::Format_YUYV:
            for (int x = 0; x < width; ++x) {
                line[2 * x] = luma[x];
                line[2 * x + 1] = 128;
            }
            break;
        default:
            // ARGB32 lies in memory as B, G, R, A on this machine.
            std::memcpy(line, colour.constScanLine(y), size_t(width) * 4);
            break;
        }
    }
    if (format == QVideoFrameFormat::Format_NV12) {
        for (int y = 0; y < picture.height() / 2; ++y)
            std::memset(frame.bits(1) + qsizetype(y) * frame.bytesPerLine(1), 128, size_t(width));
    }
    frame.unmap();
    return frame;
}

} // namespace pemzo::test

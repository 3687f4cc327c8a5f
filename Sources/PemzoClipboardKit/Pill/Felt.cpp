/*
 * Supplies the fixed colours and the noise tile for the felt look. Each colour and the finished
 * picture is a function-local static, built on the first call and returned by reference
 * afterwards. grain wraps the output of grainBytes, which itself computes a new buffer on every
 * call.
 */
#include "PemzoClipboardKit/Pill/Felt.h"

namespace pemzo {

namespace {

// The 64-bit golden-ratio constant.
constexpr quint64 grainSeed = 0x9E3779B97F4A7C15ULL;

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

} // namespace

const QColor& Felt::ink() { static const QColor c = rgb(0.08, 0.08, 0.33); return c; }
const QColor& Felt::indigo() { static const QColor c = rgb(0.19, 0.2, 0.8); return c; }
const QColor& Felt::peach() { static const QColor c = rgb(0.97, 0.63, 0.49); return c; }
const QColor& Felt::mint() { static const QColor c = rgb(0.56, 0.97, 0.75); return c; }
const QColor& Felt::cream() { static const QColor c = rgb(1, 0.9, 0.82); return c; }
const QColor& Felt::coral() { static const QColor c = rgb(1, 0.48, 0.42); return c; }

QByteArray Felt::grainBytes()
{
    QByteArray bytes(grainPixels * grainPixels * 4, Qt::Uninitialized);
    // xorshift needs a state other than zero, since zero would only ever produce zero.
    quint64 state = grainSeed;
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        // xorshift64
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder is 0 to 115, so greys run from 70 to 185. Those above 127 may turn
        // negative as char, but the byte read back as uchar is the same.
        const char grey = char(70 + state % 116);
        bytes[i] = grey;
        bytes[i + 1] = grey;
        bytes[i + 2] = grey;
        // Full alpha makes premultiplied and plain colour values identical, so the bytes fit the
        // format grain gives them.
        bytes[i + 3] = char(255);
    }
    return bytes;
}

const QImage& Felt::grain()
{
    static const QImage image = [] {
        const QByteArray bytes = grainBytes();
        // Copied out of the buffer, which goes away.
        QImage picture = QImage(reinterpret_cast<const uchar*>(bytes.constData()), grainPixels, grainPixels,
                                grainPixels * 4, QImage::Format_RGBA8888_Premultiplied)
                             .copy();
        // 160 / 80 gives a ratio of 2, so two pixels cover one point.
        if (!picture.isNull())
            picture.setDevicePixelRatio(grainPixels / grainPoints);
        return picture;
    }();
    return image;
}

} // namespace pemzo

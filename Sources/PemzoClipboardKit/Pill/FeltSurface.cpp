/*
 * Paints a felt panel in software. paint asks render for a picture at the device's pixel ratio and
 * draws it at the rect's corner. render stacks the gradient, the glow and the grain over the full
 * rect, then multiplies the result by a mask of the shape. Only the grain pixmap is kept between
 * calls; the rest is drawn afresh each time.
 */
#include "PemzoClipboardKit/Pill/FeltSurface.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Pill/Felt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

const QColor& alarmRed()
{
    static const QColor c = QColor::fromRgbF(0.42f, 0.13f, 0.3f);
    return c;
}

constexpr double grainOpacity = 0.85;

} // namespace

QImage FeltSurface::render(const QSizeF& size, qreal ratio) const
{
    // Rounded up so a fractional size is fully covered: 100.5 points at ratio 1.5 is 150.75, so
    // 151 pixels. An empty size yields a null image, which paint skips.
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QRectF rect(QPointF(0, 0), size);
    // Keeps the opacities below within range: at warmth 1 the inner stop is already 0.78 + 0.22 =
    // 1.
    const double warm = std::clamp(warmth, 0.0, 1.0);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fall(rect.topLeft(), rect.bottomLeft());
    fall.setColorAt(0, Felt::ink());
    fall.setColorAt(1, alarm ? alarmRed() : Felt::indigo());
    p.fillRect(rect, fall);

    // An ellipse over the rect's proportions: a unit circle stretched to its size.
    const QColor glow = alarm ? Felt::coral() : Felt::peach();
    const double reach = 0.7 + 0.25 * warm;
    // In fractions of the rect: the centre lies 26% across and 8% of the height below the bottom
    // edge, and the radius goes from 0.7 to 0.95 with warmth.
    QRadialGradient rise(QPointF(0.26, 1.08), reach);
    rise.setColorAt(0, DivuPalette::withOpacity(glow, 0.78 + 0.22 * warm));
    rise.setColorAt(0.5, DivuPalette::withOpacity(glow, 0.3 + 0.3 * warm));
    rise.setColorAt(1, Qt::transparent);
    QBrush brush(rise);
    // A scale alone is enough because rect starts at the origin. In a 200 by 50 rect the centre
    // lands at (52, 54).
    brush.setTransform(QTransform::fromScale(rect.width(), rect.height()));
    p.fillRect(rect, brush);

    // Converted once; the grain itself is made once too.
    static const QPixmap tile = QPixmap::fromImage(Felt::grain());
    if (!tile.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Overlay mixes with the colours beneath, so the grain has to come after both gradients.
        p.setCompositionMode(QPainter::CompositionMode_Overlay);
        p.setOpacity(grainOpacity);
        p.drawTiledPixmap(rect, tile);
        // Left at 0.85, the opacity would also weaken the mask drawn below.
        p.setOpacity(1);
    }

    // Cut to the shape last, through a mask, so its edge stays smooth.
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the mask is read.
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.fillPath(shape.path(rect), Qt::black);
    }
    // Keeps what is painted in proportion to the mask's alpha: all of it inside, nothing outside,
    // a part along the smoothed edge.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(QPointF(0, 0), mask);
    p.end();
    return image;
}

void FeltSurface::paint(QPainter* painter, const QRectF& rect) const
{
    const QImage image = render(rect.size(), painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    if (!image.isNull())
        painter->drawImage(rect.topLeft(), image);
}

} // namespace pemzo

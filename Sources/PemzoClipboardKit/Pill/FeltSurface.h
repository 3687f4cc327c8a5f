#pragma once

#include "PemzoClipboardKit/Pill/PillShape.h"

#include <QImage>

class QPainter;

namespace pemzo {

// The felt background: a dark blue gradient, a warm glow rising from below
// the lower left that grows with warmth (0 to 1), and the grain over both,
// cut to the shape. alarm turns it red and coral.
struct FeltSurface {
    PillShape shape;
    double warmth = 0;
    bool alarm = false;

    // The layers flattened into one picture of the rect's size, clear outside the shape.
    QImage render(const QSizeF& size, qreal ratio) const;
    void paint(QPainter* painter, const QRectF& rect) const;
};

} // namespace pemzo

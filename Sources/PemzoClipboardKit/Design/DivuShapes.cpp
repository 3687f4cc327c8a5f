#include "PemzoClipboardKit/Design/DivuShapes.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace pemzo {

QPainterPath DivuShapes::pill(const QRectF& rect)
{
    QPainterPath path;
    const qreal r = std::min(rect.height(), rect.width()) / 2.0;
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath DivuShapes::rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::min({radius, rect.width() / 2.0, rect.height() / 2.0});
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath DivuShapes::pillRing(const QRectF& rect, qreal width)
{
    QPainterPath path = pill(rect);
    path.addPath(pill(rect.adjusted(width, width, -width, -width)));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QPainterPath DivuShapes::roundedRing(const QRectF& rect, qreal radius, qreal width)
{
    QPainterPath path = rounded(rect, radius);
    path.addPath(rounded(rect.adjusted(width, width, -width, -width), std::max<qreal>(0, radius - width)));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void DivuShapes::paintControlPill(QWidget* widget)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = widget->rect();
    p.fillPath(pill(r), DivuPalette::control().resolve(widget));
    p.fillPath(pillRing(r, 1), DivuPalette::controlEdge().resolve(widget));
}

} // namespace pemzo

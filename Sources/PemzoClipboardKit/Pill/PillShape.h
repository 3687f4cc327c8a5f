#pragma once

#include <QPainterPath>
#include <QRectF>

namespace pemzo {

// The pill's outline: a capsule, or with a detail line a rounded rectangle
// of radius 18. Used for the background, the outline stroke and the tap area.
struct PillShape {
    static constexpr qreal expandedRadius = 18;

    bool expanded = false;
    qreal inset = 0;

    // The same shape, inset further.
    PillShape insetBy(qreal amount) const { return {expanded, inset + amount}; }
    QRectF rectIn(const QRectF& rect) const { return rect.adjusted(inset, inset, -inset, -inset); }
    qreal radiusIn(const QRectF& rect) const;
    QPainterPath path(const QRectF& rect) const;
    bool operator==(const PillShape&) const = default;
};

} // namespace pemzo

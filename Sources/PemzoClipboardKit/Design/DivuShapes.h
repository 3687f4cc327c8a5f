#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QColor;
class QWidget;

namespace pemzo {

// Capsules, rings and rounded rectangles shared by the controls.
class DivuShapes {
public:
    static QPainterPath pill(const QRectF& rect);
    static QPainterPath rounded(const QRectF& rect, qreal radius);
    // A capsule with the same capsule inset by width cut out (even-odd): a
    // ring of that thickness just inside the capsule's edge.
    static QPainterPath pillRing(const QRectF& rect, qreal width);
    // The same ring for a rounded rectangle of the given radius.
    static QPainterPath roundedRing(const QRectF& rect, qreal radius, qreal width);
    // Paints the whole widget as a control's capsule: the control fill and
    // its 1-pt edge, in the widget's scheme.
    static void paintControlPill(QWidget* widget);
};

} // namespace pemzo

#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cmath>
#include <numbers>

// What the glyph tables share: the square a glyph is drawn in, measured in
// units of its size from its centre, and the shapes several glyphs are made of.
namespace pemzo::DivuGlyph {

struct Glyph {
    QPointF c;
    qreal s;
    qreal w;
    QColor color;

    QPointF at(qreal x, qreal y) const { return c + QPointF(x * s, y * s); }
    QRectF rect(qreal left, qreal top, qreal right, qreal bottom) const { return QRectF(at(left, top), at(right, bottom)); }
    // The farthest a stroke's centre line may lie from the centre and stay inside the box, in units.
    qreal e() const { return 0.5 - w / (2 * s); }
    // The same in pixels, for circles.
    qreal fit() const { return s / 2 - w / 2; }
};

// One table row: a name, how it is drawn, and whether that drawing is the filled one.
struct Entry {
    const char* name;
    void (*paint)(QPainter*, const Glyph&, bool filled);
    bool filled;
};

template <std::size_t N>
const Entry* find(const Entry (&entries)[N], const QString& name)
{
    for (const Entry& entry : entries) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

// Draws name's row of the table in the frame's box with the painter's pen; false when it has none.
template <std::size_t N>
bool paint(const Entry (&entries)[N], QPainter* p, const QString& name, const QRectF& box, qreal stroke,
           const QColor& color)
{
    const Entry* entry = find(entries, name);
    if (!entry)
        return false;
    p->save();
    entry->paint(p, Glyph{box.center(), box.width(), stroke, color}, entry->filled);
    p->restore();
    return true;
}

inline QPointF polar(const QPointF& c, qreal radius, qreal degrees)
{
    const qreal a = degrees * std::numbers::pi / 180.0;
    return c + QPointF(radius * std::cos(a), -radius * std::sin(a));
}

inline QRectF around(const QPointF& c, qreal radius)
{
    return QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
}

inline QPainterPath stroked(const QPainterPath& path, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

inline QPainterPath line(const QPointF& a, const QPointF& b)
{
    QPainterPath path(a);
    path.lineTo(b);
    return path;
}

// A shape as the pen would outline it, filled solid, so a filled glyph keeps its outline's size.
inline QPainterPath solid(const QPainterPath& shape, qreal stroke)
{
    return shape.united(stroked(shape, stroke)).simplified();
}

// Fills shape with cut left open, so the ground shows through the marks on it.
inline void fillCut(QPainter* p, const QPainterPath& shape, const QPainterPath& cut, const Glyph& g)
{
    p->fillPath(shape.subtracted(cut), g.color);
}

// A dot of the ink, radius in pixels.
inline void dot(QPainter* p, const QPointF& at, qreal radius, const Glyph& g)
{
    QPainterPath round;
    round.addEllipse(at, radius, radius);
    p->fillPath(round, g.color);
}

// A four-pointed star with sides curving in; radius in units.
inline QPainterPath star(const Glyph& g, qreal x, qreal y, qreal radius)
{
    const QPointF c = g.at(x, y);
    const qreal r = radius * g.s, k = r * 0.2;
    QPainterPath path(c + QPointF(0, -r));
    path.quadTo(c + QPointF(k, -k), c + QPointF(r, 0));
    path.quadTo(c + QPointF(k, k), c + QPointF(0, r));
    path.quadTo(c + QPointF(-k, k), c + QPointF(-r, 0));
    path.quadTo(c + QPointF(-k, -k), c + QPointF(0, -r));
    return path;
}

// A speech bubble with its tail at the lower left.
inline QPainterPath bubble(const Glyph& g)
{
    const qreal e = g.e();
    QPainterPath round;
    round.addEllipse(g.rect(-e, -0.4, e, 0.26));
    QPainterPath tail;
    tail.addPolygon(QPolygonF({g.at(-0.3, 0.06), g.at(-0.38, e), g.at(-0.04, 0.22)}));
    tail.closeSubpath();
    return round.united(tail).simplified();
}

} // namespace pemzo::DivuGlyph

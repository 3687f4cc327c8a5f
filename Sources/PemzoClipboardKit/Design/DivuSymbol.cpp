#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pemzo {

namespace {

qreal strokeFor(qreal size, QFont::Weight weight)
{
    const qreal base = std::max<qreal>(1.0, size / 11.0);
    if (weight >= QFont::Bold)
        return base * 1.6;
    if (weight >= QFont::DemiBold)
        return base * 1.35;
    if (weight >= QFont::Medium)
        return base * 1.15;
    return base;
}

const QStringList known = {
    QStringLiteral("info.circle"), QStringLiteral("chevron.up.chevron.down"), QStringLiteral("minus"),
    QStringLiteral("plus"), QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle"),
    QStringLiteral("waveform"), QStringLiteral("xmark"), QStringLiteral("trash"), QStringLiteral("checkmark"),
};

} // namespace

bool DivuSymbol::isKnown(const QString& name) { return known.contains(name); }

void DivuSymbol::paint(QPainter* p, const QString& name, const QRectF& frame, const QColor& color, qreal size,
                       QFont::Weight weight)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QRectF box(0, 0, s, s);
    box.moveCenter(frame.center());
    const qreal w = strokeFor(s, weight);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const qreal r = s / 2.0 - w / 2.0;

    if (name == QLatin1String("info.circle")) {
        p->drawEllipse(c, r, r);
        p->drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.24));
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawEllipse(QPointF(c.x(), c.y() - s * 0.22), w * 0.75, w * 0.75);
    } else if (name == QLatin1String("chevron.up.chevron.down")) {
        const qreal dx = s * 0.3, dy = s * 0.18;
        p->drawPolyline(QPolygonF({{c.x() - dx, c.y() - s * 0.12}, {c.x(), c.y() - s * 0.12 - dy}, {c.x() + dx, c.y() - s * 0.12}}));
        p->drawPolyline(QPolygonF({{c.x() - dx, c.y() + s * 0.12}, {c.x(), c.y() + s * 0.12 + dy}, {c.x() + dx, c.y() + s * 0.12}}));
    } else if (name == QLatin1String("minus")) {
        p->drawLine(QPointF(box.left() + s * 0.15, c.y()), QPointF(box.right() - s * 0.15, c.y()));
    } else if (name == QLatin1String("plus")) {
        p->drawLine(QPointF(box.left() + s * 0.15, c.y()), QPointF(box.right() - s * 0.15, c.y()));
        p->drawLine(QPointF(c.x(), box.top() + s * 0.15), QPointF(c.x(), box.bottom() - s * 0.15));
    } else if (name == QLatin1String("xmark")) {
        const qreal d = s * 0.3;
        p->drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p->drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    } else if (name == QLatin1String("checkmark")) {
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.32, 0), c + QPointF(-s * 0.08, s * 0.25), c + QPointF(s * 0.34, -s * 0.28)}));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawEllipse(c, s / 2.0, s / 2.0);
        p->setPen(QPen(Qt::white, w * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.22, 0), c + QPointF(-s * 0.05, s * 0.17), c + QPointF(s * 0.24, -s * 0.17)}));
    } else if (name == QLatin1String("circle")) {
        p->drawEllipse(c, r, r);
    } else if (name == QLatin1String("waveform")) {
        const qreal heights[] = {0.3, 0.6, 0.95, 0.55, 0.8, 0.35};
        const int n = 6;
        for (int i = 0; i < n; ++i) {
            const qreal x = box.left() + s * (0.1 + 0.8 * i / (n - 1));
            const qreal h = s * heights[i] / 2.0;
            p->drawLine(QPointF(x, c.y() - h), QPointF(x, c.y() + h));
        }
    } else if (name == QLatin1String("trash")) {
        p->drawLine(QPointF(box.left() + s * 0.12, box.top() + s * 0.22), QPointF(box.right() - s * 0.12, box.top() + s * 0.22));
        p->drawLine(QPointF(c.x() - s * 0.12, box.top() + s * 0.1), QPointF(c.x() + s * 0.12, box.top() + s * 0.1));
        p->drawRoundedRect(QRectF(box.left() + s * 0.22, box.top() + s * 0.3, s * 0.56, s * 0.6), s * 0.08, s * 0.08);
    } else {
        p->drawRoundedRect(box.adjusted(s * 0.15, s * 0.15, -s * 0.15, -s * 0.15), s * 0.18, s * 0.18);
    }
    p->restore();
}

} // namespace pemzo

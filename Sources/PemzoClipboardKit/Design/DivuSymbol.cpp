/*
 * Draws named line glyphs, scaled to a requested size and centred in a frame. DivuSymbol::paint
 * sets up one pen, then picks the drawing by name in a long if chain. Names the chain lacks go to
 * the symbol, style and cloud glyph tables in that order, and a plain rounded square is the last
 * resort. icon runs the same paint on a pixmap, and isKnown answers from a separate list plus the
 * same three tables.
 */
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include "PemzoClipboardKit/Design/DivuCloudGlyphs.h"
#include "PemzoClipboardKit/Design/DivuStyleGlyphs.h"
#include "PemzoClipboardKit/Design/DivuSymbolGlyphs.h"

#include <QPainter>
#include <QPixmap>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// The stroke is an eleventh of the size, at least 1, then thickened by weight. Size 22 gives 2, or
// 3.2 in bold; size 8 is raised to 1, and since the factor comes after that floor, bold gives 1.6.
// The weights are tested from heaviest down, as a bold font would also pass the lighter tests.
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

// These are the names drawn by the if chain in DivuSymbol::paint. The two must be changed
// together: a name added to the chain alone would be drawn, yet isKnown would deny it unless a
// glyph table has it.
const QStringList known = {
    QStringLiteral("info.circle"), QStringLiteral("chevron.up.chevron.down"), QStringLiteral("minus"),
    QStringLiteral("plus"), QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle"),
    QStringLiteral("waveform"), QStringLiteral("xmark"), QStringLiteral("trash"), QStringLiteral("checkmark"),
    QStringLiteral("magnifyingglass"), QStringLiteral("xmark.circle.fill"), QStringLiteral("chevron.down"), QStringLiteral("chevron.up"),
    QStringLiteral("square.stack"), QStringLiteral("pin"), QStringLiteral("pin.fill"), QStringLiteral("link"),
    QStringLiteral("photo"), QStringLiteral("doc"), QStringLiteral("doc.on.clipboard"), QStringLiteral("text.alignleft"),
    QStringLiteral("laptopcomputer"), QStringLiteral("iphone"), QStringLiteral("smartphone"), QStringLiteral("arrow.up.circle"),
    QStringLiteral("cursorarrow.click.2"), QStringLiteral("link.badge.plus"), QStringLiteral("lock.fill"),
};

// A pin: round head, short neck, needle; reach is how far a stroke's centre may go from c.
void paintPin(QPainter* p, const QPointF& c, qreal s, qreal reach, const QColor& color, bool filled)
{
    // The cap matters at small sizes. At size 8 with a stroke of 1, paint passes a reach of 3.5,
    // which wins over 0.45 * 8 = 3.6 and keeps the stroke's outer edge inside the box.
    const qreal end = std::min(s * 0.45, reach);
    const QRectF head(c.x() - s * 0.22, c.y() - end, s * 0.44, s * 0.44);
    if (filled)
        p->setBrush(color);
    p->drawEllipse(head);
    p->setBrush(Qt::NoBrush);
    p->drawLine(QPointF(c.x(), head.bottom()), QPointF(c.x(), c.y() + end));
}

} // namespace

QIcon DivuSymbol::icon(const QString& name, const QColor& color, qreal ratio, int side, qreal size)
{
    // The pixmap is sized in device pixels: side 16 at ratio 1.5 makes 24 × 24. Setting the ratio
    // on it lets the drawing below keep to logical units.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, name, QRectF(0, 0, side, side), color, size);
    // Painting ends before the icon takes its copy, so no active painter still holds the pixmap.
    painter.end();
    return QIcon(pixmap);
}

bool DivuSymbol::isKnown(const QString& name)
{
    return known.contains(name) || DivuSymbolGlyphs::draws(name) || DivuStyleGlyphs::draws(name)
        || DivuCloudGlyphs::draws(name);
}

// Only the centre of frame is used; size alone sets the glyph's extent, so a glyph may reach past
// a smaller frame. Branches start with a coloured round-capped pen and no brush, and may change
// both, because the save and restore around the chain return the caller's painter as it was. A
// branch that returned early would skip that restore.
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
    // Radius of a ring whose outer edge just touches the box: size 22 with a stroke of 2 gives 10,
    // and half the stroke brings it to 11.
    const qreal r = s / 2.0 - w / 2.0;
    // The least inset from the box that keeps a stroke inside it.
    auto inset = [w](qreal length) { return std::max(length, w / 2.0); };

    if (name == QLatin1String("info.circle")) {
        p->drawEllipse(c, r, r);
        p->drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.24));
        // Without a pen the dot keeps its exact radius; an outline would add half a stroke all
        // round.
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawEllipse(QPointF(c.x(), c.y() - s * 0.22), w * 0.75, w * 0.75);
    } else if (name == QLatin1String("chevron.up.chevron.down")) {
        const qreal dx = s * 0.3, dy = s * 0.18;
        // The two chevrons mirror each other about the centre, their open ends 0.12 of the size
        // away from it and their tips 0.3 away.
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
        // No pen is set, so the disc can use the full half size where the outlined rings must use
        // r.
        p->drawEllipse(c, s / 2.0, s / 2.0);
        // The tick is white whatever colour was asked for, since it lies on a disc of that colour.
        p->setPen(QPen(Qt::white, w * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.22, 0), c + QPointF(-s * 0.05, s * 0.17), c + QPointF(s * 0.24, -s * 0.17)}));
    } else if (name == QLatin1String("circle")) {
        p->drawEllipse(c, r, r);
    } else if (name == QLatin1String("waveform")) {
        const qreal heights[] = {0.3, 0.6, 0.95, 0.55, 0.8, 0.35};
        const int n = 6;
        for (int i = 0; i < n; ++i) {
            // n must match the number of heights. The six bars stand 0.16 of the size apart, from
            // 0.1 to 0.9 of the box.
            const qreal x = box.left() + s * (0.1 + 0.8 * i / (n - 1));
            // The tallest bar may need the cap: at size 11 with a stroke of 1, its half height of
            // 5.225 becomes 5, leaving room for the round cap.
            const qreal h = std::min(s * heights[i] / 2.0, r);
            p->drawLine(QPointF(x, c.y() - h), QPointF(x, c.y() + h));
        }
    } else if (name == QLatin1String("trash")) {
        p->drawLine(QPointF(box.left() + s * 0.12, box.top() + s * 0.22), QPointF(box.right() - s * 0.12, box.top() + s * 0.22));
        p->drawLine(QPointF(c.x() - s * 0.12, box.top() + s * 0.1), QPointF(c.x() + s * 0.12, box.top() + s * 0.1));
        p->drawRoundedRect(QRectF(box.left() + s * 0.22, box.top() + s * 0.3, s * 0.56, s * 0.6), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("magnifyingglass")) {
        const qreal lens = s * 0.3;
        const QPointF lc = c + QPointF(-s * 0.08, -s * 0.08);
        p->drawEllipse(lc, lens, lens);
        // 0.72 of the lens radius along both axes is about 1.02 radii along the diagonal, so the
        // handle starts at the rim and not inside the lens.
        p->drawLine(lc + QPointF(lens * 0.72, lens * 0.72), c + QPointF(s * 0.42, s * 0.42));
    } else if (name == QLatin1String("xmark.circle.fill")) {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawEllipse(c, s / 2.0, s / 2.0);
        p->setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
        const qreal d = s * 0.17;
        p->drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p->drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    } else if (name == QLatin1String("chevron.down")) {
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.35, -s * 0.15), c + QPointF(0, s * 0.2), c + QPointF(s * 0.35, -s * 0.15)}));
    } else if (name == QLatin1String("chevron.up")) {
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.35, s * 0.15), c + QPointF(0, -s * 0.2), c + QPointF(s * 0.35, s * 0.15)}));
    } else if (name == QLatin1String("square.stack")) {
        p->drawRoundedRect(QRectF(box.left() + s * 0.12, box.top() + s * 0.32, s * 0.76, s * 0.58), s * 0.1, s * 0.1);
        p->drawLine(QPointF(box.left() + s * 0.22, box.top() + s * 0.2), QPointF(box.right() - s * 0.22, box.top() + s * 0.2));
        p->drawLine(QPointF(box.left() + s * 0.32, box.top() + s * 0.08), QPointF(box.right() - s * 0.32, box.top() + s * 0.08));
    } else if (name == QLatin1String("pin") || name == QLatin1String("pin.fill")) {
        paintPin(p, c, s, r, color, name == QLatin1String("pin.fill"));
    } else if (name == QLatin1String("link")) {
        p->save();
        p->translate(c);
        // The links are laid out along x about the origin, and the turn makes them rise to the
        // right. Their corner radius is half their height, which rounds the ends fully, and they
        // overlap by 0.16 of the size.
        p->rotate(-45);
        p->drawRoundedRect(QRectF(-s * 0.48, -s * 0.16, s * 0.56, s * 0.32), s * 0.16, s * 0.16);
        p->drawRoundedRect(QRectF(-s * 0.08, -s * 0.16, s * 0.56, s * 0.32), s * 0.16, s * 0.16);
        p->restore();
    } else if (name == QLatin1String("link.badge.plus")) {
        // The link, smaller and up to the left, with a plus at the lower right.
        p->save();
        p->translate(c + QPointF(-s * 0.1, -s * 0.1));
        p->rotate(-45);
        p->drawRoundedRect(QRectF(-s * 0.38, -s * 0.13, s * 0.44, s * 0.26), s * 0.13, s * 0.13);
        p->drawRoundedRect(QRectF(-s * 0.06, -s * 0.13, s * 0.44, s * 0.26), s * 0.13, s * 0.13);
        // The plus is placed in box coordinates, so the shift and turn must be undone first.
        p->restore();
        const QPointF at(box.right() - s * 0.16, box.bottom() - s * 0.16);
        // The arms reach 0.13 from a centre 0.16 inside the corner, so their ends stay 0.03 of the
        // size within the box before the caps are added.
        p->drawLine(at + QPointF(-s * 0.13, 0), at + QPointF(s * 0.13, 0));
        p->drawLine(at + QPointF(0, -s * 0.13), at + QPointF(0, s * 0.13));
    } else if (name == QLatin1String("lock.fill")) {
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from the right, so this
        // is the upper half. It ends at 0.32 of the height, where the two legs take over; they run
        // to 0.45, just under the body's top at 0.44.
        p->drawArc(QRectF(c.x() - s * 0.2, box.top() + s * 0.08, s * 0.4, s * 0.48), 0, 180 * 16);
        p->drawLine(QPointF(c.x() - s * 0.2, box.top() + s * 0.32), QPointF(c.x() - s * 0.2, box.top() + s * 0.45));
        p->drawLine(QPointF(c.x() + s * 0.2, box.top() + s * 0.32), QPointF(c.x() + s * 0.2, box.top() + s * 0.45));
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawRoundedRect(QRectF(c.x() - s * 0.32, box.top() + s * 0.44, s * 0.64, s * 0.48), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("photo")) {
        // At size 8 with a stroke of 1, inset raises the side margin from 0.48 to 0.5, so the
        // frame's outline does not spill out of the box.
        const QRectF frame2 = box.adjusted(inset(s * 0.06), s * 0.16, -inset(s * 0.06), -s * 0.16);
        p->drawRoundedRect(frame2, s * 0.1, s * 0.1);
        p->drawPolyline(QPolygonF({{frame2.left() + s * 0.08, frame2.bottom() - s * 0.08},
                                   {frame2.left() + s * 0.35, frame2.center().y()},
                                   {frame2.left() + s * 0.55, frame2.bottom() - s * 0.2},
                                   {frame2.right() - s * 0.2, frame2.center().y() + s * 0.02},
                                   {frame2.right() - s * 0.06, frame2.bottom() - s * 0.08}}));
        p->drawEllipse(QPointF(frame2.right() - s * 0.22, frame2.top() + s * 0.18), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("doc") || name == QLatin1String("doc.on.clipboard")) {
        const bool board = name == QLatin1String("doc.on.clipboard");
        // The clipboard's page starts lower than the plain one, leaving room for the clip, which
        // straddles its top edge.
        const QRectF page = board ? box.adjusted(s * 0.2, s * 0.14, -s * 0.2, -inset(s * 0.04))
                                  : box.adjusted(s * 0.18, inset(s * 0.06), -s * 0.18, -inset(s * 0.06));
        p->drawRoundedRect(page, s * 0.08, s * 0.08);
        if (board) {
            p->drawRoundedRect(QRectF(c.x() - s * 0.14, box.top() + inset(s * 0.06), s * 0.28, s * 0.14), s * 0.05, s * 0.05);
        }
        for (int i = 0; i < 3; ++i) {
            // The lines sit at 35, 55 and 75 percent of the page's height, so they follow
            // whichever page was chosen.
            const qreal y = page.top() + page.height() * (0.35 + 0.2 * i);
            p->drawLine(QPointF(page.left() + s * 0.12, y), QPointF(page.right() - s * 0.12, y));
        }
    } else if (name == QLatin1String("text.alignleft")) {
        const qreal widths[] = {0.8, 0.55, 0.8, 0.45};
        for (int i = 0; i < 4; ++i) {
            const qreal y = box.top() + s * (0.18 + 0.21 * i);
            // The widths are shares of the size; the longest, 0.8, ends at 0.9 and so leaves the
            // same margin as on the left.
            p->drawLine(QPointF(box.left() + s * 0.1, y), QPointF(box.left() + s * (0.1 + widths[i]), y));
        }
    } else if (name == QLatin1String("laptopcomputer")) {
        p->drawRoundedRect(QRectF(box.left() + s * 0.16, box.top() + s * 0.2, s * 0.68, s * 0.46), s * 0.06, s * 0.06);
        // The inset leaves room for the round caps at the ends of the base line.
        p->drawLine(QPointF(box.left() + inset(s * 0.04), box.top() + s * 0.78), QPointF(box.right() - inset(s * 0.04), box.top() + s * 0.78));
    } else if (name == QLatin1String("iphone") || name == QLatin1String("smartphone")) {
        p->drawRoundedRect(QRectF(c.x() - s * 0.24, box.top() + inset(s * 0.06), s * 0.48, s - 2 * inset(s * 0.06)), s * 0.1, s * 0.1);
        p->drawLine(QPointF(c.x() - s * 0.06, box.top() + s * 0.16), QPointF(c.x() + s * 0.06, box.top() + s * 0.16));
    } else if (name == QLatin1String("arrow.up.circle")) {
        p->drawEllipse(c, r, r);
        p->drawLine(QPointF(c.x(), c.y() + s * 0.22), QPointF(c.x(), c.y() - s * 0.2));
        p->drawPolyline(QPolygonF({c + QPointF(-s * 0.17, -s * 0.04), c + QPointF(0, -s * 0.21), c + QPointF(s * 0.17, -s * 0.04)}));
    } else if (name == QLatin1String("cursorarrow.click.2")) {
        // The pen stays on, so the filled pointer grows by half a stroke and gets rounded corners.
        p->setBrush(color);
        p->drawPolygon(QPolygonF({c + QPointF(-s * 0.1, -s * 0.1), c + QPointF(s * 0.35, s * 0.12), c + QPointF(s * 0.12, s * 0.16),
                                  c + QPointF(s * 0.02, s * 0.38)}));
        p->setBrush(Qt::NoBrush);
        p->drawLine(c + QPointF(-s * 0.25, -s * 0.25), c + QPointF(-s * 0.4, -s * 0.4));
        // Capped like the pin: at size 11 with a stroke of 1, 5.06 becomes 5, so the rays' caps
        // stay in the box.
        const qreal ray = std::min(s * 0.46, r);
        p->drawLine(c + QPointF(-s * 0.05, -s * 0.3), c + QPointF(-s * 0.05, -ray));
        p->drawLine(c + QPointF(-s * 0.3, -s * 0.05), c + QPointF(-ray, -s * 0.05));
    } else if (const DivuSymbolGlyphs::Frame glyph{box, w, color};
               !DivuSymbolGlyphs::paint(p, name, glyph) && !DivuStyleGlyphs::paint(p, name, glyph)
               && !DivuCloudGlyphs::paint(p, name, glyph)) {
        // The tables do their drawing inside the condition above, and && stops at the first that
        // returns true. This mark is reached when all three return false.
        p->drawRoundedRect(box.adjusted(s * 0.15, s * 0.15, -s * 0.15, -s * 0.15), s * 0.18, s * 0.18);
    }
    p->restore();
}

} // namespace pemzo

#include "PemzoClipboardKit/Design/DivuSymbolGlyphs.h"

#include "PemzoClipboardKit/Design/DivuGlyph.h"

#include <QTransform>

#include <algorithm>

namespace pemzo {

namespace {

using namespace DivuGlyph;

// An open arrowhead at tip, pointing along degrees (counterclockwise, as in polar).
void arrowHead(QPainter* p, const QPointF& tip, qreal degrees, qreal length)
{
    p->drawPolyline(QPolygonF({polar(tip, length, degrees + 180 - 45), tip, polar(tip, length, degrees + 180 + 45)}));
}

// A capsule on a stand.
void paintMic(QPainter* p, const Glyph& g, bool filled)
{
    const qreal round = 0.15 * g.s;
    if (filled)
        p->setBrush(g.color);
    p->drawRoundedRect(g.rect(-0.15, -g.e(), 0.15, 0.1), round, round);
    p->setBrush(Qt::NoBrush);
    const qreal hold = 0.29 * g.s;
    p->drawArc(around(g.at(0, -0.06), hold), 180 * 16, 180 * 16);
    p->drawLine(g.at(0, 0.23), g.at(0, g.e()));
    p->drawLine(g.at(-0.17, g.e()), g.at(0.17, g.e()));
}

// A paper dart flying up to the right, its fold meeting the tip.
void paintPaperplane(QPainter* p, const Glyph& g, bool filled)
{
    const qreal e = g.e();
    const QPointF tip = g.at(e, -e);
    const QPointF crease = g.at(-0.08, 0.08);
    if (filled)
        p->setBrush(g.color);
    p->drawPolygon(QPolygonF({tip, g.at(-e, -0.08), crease, g.at(0.08, e)}));
    p->setBrush(Qt::NoBrush);
    if (!filled)
        p->drawLine(crease, tip);
}

// A clock face whose rim turns back, as history runs.
void paintClockArrow(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    const qreal start = 150;
    p->drawArc(around(g.c, r), int(start * 16), -300 * 16);
    arrowHead(p, polar(g.c, r, start), start + 90, 0.2 * g.s);
    p->drawPolyline(QPolygonF({g.at(0, -0.22), g.c, g.at(0.15, 0.1)}));
}

// Three bars rising to the right.
void paintChartBar(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal gap = 0.11;
    const qreal bar = (2 * e - 2 * gap) / 3;
    const qreal tops[] = {0.1, -0.16, -e};
    const qreal round = 0.05 * g.s;
    for (int i = 0; i < 3; ++i) {
        const qreal left = -e + i * (bar + gap);
        p->drawRoundedRect(g.rect(left, tops[i], left + bar, e), round, round);
    }
}

// A toothed wheel with a hole in its hub.
void paintGear(QPainter* p, const Glyph& g, bool)
{
    const int teeth = 8;
    const qreal outer = g.fit();
    const qreal inner = outer * 0.74;
    QPolygonF rim;
    for (int i = 0; i < teeth; ++i) {
        const qreal mid = 90.0 + i * 360.0 / teeth;
        rim << polar(g.c, inner, mid - 14) << polar(g.c, outer, mid - 8) << polar(g.c, outer, mid + 8)
            << polar(g.c, inner, mid + 14);
    }
    p->drawPolygon(rim);
    p->drawEllipse(g.c, outer * 0.3, outer * 0.3);
}

// A ring broken at the top by a stroke down into it.
void paintPower(QPainter* p, const Glyph& g, bool)
{
    // Sat on the bottom edge, a little below the centre, so the stroke stands above it.
    const qreal r = g.fit() * 0.92;
    p->drawArc(around(g.at(0, g.e()) - QPointF(0, r), r), 125 * 16, 290 * 16);
    p->drawLine(g.at(0, -g.e()), g.at(0, 0.02));
}

// A waveform with a lens over its lower right end.
void paintWaveformLens(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    struct Bar {
        qreal x, top, bottom;
    };
    const Bar bars[] = {{-e, -0.18, 0.06}, {-0.27, -0.36, 0.24}, {-0.12, -e, 0.38}, {0.04, -0.3, -0.1}, {0.19, -0.2, -0.1}};
    for (const Bar& b : bars)
        p->drawLine(g.at(b.x, b.top), g.at(b.x, b.bottom));
    const qreal lens = 0.17 * g.s;
    const QPointF lc = g.at(0.2, 0.2);
    p->drawEllipse(lc, lens, lens);
    p->drawLine(lc + QPointF(lens, lens) * 0.72, g.at(e, e));
}

// A warning: an exclamation mark in a triangle, or cut out of a solid one.
void paintTriangleBang(QPainter* p, const Glyph& g, bool filled)
{
    const qreal e = g.e();
    QPainterPath triangle;
    triangle.addPolygon(QPolygonF({g.at(0, -e + 0.02), g.at(e, 0.41), g.at(-e, 0.41), g.at(0, -e + 0.02)}));
    triangle.closeSubpath();
    const QPointF dot = g.at(0, 0.24);
    const qreal dotRadius = g.w * 0.7;
    // The gap over the dot grows with the stroke, so heavy marks don't run together.
    const QPointF barTop = g.at(0, -0.16), barBottom = dot - QPointF(0, dotRadius + g.w);
    if (filled) {
        QPainterPath cut = stroked(line(barTop, barBottom), g.w);
        cut.addEllipse(dot, dotRadius, dotRadius);
        fillCut(p, solid(triangle, g.w), cut, g);
        return;
    }
    p->drawPath(triangle);
    p->drawLine(barTop, barBottom);
    p->setPen(Qt::NoPen);
    p->setBrush(g.color);
    p->drawEllipse(dot, dotRadius, dotRadius);
}

// A screen whose top band is the menu bar.
void paintMenuBar(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.09 * g.s;
    const QRectF screen = g.rect(-e, -0.36, e, 0.36);
    p->drawRoundedRect(screen, round, round);
    QPainterPath outline;
    outline.addRoundedRect(screen, round, round);
    QPainterPath band;
    band.addRect(QRectF(screen.left(), screen.top(), screen.width(), 0.2 * g.s));
    p->fillPath(outline.intersected(band), g.color);
}

// A solid key, bow to the upper left, bit to the lower right.
void paintKey(QPainter* p, const Glyph& g, bool)
{
    // Drawn along x in units, then turned onto the diagonal.
    QPainterPath key;
    key.addEllipse(QPointF(-0.36, 0), 0.21, 0.21);
    key.addRect(QRectF(QPointF(-0.24, -0.08), QPointF(0.56, 0.08)));
    key.addRect(QRectF(QPointF(0.28, 0), QPointF(0.37, 0.17)));
    key.addRect(QRectF(QPointF(0.44, 0), QPointF(0.53, 0.17)));
    key.setFillRule(Qt::WindingFill);
    QPainterPath hole;
    hole.addEllipse(QPointF(-0.41, 0), 0.075, 0.075);
    const QTransform onto = QTransform().translate(g.c.x(), g.c.y()).rotate(45).scale(g.s, g.s);
    fillCut(p, onto.map(key.simplified()), onto.map(hole), g);
}

// A clipboard: a board with a clip and lines of text, filled with the lines cut out.
void paintClipboardFill(QPainter* p, const Glyph& g, bool)
{
    const qreal s = g.s;
    const QRectF page = g.rect(-0.3, -0.36, 0.3, std::min(0.46, g.e()));
    const QRectF clip = g.rect(-0.14, -std::min(0.44, g.e()), 0.14, -0.3);
    QPainterPath board;
    board.addRoundedRect(page, 0.08 * s, 0.08 * s);
    QPainterPath tab;
    tab.addRoundedRect(clip, 0.05 * s, 0.05 * s);
    QPainterPath cut = stroked(tab, 3 * g.w);
    for (int i = 0; i < 3; ++i) {
        const qreal y = page.top() + page.height() * (0.35 + 0.2 * i);
        cut.addPath(stroked(line(QPointF(page.left() + 0.12 * s, y), QPointF(page.right() - 0.12 * s, y)), g.w));
    }
    fillCut(p, solid(board, g.w), cut, g);
    p->fillPath(solid(tab, g.w), g.color);
}

// A tray with sheets in it.
void paintTrayFull(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal rimY = 0.06;
    p->drawPolyline(QPolygonF({g.at(-e, rimY), g.at(-e, e), g.at(e, e), g.at(e, rimY)}));
    p->drawPolyline(QPolygonF({g.at(-e, rimY), g.at(-0.18, rimY), g.at(-0.12, 0.22), g.at(0.12, 0.22), g.at(0.18, rimY),
                               g.at(e, rimY)}));
    p->drawLine(g.at(-0.28, -0.1), g.at(0.28, -0.1));
    p->drawLine(g.at(-0.28, -0.3), g.at(0.28, -0.3));
}

// Two bars in a ring.
void paintPauseCircle(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawLine(g.at(-0.1, -0.16), g.at(-0.1, 0.16));
    p->drawLine(g.at(0.1, -0.16), g.at(0.1, 0.16));
}

void paintSparkles(QPainter* p, const Glyph& g, bool)
{
    p->fillPath(star(g, -0.1, 0.1, 0.38), g.color);
    p->fillPath(star(g, 0.28, -0.27, 0.2), g.color);
    p->fillPath(star(g, -0.31, -0.31, 0.12), g.color);
}

// A speech bubble with its tail at the lower left.
void paintMessage(QPainter* p, const Glyph& g, bool)
{
    p->drawPath(bubble(g));
}

// A letter: the body and its flap.
void paintEnvelope(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.07 * g.s;
    p->drawRoundedRect(g.rect(-e, -0.32, e, 0.32), round, round);
    p->drawPolyline(QPolygonF({g.at(-e + 0.05, -0.27), g.at(0, 0.06), g.at(e - 0.05, -0.27)}));
}

// Three bulleted lines.
void paintListBullet(QPainter* p, const Glyph& g, bool)
{
    const qreal dot = g.w * 0.85;
    for (qreal y : {-0.3, 0.0, 0.3}) {
        p->drawLine(g.at(-0.12, y), g.at(g.e(), y));
        p->save();
        p->setPen(Qt::NoPen);
        p->setBrush(g.color);
        p->drawEllipse(g.at(-0.5, y) + QPointF(dot + g.s * 0.02, 0), dot, dot);
        p->restore();
    }
}

// The markup brackets: </>.
void paintCodeBrackets(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawPolyline(QPolygonF({g.at(-0.2, -0.22), g.at(-e, 0), g.at(-0.2, 0.22)}));
    p->drawPolyline(QPolygonF({g.at(0.2, -0.22), g.at(e, 0), g.at(0.2, 0.22)}));
    p->drawLine(g.at(0.1, -0.34), g.at(-0.1, 0.34));
}

// A pencil slanting up to the right over the line it writes.
void paintPencilLine(QPainter* p, const Glyph& g, bool)
{
    const qreal s = g.s;
    p->save();
    p->translate(g.at(0.06, -0.05));
    p->rotate(-45);
    p->drawPolygon(QPolygonF({QPointF(-0.46 * s, 0), QPointF(-0.26 * s, -0.1 * s), QPointF(0.34 * s, -0.1 * s),
                              QPointF(0.34 * s, 0.1 * s), QPointF(-0.26 * s, 0.1 * s)}));
    p->drawLine(QPointF(0.2 * s, -0.1 * s), QPointF(0.2 * s, 0.1 * s));
    p->restore();
    p->drawLine(g.at(-g.e(), g.e()), g.at(g.e(), g.e()));
}

// Two glasses meeting at the waist between a cap and a base, sand in the lower one.
void paintHourglass(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawLine(g.at(-0.3, -e), g.at(0.3, -e));
    p->drawLine(g.at(-0.3, e), g.at(0.3, e));
    p->drawPolygon(QPolygonF({g.at(-0.22, -e), g.at(0.22, -e), g.at(0.04, 0), g.at(0.22, e), g.at(-0.22, e),
                              g.at(-0.04, 0)}));
    p->save();
    p->setPen(Qt::NoPen);
    p->setBrush(g.color);
    p->drawPolygon(QPolygonF({g.at(0, 0.18), g.at(0.16, e - 0.04), g.at(-0.16, e - 0.04)}));
    p->restore();
}

// A head and shoulders inside a ring.
void paintPersonCircle(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawEllipse(g.at(0, -0.1), 0.14 * g.s, 0.14 * g.s);
    QPainterPath shoulders(g.at(-0.29, 0.34));
    shoulders.cubicTo(g.at(-0.22, 0.1), g.at(0.22, 0.1), g.at(0.29, 0.34));
    p->drawPath(shoulders);
}

// A wand slanting down to the left with stars about its tip.
void paintWandStars(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawLine(g.at(-e, e), g.at(0.12, -0.12));
    p->fillPath(star(g, 0.26, -0.28, 0.17), g.color);
    p->fillPath(star(g, -0.26, -0.3, 0.11), g.color);
    p->fillPath(star(g, 0.3, 0.24, 0.11), g.color);
}

// A closed book with its spine and a letter on the cover.
void paintBookClosed(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-0.36, -e, 0.36, e), round, round);
    p->drawLine(g.at(-0.2, -e), g.at(-0.2, e));
    p->drawPolyline(QPolygonF({g.at(0, 0.16), g.at(0.09, -0.16), g.at(0.18, 0.16)}));
    p->drawLine(g.at(0.04, 0.05), g.at(0.14, 0.05));
}

// Three tracks, each with its knob at another place.
void paintSliders(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal knob = 0.08 * g.s;
    const struct {
        qreal y;
        qreal x;
    } tracks[] = {{-0.3, 0.18}, {0, -0.16}, {0.3, 0.08}};
    for (const auto& t : tracks) {
        p->drawLine(g.at(-e, t.y), g.at(t.x - 0.1, t.y));
        p->drawLine(g.at(t.x + 0.1, t.y), g.at(e, t.y));
        p->drawEllipse(g.at(t.x, t.y), knob, knob);
    }
}

// An arrow head pointing right.
void paintChevronRight(QPainter* p, const Glyph& g, bool)
{
    p->drawPolyline(QPolygonF({g.at(-0.15, -0.35), g.at(0.2, 0), g.at(-0.15, 0.35)}));
}

// A loudspeaker's cone, `width` across from `left`.
QPainterPath speaker(const Glyph& g, qreal left, qreal width, qreal half)
{
    const qreal neck = width * 0.4;
    QPainterPath cone;
    cone.addPolygon(QPolygonF({g.at(left, -half * 0.4), g.at(left + neck, -half * 0.4), g.at(left + width, -half),
                               g.at(left + width, half), g.at(left + neck, half * 0.4), g.at(left, half * 0.4)}));
    cone.closeSubpath();
    return cone;
}

void paintSpeaker(QPainter* p, const Glyph& g, bool)
{
    p->fillPath(solid(speaker(g, -0.2, 0.4, 0.32), g.w), g.color);
}

// A small cone with three waves going out of it.
void paintSpeakerWaves(QPainter* p, const Glyph& g, bool)
{
    const qreal left = -g.e();
    p->fillPath(solid(speaker(g, left, 0.3, 0.26), g.w), g.color);
    QPen pen = p->pen();
    pen.setWidthF(g.w * 0.8);
    p->setPen(pen);
    const QPointF mouth = g.at(left + 0.3, 0);
    const qreal room = g.c.x() + g.s * g.e() - mouth.x();
    for (const qreal share : {0.3, 0.62, 0.95}) {
        const qreal r = share * room;
        p->drawArc(around(mouth, r), -45 * 16, 90 * 16);
    }
}

// A page with its top right corner folded down and three lines of text.
void paintDocText(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal fold = 0.2;
    p->drawPolygon(QPolygonF({g.at(-0.32, -e), g.at(0.32 - fold, -e), g.at(0.32, -e + fold), g.at(0.32, e),
                              g.at(-0.32, e)}));
    p->drawPolyline(QPolygonF({g.at(0.32 - fold, -e), g.at(0.32 - fold, -e + fold), g.at(0.32, -e + fold)}));
    for (const qreal y : {-0.04, 0.12, 0.28})
        p->drawLine(g.at(-0.16, y), g.at(0.16, y));
}

// A case with a handle on top and a band round its middle.
void paintBriefcase(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-e, -0.2, e, 0.36), round, round);
    p->drawPolyline(QPolygonF({g.at(-0.14, -0.2), g.at(-0.14, -0.34), g.at(0.14, -0.34), g.at(0.14, -0.2)}));
    p->drawLine(g.at(-e, 0.04), g.at(e, 0.04));
}

// A mortarboard: the flat square seen at a slant, the cap under it, a tassel.
void paintGraduationCap(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawPolygon(QPolygonF({g.at(0, -0.34), g.at(e, -0.12), g.at(0, 0.1), g.at(-e, -0.12)}));
    QPainterPath cap(g.at(-0.26, 0.0));
    cap.lineTo(g.at(-0.26, 0.2));
    cap.quadTo(g.at(0, 0.38), g.at(0.26, 0.2));
    cap.lineTo(g.at(0.26, 0.0));
    p->drawPath(cap);
    p->drawLine(g.at(0.34, -0.08), g.at(0.34, 0.22));
}

// Two lobes meeting in a point below.
void paintHeart(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    QPainterPath heart(g.at(0, e - 0.04));
    heart.cubicTo(g.at(-e * 1.15, -0.02), g.at(-e * 0.7, -e * 1.05), g.at(0, -0.2));
    heart.cubicTo(g.at(e * 0.7, -e * 1.05), g.at(e * 1.15, -0.02), g.at(0, e - 0.04));
    p->drawPath(heart);
}

// A ring with a meridian and the equator.
void paintGlobe(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawEllipse(g.c, r * 0.45, r);
    p->drawLine(g.c - QPointF(r, 0), g.c + QPointF(r, 0));
}

// A lightning flash.
void paintBolt(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawPolygon(QPolygonF({g.at(0.12, -e), g.at(-0.28, 0.06), g.at(-0.02, 0.06), g.at(-0.12, e), g.at(0.28, -0.06),
                              g.at(0.02, -0.06)}));
}

// An opening quotation mark: two filled drops whose tails curl up to the right.
void paintQuoteOpening(QPainter* p, const Glyph& g, bool)
{
    for (const qreal x : {-0.2, 0.2}) {
        const qreal r = 0.13;
        QPainterPath drop;
        drop.addEllipse(g.at(x, 0.14), r * g.s, r * g.s);
        QPainterPath tail(g.at(x - r, 0.14));
        tail.quadTo(g.at(x - r, -0.22), g.at(x + 0.1, -0.3));
        p->fillPath(solid(drop, g.w), g.color);
        p->drawPath(tail);
    }
}

// Three lines of a list, the first two ticked.
void paintChecklist(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal rows[] = {-0.28, 0.0, 0.28};
    for (int i = 0; i < 3; ++i) {
        const qreal y = rows[i];
        if (i < 2)
            p->drawPolyline(QPolygonF({g.at(-e, y), g.at(-0.3, y + 0.08), g.at(-0.14, y - 0.1)}));
        p->drawLine(g.at(0.0, y), g.at(e, y));
    }
}

// An open book: two pages curving up from the spine.
void paintBook(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    for (const qreal side : {-1.0, 1.0}) {
        QPainterPath page(g.at(0, -0.24));
        page.quadTo(g.at(side * 0.22, -0.36), g.at(side * e, -0.3));
        page.lineTo(g.at(side * e, 0.28));
        page.quadTo(g.at(side * 0.22, 0.24), g.at(0, 0.36));
        p->drawPath(page);
    }
    p->drawLine(g.at(0, -0.24), g.at(0, 0.36));
}

// A pencil slanting up to the right, its point at the lower left.
void paintPencil(QPainter* p, const Glyph& g, bool)
{
    const qreal s = g.s;
    p->save();
    p->translate(g.c);
    p->rotate(-45);
    p->drawPolygon(QPolygonF({QPointF(-0.5 * s, 0), QPointF(-0.3 * s, -0.1 * s), QPointF(0.42 * s, -0.1 * s),
                              QPointF(0.42 * s, 0.1 * s), QPointF(-0.3 * s, 0.1 * s)}));
    p->drawLine(QPointF(0.26 * s, -0.1 * s), QPointF(0.26 * s, 0.1 * s));
    p->restore();
}

// A minus sign in a ring.
void paintMinusCircle(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawLine(g.at(-0.22, 0), g.at(0.22, 0));
}

// A solid triangle pointing right, its weight a little right of centre.
void paintPlay(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    QPainterPath play(g.at(-0.3, -e));
    play.lineTo(g.at(std::min(0.42, e), 0));
    play.lineTo(g.at(-0.3, e));
    play.closeSubpath();
    p->fillPath(solid(play, g.w), g.color);
}

// A solid rounded square.
void paintStop(QPainter* p, const Glyph& g, bool)
{
    QPainterPath stop;
    stop.addRoundedRect(g.rect(-0.32, -0.32, 0.32, 0.32), 0.06 * g.s, 0.06 * g.s);
    p->fillPath(solid(stop, g.w), g.color);
}

// A rounded square in a ring.
void paintStopCircle(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawRoundedRect(g.rect(-0.14, -0.14, 0.14, 0.14), 0.03 * g.s, 0.03 * g.s);
}

// A strip of film: a frame with sprocket holes down both sides.
void paintFilm(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-e + 0.04, -e, e - 0.04, e), round, round);
    p->drawLine(g.at(-0.2, -e), g.at(-0.2, e));
    p->drawLine(g.at(0.2, -e), g.at(0.2, e));
    for (const qreal y : {-0.24, 0.0, 0.24}) {
        p->drawLine(g.at(-e + 0.04, y), g.at(-0.2, y));
        p->drawLine(g.at(0.2, y), g.at(e - 0.04, y));
    }
}

// Bars of sound struck through: nothing heard.
void paintWaveformSlash(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal heights[] = {0.22, 0.5, 0.8, 0.46, 0.66, 0.28};
    for (int i = 0; i < 6; ++i) {
        const qreal x = -0.4 + 0.16 * i;
        const qreal h = std::min(heights[i] / 2, e);
        p->drawLine(g.at(x, -h), g.at(x, h));
    }
    p->drawLine(g.at(-e, -e), g.at(e, e));
}

// A clock face at ten past.
void paintClock(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawPolyline(QPolygonF({g.at(0, -0.26), g.c, g.at(0.18, 0.1)}));
}

// Two sheets, one over the other.
void paintDocs(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal r = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-0.1, -e, e, 0.24), r, r);
    QPainterPath back;
    back.moveTo(g.at(-0.18, -0.26));
    back.lineTo(g.at(-e, -0.26));
    back.lineTo(g.at(-e, e));
    back.lineTo(g.at(0.24, e));
    back.lineTo(g.at(0.24, 0.36));
    p->drawPath(back);
}

// Lines of text with a caret standing between two of them.
void paintTextInsert(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawLine(g.at(-e, -0.3), g.at(e, -0.3));
    p->drawLine(g.at(-e, 0.3), g.at(e, 0.3));
    p->drawLine(g.at(-e, 0), g.at(-0.1, 0));
    p->drawLine(g.at(0.08, -0.14), g.at(0.08, 0.14));
    p->drawLine(g.at(0.22, 0), g.at(e, 0));
}

// An open circle turning clockwise, the arrow at its top.
void paintArrowClockwise(QPainter* p, const Glyph& g, bool)
{
    // Room for the arrowhead inside the box.
    const qreal r = g.fit() - 0.16 * g.s;
    const qreal start = 60;
    p->drawArc(around(g.c, r), int(start * 16), 300 * 16);
    arrowHead(p, polar(g.c, r, start), start - 90, 0.18 * g.s);
}

// A chip: a rounded square with a smaller one inside and three pins on each side.
void paintCpu(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal body = 0.3;
    p->drawRoundedRect(g.rect(-body, -body, body, body), 0.08 * g.s, 0.08 * g.s);
    p->drawRect(g.rect(-0.11, -0.11, 0.11, 0.11));
    for (const qreal at : {-0.16, 0.0, 0.16}) {
        p->drawLine(g.at(at, -e), g.at(at, -body));
        p->drawLine(g.at(at, body), g.at(at, e));
        p->drawLine(g.at(-e, at), g.at(-body, at));
        p->drawLine(g.at(body, at), g.at(e, at));
    }
}

// A memory module: a wide board with two chips on it and a row of contacts below.
void paintMemoryChip(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawRoundedRect(g.rect(-e, -0.26, e, 0.14), 0.06 * g.s, 0.06 * g.s);
    p->drawRect(g.rect(-0.28, -0.14, -0.08, 0.02));
    p->drawRect(g.rect(0.08, -0.14, 0.28, 0.02));
    for (const qreal at : {-0.3, -0.15, 0.0, 0.15, 0.3})
        p->drawLine(g.at(at, 0.14), g.at(at, 0.34));
}

// A table: a framed grid with a heading row.
void paintTableCells(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal top = -0.36;
    const qreal bottom = 0.36;
    p->drawRoundedRect(g.rect(-e, top, e, bottom), 0.08 * g.s, 0.08 * g.s);
    p->drawLine(g.at(-e, -0.12), g.at(e, -0.12));
    p->drawLine(g.at(-e, 0.12), g.at(e, 0.12));
    p->drawLine(g.at(-0.12, -0.12), g.at(-0.12, bottom));
}

// A padlock's outline: a shackle over a rounded body.
void paintLock(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawRoundedRect(g.rect(-0.32, -0.02, 0.32, e), 0.08 * g.s, 0.08 * g.s);
    QPainterPath shackle(g.at(-0.2, -0.02));
    shackle.lineTo(g.at(-0.2, -0.2));
    shackle.arcTo(g.rect(-0.2, -e, 0.2, -e + 0.4), 180, -180);
    shackle.lineTo(g.at(0.2, -0.02));
    p->drawPath(shackle);
}

// A folder: a body with a tab raised at its upper left.
void paintFolder(QPainter* p, const Glyph& g, bool filled)
{
    const qreal e = g.e();
    const qreal top = -0.3, body = -0.16, bottom = 0.34;
    QPainterPath folder(g.at(-e, bottom));
    folder.lineTo(g.at(-e, top));
    folder.lineTo(g.at(-0.12, top));
    folder.lineTo(g.at(-0.02, body));
    folder.lineTo(g.at(e, body));
    folder.lineTo(g.at(e, bottom));
    folder.closeSubpath();
    if (filled) {
        p->fillPath(solid(folder, g.w), g.color);
        return;
    }
    p->drawPath(folder);
    p->drawLine(g.at(-e, -0.04), g.at(e, -0.04));
}

// A tray with an arrow coming down into it.
void paintTrayArrowDown(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal rimY = 0.12;
    p->drawPolyline(QPolygonF({g.at(-e, rimY), g.at(-e, e), g.at(e, e), g.at(e, rimY)}));
    p->drawPolyline(QPolygonF({g.at(-e, rimY), g.at(-0.2, rimY), g.at(-0.14, 0.26), g.at(0.14, 0.26), g.at(0.2, rimY),
                               g.at(e, rimY)}));
    p->drawLine(g.at(0, -e), g.at(0, 0.08));
    arrowHead(p, g.at(0, 0.08), -90, 0.18 * g.s);
}

// A cloud with an arrow coming down out of it; the cloud's edge stops short of the arrow.
void paintCloudArrowDown(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    QPainterPath cloud;
    cloud.addEllipse(g.rect(-e, -0.14, -0.04, 0.16));
    cloud.addEllipse(g.rect(-0.26, -0.4, 0.18, 0.04));
    cloud.addEllipse(g.rect(0.04, -0.22, e, 0.16));
    cloud.addRect(g.rect(-0.3, -0.02, 0.3, 0.16));
    const QPainterPath arrow = line(g.at(0, -0.08), g.at(0, e));
    QPainterPath keep;
    keep.addRect(g.rect(-0.6, -0.6, 0.6, 0.6));
    p->save();
    p->setClipPath(keep.subtracted(stroked(arrow, g.w * 3.5)));
    p->drawPath(cloud.simplified());
    p->restore();
    p->drawPath(arrow);
    arrowHead(p, g.at(0, e), -90, 0.16 * g.s);
}

// A cross in a ring.
void paintXmarkCircle(QPainter* p, const Glyph& g, bool)
{
    const qreal r = g.fit();
    p->drawEllipse(g.c, r, r);
    p->drawLine(g.at(-0.16, -0.16), g.at(0.16, 0.16));
    p->drawLine(g.at(-0.16, 0.16), g.at(0.16, -0.16));
}

const Entry entries[] = {
    {"cpu", paintCpu, false},
    {"memorychip", paintMemoryChip, false},
    {"mic", paintMic, false},
    {"mic.fill", paintMic, true},
    {"paperplane", paintPaperplane, false},
    {"paperplane.fill", paintPaperplane, true},
    {"clock.arrow.circlepath", paintClockArrow, false},
    {"chart.bar", paintChartBar, false},
    {"gearshape", paintGear, false},
    {"power", paintPower, false},
    {"waveform.badge.magnifyingglass", paintWaveformLens, false},
    {"exclamationmark.triangle", paintTriangleBang, false},
    {"exclamationmark.triangle.fill", paintTriangleBang, true},
    {"menubar.rectangle", paintMenuBar, false},
    {"key.fill", paintKey, true},
    {"doc.on.clipboard.fill", paintClipboardFill, true},
    {"tray.full", paintTrayFull, false},
    {"pause.circle", paintPauseCircle, false},
    {"sparkles", paintSparkles, false},
    {"message", paintMessage, false},
    {"envelope", paintEnvelope, false},
    {"list.bullet", paintListBullet, false},
    {"chevron.left.forwardslash.chevron.right", paintCodeBrackets, false},
    {"pencil.line", paintPencilLine, false},
    {"hourglass", paintHourglass, false},
    {"person.crop.circle", paintPersonCircle, false},
    {"wand.and.stars", paintWandStars, false},
    {"character.book.closed", paintBookClosed, false},
    {"slider.horizontal.3", paintSliders, false},
    {"chevron.right", paintChevronRight, false},
    {"speaker.fill", paintSpeaker, true},
    {"speaker.wave.3.fill", paintSpeakerWaves, true},
    {"doc.text", paintDocText, false},
    {"briefcase", paintBriefcase, false},
    {"graduationcap", paintGraduationCap, false},
    {"heart", paintHeart, false},
    {"globe", paintGlobe, false},
    {"bolt", paintBolt, false},
    {"quote.opening", paintQuoteOpening, false},
    {"checklist", paintChecklist, false},
    {"book", paintBook, false},
    {"pencil", paintPencil, false},
    {"minus.circle", paintMinusCircle, false},
    {"play.fill", paintPlay, true},
    {"stop.fill", paintStop, true},
    {"stop.circle", paintStopCircle, false},
    {"film", paintFilm, false},
    {"waveform.slash", paintWaveformSlash, false},
    {"clock", paintClock, false},
    {"doc.on.doc", paintDocs, false},
    {"text.insert", paintTextInsert, false},
    {"arrow.clockwise", paintArrowClockwise, false},
    {"tablecells", paintTableCells, false},
    {"lock", paintLock, false},
    {"folder", paintFolder, false},
    {"folder.fill", paintFolder, true},
    {"tray.and.arrow.down", paintTrayArrowDown, false},
    {"icloud.and.arrow.down", paintCloudArrowDown, false},
    {"xmark.circle", paintXmarkCircle, false},
};

} // namespace

bool DivuSymbolGlyphs::draws(const QString& name) { return DivuGlyph::find(entries, name) != nullptr; }

bool DivuSymbolGlyphs::paint(QPainter* p, const QString& name, const Frame& frame)
{
    return DivuGlyph::paint(entries, p, name, frame.box, frame.stroke, frame.color);
}

} // namespace pemzo

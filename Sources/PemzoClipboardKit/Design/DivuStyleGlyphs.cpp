#include "PemzoClipboardKit/Design/DivuStyleGlyphs.h"

#include "PemzoClipboardKit/Design/DivuGlyph.h"

namespace pemzo {

namespace {

using namespace DivuGlyph;

// A letter's round part: a ring of radius r units about (x, y).
void bowl(QPainter* p, const Glyph& g, qreal x, qreal y, qreal r)
{
    p->drawEllipse(g.at(x, y), r * g.s, r * g.s);
}

// "abc" on a dotted line, as a spelling check marks words.
void paintSpelling(QPainter* p, const Glyph& g, bool)
{
    bowl(p, g, -0.32, 0.0, 0.1);
    p->drawLine(g.at(-0.22, -0.1), g.at(-0.22, 0.1));
    p->drawLine(g.at(-0.1, -0.34), g.at(-0.1, 0.1));
    bowl(p, g, 0.0, 0.0, 0.1);
    p->drawArc(around(g.at(0.3, 0.0), 0.1 * g.s), 50 * 16, 260 * 16);
    for (int i = 0; i < 6; ++i)
        dot(p, g.at(-0.38 + i * 0.152, 0.34), g.w * 0.55, g);
}

// A tick in a ring.
void paintCheckCircle(QPainter* p, const Glyph& g, bool)
{
    p->drawEllipse(g.c, g.fit(), g.fit());
    p->drawPolyline(QPolygonF({g.at(-0.2, 0.0), g.at(-0.06, 0.15), g.at(0.21, -0.15)}));
}

// A cup with its handle on a saucer.
void paintCup(QPainter* p, const Glyph& g, bool)
{
    QPainterPath cup(g.at(-0.34, -0.22));
    cup.lineTo(g.at(-0.34, 0.02));
    cup.quadTo(g.at(-0.34, 0.22), g.at(-0.07, 0.22));
    cup.quadTo(g.at(0.2, 0.22), g.at(0.2, 0.02));
    cup.lineTo(g.at(0.2, -0.22));
    cup.closeSubpath();
    p->drawPath(cup);
    p->drawArc(around(g.at(0.26, -0.08), 0.12 * g.s), -90 * 16, 180 * 16);
    p->drawLine(g.at(-0.42, 0.38), g.at(0.3, 0.38));
}

// Two eyes and a smile in a ring.
void paintSmile(QPainter* p, const Glyph& g, bool)
{
    p->drawEllipse(g.c, g.fit(), g.fit());
    dot(p, g.at(-0.14, -0.1), g.w * 0.75, g);
    dot(p, g.at(0.14, -0.1), g.w * 0.75, g);
    p->drawArc(around(g.at(0, -0.02), 0.22 * g.s), -25 * 16, -130 * 16);
}

// Two finger rings below, the blades crossing above them.
void paintScissors(QPainter* p, const Glyph& g, bool)
{
    bowl(p, g, -0.2, 0.27, 0.12);
    bowl(p, g, 0.2, 0.27, 0.12);
    p->drawLine(g.at(-0.12, 0.17), g.at(0.24, -g.e()));
    p->drawLine(g.at(0.12, 0.17), g.at(-0.24, -g.e()));
}

// A bulb on its neck, two bands of the screw below.
void paintBulb(QPainter* p, const Glyph& g, bool)
{
    const qreal r = 0.27;
    const QPointF centre = g.at(0, -0.13);
    p->drawArc(around(centre, r * g.s), -50 * 16, 280 * 16);
    const QPointF left = polar(centre, r * g.s, 230), right = polar(centre, r * g.s, -50);
    p->drawLine(left, g.at(-0.11, 0.2));
    p->drawLine(right, g.at(0.11, 0.2));
    p->drawLine(g.at(-0.11, 0.24), g.at(0.11, 0.24));
    p->drawLine(g.at(-0.07, 0.38), g.at(0.07, 0.38));
}

// A leaf lying on the rising diagonal, its vein running into the stalk.
void paintLeaf(QPainter* p, const Glyph& g, bool)
{
    QPainterPath leaf(g.at(-0.32, 0.32));
    leaf.quadTo(g.at(-0.34, -0.38), g.at(0.38, -0.38));
    leaf.quadTo(g.at(0.38, 0.34), g.at(-0.32, 0.32));
    p->drawPath(leaf);
    p->drawLine(g.at(-0.41, 0.41), g.at(0.14, -0.14));
}

// A speech bubble holding a letter: another language.
void paintLetterBubble(QPainter* p, const Glyph& g, bool)
{
    p->drawPath(bubble(g));
    p->drawPolyline(QPolygonF({g.at(-0.13, 0.05), g.at(0, -0.27), g.at(0.13, 0.05)}));
    p->drawLine(g.at(-0.08, -0.06), g.at(0.08, -0.06));
}

// A notepad: its bound top band over lines of text.
void paintNote(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-0.36, -e, 0.36, e), round, round);
    p->drawLine(g.at(-0.36, -0.2), g.at(0.36, -0.2));
    for (const qreal y : {0.0, 0.14, 0.28})
        p->drawLine(g.at(-0.18, y), g.at(0.18, y));
}

// A sheet between its two rolls, two lines written on it.
void paintScroll(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.08 * g.s;
    p->drawRoundedRect(g.rect(-0.36, -e, 0.36, -0.26), round, round);
    p->drawRoundedRect(g.rect(-0.36, 0.26, 0.36, e), round, round);
    p->drawLine(g.at(-0.24, -0.26), g.at(-0.24, 0.26));
    p->drawLine(g.at(0.24, -0.26), g.at(0.24, 0.26));
    p->drawLine(g.at(-0.1, -0.07), g.at(0.1, -0.07));
    p->drawLine(g.at(-0.1, 0.09), g.at(0.1, 0.09));
}

// A flame with a smaller one inside it.
void paintFlame(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    QPainterPath outer(g.at(0, -e));
    outer.cubicTo(g.at(0.08, -0.2), g.at(0.36, -0.1), g.at(0.36, 0.14));
    outer.cubicTo(g.at(0.36, 0.34), g.at(0.2, e), g.at(0, e));
    outer.cubicTo(g.at(-0.2, e), g.at(-0.36, 0.34), g.at(-0.36, 0.14));
    outer.cubicTo(g.at(-0.36, -0.06), g.at(-0.12, -0.14), g.at(0, -e));
    p->drawPath(outer);
    QPainterPath inner(g.at(0, 0.04));
    inner.quadTo(g.at(0.15, 0.18), g.at(0.13, 0.3));
    inner.quadTo(g.at(0.1, e - 0.04), g.at(0, e - 0.04));
    inner.quadTo(g.at(-0.1, e - 0.04), g.at(-0.13, 0.3));
    inner.quadTo(g.at(-0.15, 0.18), g.at(0, 0.04));
    p->drawPath(inner);
}

// Two halves of folded lobes with the cleft between them.
void paintBrain(QPainter* p, const Glyph& g, bool)
{
    QPainterPath lobes;
    const struct {
        qreal x, y;
    } centres[] = {{-0.18, -0.18}, {0.18, -0.18}, {-0.2, 0.1}, {0.2, 0.1}, {0, 0.2}};
    for (const auto& at : centres) {
        QPainterPath lobe;
        lobe.addEllipse(g.at(at.x, at.y), 0.2 * g.s, 0.2 * g.s);
        lobes = lobes.united(lobe);
    }
    p->drawPath(lobes.simplified());
    p->drawLine(g.at(0, -0.3), g.at(0, 0.32));
    p->drawArc(around(g.at(-0.2, 0.0), 0.09 * g.s), 90 * 16, 180 * 16);
    p->drawArc(around(g.at(0.2, 0.0), 0.09 * g.s), -90 * 16, 180 * 16);
}

// A crescent with two stars beside it.
void paintMoonStars(QPainter* p, const Glyph& g, bool)
{
    QPainterPath moon;
    moon.addEllipse(g.at(-0.08, 0.06), 0.34 * g.s, 0.34 * g.s);
    QPainterPath bite;
    bite.addEllipse(g.at(0.1, -0.1), 0.28 * g.s, 0.28 * g.s);
    p->drawPath(moon.subtracted(bite).simplified());
    p->fillPath(star(g, 0.28, -0.3, 0.14), g.color);
    p->fillPath(star(g, 0.34, 0.1, 0.09), g.color);
}

// A cone fired from the lower left, confetti and a streamer flying out of it.
void paintPopper(QPainter* p, const Glyph& g, bool)
{
    p->drawPolygon(QPolygonF({g.at(-0.4, 0.4), g.at(-0.2, -0.12), g.at(0.12, 0.2)}));
    QPainterPath streamer(g.at(-0.02, -0.16));
    streamer.cubicTo(g.at(0.06, -0.34), g.at(0.24, -0.16), g.at(0.36, -0.34));
    p->drawPath(streamer);
    p->drawLine(g.at(0.2, 0.06), g.at(0.38, 0.12));
    dot(p, g.at(-0.04, -0.38), g.w * 0.8, g);
    dot(p, g.at(0.36, -0.06), g.w * 0.8, g);
    dot(p, g.at(0.3, 0.32), g.w * 0.8, g);
}

// A box under its lid, the ribbon down the middle, a bow on top.
void paintGift(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    const qreal round = 0.05 * g.s;
    p->drawRoundedRect(g.rect(-e, -0.2, e, -0.04), round, round);
    p->drawRoundedRect(g.rect(-0.36, -0.04, 0.36, e), round, round);
    p->drawLine(g.at(0, -0.2), g.at(0, e));
    for (const qreal side : {-1.0, 1.0}) {
        QPainterPath loop(g.at(0, -0.2));
        loop.cubicTo(g.at(side * 0.1, -0.44), g.at(side * 0.36, -0.38), g.at(0, -0.2));
        p->drawPath(loop);
    }
}

// A shield with a tick on it.
void paintShieldCheck(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    QPainterPath shield(g.at(0, -e));
    shield.lineTo(g.at(0.36, -0.32));
    shield.lineTo(g.at(0.36, 0.0));
    shield.cubicTo(g.at(0.36, 0.24), g.at(0.16, 0.38), g.at(0, e));
    shield.cubicTo(g.at(-0.16, 0.38), g.at(-0.36, 0.24), g.at(-0.36, 0.0));
    shield.lineTo(g.at(-0.36, -0.32));
    shield.closeSubpath();
    p->drawPath(shield);
    p->drawPolyline(QPolygonF({g.at(-0.16, 0.0), g.at(-0.04, 0.13), g.at(0.17, -0.13)}));
}

// A capital and a small letter: "Aa".
void paintTypeface(QPainter* p, const Glyph& g, bool)
{
    p->drawPolyline(QPolygonF({g.at(-0.42, 0.3), g.at(-0.18, -0.34), g.at(0.06, 0.3)}));
    p->drawLine(g.at(-0.32, 0.06), g.at(-0.04, 0.06));
    bowl(p, g, 0.24, 0.18, 0.12);
    p->drawLine(g.at(0.36, 0.02), g.at(0.36, 0.3));
}

const Entry entries[] = {
    {"textformat.abc.dottedunderline", paintSpelling, false},
    {"checkmark.circle", paintCheckCircle, false},
    {"cup.and.saucer", paintCup, false},
    {"face.smiling", paintSmile, false},
    {"scissors", paintScissors, false},
    {"lightbulb", paintBulb, false},
    {"leaf", paintLeaf, false},
    {"character.bubble", paintLetterBubble, false},
    {"note.text", paintNote, false},
    {"scroll", paintScroll, false},
    {"flame", paintFlame, false},
    {"brain", paintBrain, false},
    {"moon.stars", paintMoonStars, false},
    {"party.popper", paintPopper, false},
    {"gift", paintGift, false},
    {"checkmark.shield", paintShieldCheck, false},
    {"textformat", paintTypeface, false},
};

} // namespace

bool DivuStyleGlyphs::draws(const QString& name) { return DivuGlyph::find(entries, name) != nullptr; }

bool DivuStyleGlyphs::paint(QPainter* p, const QString& name, const DivuSymbolGlyphs::Frame& frame)
{
    return DivuGlyph::paint(entries, p, name, frame.box, frame.stroke, frame.color);
}

} // namespace pemzo

#include "PemzoClipboardKit/Design/DivuCloudGlyphs.h"

#include "PemzoClipboardKit/Design/DivuGlyph.h"

namespace pemzo {

namespace {

using namespace DivuGlyph;

// Where the marks inside the cloud are centred.
constexpr qreal markX = 0.02;
constexpr qreal markY = 0.07;

// A flat-bottomed cloud: a long rounded base with a large puff to the right
// of centre and a small one at the left.
QPainterPath cloud(const Glyph& g)
{
    const qreal e = g.e();
    QPainterPath base;
    base.addRoundedRect(g.rect(-e, -0.02, e, 0.32), 0.17 * g.s, 0.17 * g.s);
    QPainterPath puffs;
    puffs.addEllipse(around(g.at(0.06, -0.08), 0.25 * g.s));
    puffs.addEllipse(around(g.at(-0.2, 0.04), 0.16 * g.s));
    return base.united(puffs).simplified();
}

void arrowHead(QPainter* p, const QPointF& tip, qreal degrees, qreal length)
{
    p->drawPolyline(QPolygonF({polar(tip, length, degrees + 180 - 45), tip, polar(tip, length, degrees + 180 + 45)}));
}

void paintCheck(QPainter* p, const Glyph& g, bool)
{
    p->drawPath(cloud(g));
    p->drawPolyline(QPolygonF({g.at(markX - 0.12, markY), g.at(markX - 0.03, markY + 0.09), g.at(markX + 0.13, markY - 0.1)}));
}

void paintBang(QPainter* p, const Glyph& g, bool)
{
    p->drawPath(cloud(g));
    p->drawLine(g.at(markX, markY - 0.13), g.at(markX, markY + 0.03));
    dot(p, g.at(markX, markY + 0.12), g.w * 0.7, g);
}

// An arrow turning back round the middle, as a restore goes back in time.
void paintArrowBack(QPainter* p, const Glyph& g, bool)
{
    p->drawPath(cloud(g));
    const QPointF c = g.at(markX, markY);
    const qreal r = 0.11 * g.s;
    const qreal start = 120;
    p->drawArc(around(c, r), int(start * 16), 270 * 16);
    arrowHead(p, polar(c, r, start), start - 90 + 180, 0.08 * g.s);
}

void paintSlash(QPainter* p, const Glyph& g, bool)
{
    const qreal e = g.e();
    p->drawPath(cloud(g));
    p->drawLine(g.at(-e + 0.06, -e + 0.06), g.at(e - 0.06, e - 0.06));
}

const Entry entries[] = {
    {"checkmark.icloud", paintCheck, false},
    {"exclamationmark.icloud", paintBang, false},
    {"arrow.counterclockwise.icloud", paintArrowBack, false},
    {"icloud.slash", paintSlash, false},
};

} // namespace

bool DivuCloudGlyphs::draws(const QString& name) { return DivuGlyph::find(entries, name) != nullptr; }

bool DivuCloudGlyphs::paint(QPainter* p, const QString& name, const DivuSymbolGlyphs::Frame& frame)
{
    return DivuGlyph::paint(entries, p, name, frame.box, frame.stroke, frame.color);
}

} // namespace pemzo

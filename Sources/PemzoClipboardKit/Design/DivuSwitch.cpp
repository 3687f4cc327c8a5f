/*
 * Draws and animates a switch over a bound boolean. When sync finds a new value it animates the
 * knob property, and setKnob stores each step and repaints. The track colour, ring colour and knob
 * place are all computed from m_knob, so they move together. paintEvent renders the face to an
 * image first, then draws that image at the switch's opacity.
 */
#include "PemzoClipboardKit/Design/DivuSwitch.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QImage>
#include <QPainter>

namespace pemzo {

namespace {

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace

DivuSwitch::DivuSwitch(const QString& label, DivuBinding<bool> isOn, QWidget* parent)
    : DivuToggle(std::move(isOn), parent)
{
    setFixedSize(32, 18);
    setAccessibleName(label);
    // The parameter isOn hides the inherited method and has already been moved from, so the
    // qualified call reads the value through the base class.
    m_shown = DivuToggle::isOn();
    m_knob = m_shown ? 1 : 0;
}

void DivuSwitch::setBinding(DivuBinding<bool> isOn)
{
    replaceBinding(std::move(isOn));
    sync();
}

void DivuSwitch::sync()
{
    const bool on = isOn();
    if (on == m_shown)
        return;
    // Hover brightness follows m_shown and so changes at once, while the colours follow the
    // sliding m_knob.
    m_shown = on;
    DivuMotion::animate(this, "knob", qreal(on ? 1 : 0), DivuMotion::quick());
    update();
}

void DivuSwitch::setKnob(qreal knob)
{
    m_knob = knob;
    update();
}

QColor DivuSwitch::trackColor() const
{
    return mix(DivuPalette::offTrack().resolve(this), DivuPalette::amber().resolve(this), m_knob);
}

QColor DivuSwitch::ringColor() const
{
    const QColor edge = DivuPalette::controlEdge().resolve(this);
    QColor clear = edge;
    // Keeping the edge's own red, green and blue makes the blend a pure fade of alpha.
    clear.setAlpha(0);
    return mix(edge, clear, m_knob);
}

double DivuSwitch::brightness() const
{
    if (!isHovered() || !isEnabled())
        return 0;
    return m_shown ? 0.04 : 0.02;
}

QRectF DivuSwitch::knobRect() const
{
    // 14 across, 2 in from the track's end; slides between the two ends.
    const qreal x = 2 + m_knob * (width() - 18);
    // At width 32, x runs from 2 to 16, so the knob's right edge stops at 30.
    return {x, 2, 14, 14};
}

bool DivuSwitch::hitArea(const QPointF& point) const { return DivuShapes::pill(rect()).contains(point); }

void DivuSwitch::paintEvent(QPaintEvent*)
{
    // The layers are dimmed as one picture, so the knob does not show the track through it.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, paintFace can draw in the widget's logical coordinates.
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    paintFace(&layer);
    QPainter out(this);
    out.setOpacity(opacity());
    out.drawImage(QPointF(0, 0), layer);
}

void DivuSwitch::paintFace(QImage* layer)
{
    QPainter p(layer);
    p.setRenderHint(QPainter::Antialiasing);
    const double b = brightness();
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), DivuPalette::brightened(trackColor(), b));
    const QColor ring = ringColor();
    if (ring.alpha() > 0)
        p.fillPath(DivuShapes::pillRing(r, 1), DivuPalette::brightened(ring, b));
    const QRectF k = knobRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.25f * 0.5f));
    p.drawEllipse(k.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(k);
}

} // namespace pemzo

#include "PemzoClipboardKit/Design/DivuSlider.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pemzo {

DivuSlider::DivuSlider(const QString& label, double minimum, double maximum, DivuBinding<double> value,
                       QWidget* parent)
    : DivuControl(parent)
    , m_minimum(std::min(minimum, maximum))
    , m_maximum(std::max(minimum, maximum))
    , m_value(std::move(value))
{
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

double DivuSlider::clamped(double value) const
{
    if (std::isnan(value))
        return m_minimum;
    return std::clamp(value, m_minimum, m_maximum);
}

double DivuSlider::value() const { return clamped(m_value.value()); }

double DivuSlider::valueAt(qreal x) const
{
    const qreal start = knobSize / 2;
    const qreal span = width() - knobSize;
    if (span <= 0)
        return m_minimum;
    const double fraction = std::clamp((x - start) / span, 0.0, 1.0);
    return clamped(m_minimum + fraction * (m_maximum - m_minimum));
}

qreal DivuSlider::positionOf(double value) const
{
    const double range = m_maximum - m_minimum;
    const double fraction = range > 0 ? (clamped(value) - m_minimum) / range : 0;
    return knobSize / 2 + fraction * std::max<qreal>(width() - knobSize, 0);
}

QRectF DivuSlider::trackRect() const
{
    return {knobSize / 2 - trackHeight / 2, (height() - trackHeight) / 2.0, width() - knobSize + trackHeight,
            trackHeight};
}

QRectF DivuSlider::knobRect() const
{
    const qreal x = positionOf(value());
    return {x - knobSize / 2, (height() - knobSize) / 2.0, knobSize, knobSize};
}

QString DivuSlider::accessibleValueText() const
{
    const double range = m_maximum - m_minimum;
    const double fraction = range > 0 ? (value() - m_minimum) / range : 0;
    return tr("%1 percent").arg(int(std::round(fraction * 100)));
}

void DivuSlider::choose(double value)
{
    const double v = clamped(value);
    if (m_lastWritten && *m_lastWritten == v)
        return;
    m_lastWritten = v;
    m_value.write(v);
    update();
    Q_EMIT moved(v);
}

void DivuSlider::moveBy(double delta)
{
    if (!isEnabled())
        return;
    // A step starts from what is shown, not from an earlier drag; at an end it asks for nothing.
    const double to = clamped(value() + delta);
    if (to == value())
        return;
    m_lastWritten.reset();
    choose(to);
}

bool DivuSlider::hitArea(const QPointF& point) const { return rect().contains(point.toPoint()); }

void DivuSlider::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_lastWritten.reset();
    choose(valueAt(event->position().x()));
}

void DivuSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && isEnabled())
        choose(valueAt(event->position().x()));
}

void DivuSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    if (isEnabled())
        choose(valueAt(event->position().x()));
    m_dragging = false;
}

void DivuSlider::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        moveBy(-stepSize());
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
        moveBy(stepSize());
        return;
    case Qt::Key_Home:
        moveBy(m_minimum - value());
        return;
    case Qt::Key_End:
        moveBy(m_maximum - value());
        return;
    default:
        DivuControl::keyPressEvent(event);
    }
}

void DivuSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    const QRectF track = trackRect();
    const QRectF knob = knobRect();
    p.fillPath(DivuShapes::pill(track), DivuPalette::offTrack().resolve(this));
    const QRectF filled(track.left(), track.top(), std::max(knob.center().x() - track.left(), track.height()),
                        track.height());
    p.fillPath(DivuShapes::pill(filled), DivuPalette::amber().resolve(this));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.18f));
    p.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    const QColor edge = DivuPalette::controlEdge().resolve(this);
    p.fillPath(DivuShapes::pillRing(knob, 0.5), edge);
    if (hasFocus()) {
        p.fillPath(DivuShapes::pillRing(knob.adjusted(-2, -2, 2, 2), 1.5),
                   DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.7));
    }
}

} // namespace pemzo

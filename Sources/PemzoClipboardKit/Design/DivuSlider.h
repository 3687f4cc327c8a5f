#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

#include <optional>

namespace pemzo {

// A continuous slider in the small control size: a thin capsule track, amber
// up to a white knob. Dragging or clicking along the track writes each new
// value through the binding, kept inside the range; the knob shows the
// bound value, so it stays put when the owner refuses a change.
class DivuSlider : public DivuControl {
    Q_OBJECT
public:
    DivuSlider(const QString& label, double minimum, double maximum, DivuBinding<double> value,
               QWidget* parent = nullptr);

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    // The bound value, held inside the range.
    double value() const;
    // Re-reads the bound value.
    void sync() { update(); }

    // The value at a point across the control, inside the range.
    double valueAt(qreal x) const;
    // Where the knob's centre sits for a value.
    qreal positionOf(double value) const;
    QRectF trackRect() const;
    QRectF knobRect() const;
    // A keyboard or assistive step: a twentieth of the range.
    double stepSize() const { return (m_maximum - m_minimum) / 20.0; }

    static constexpr qreal knobSize = 14;
    static constexpr qreal trackHeight = 4;

    QSize sizeHint() const override { return {160, 18}; }
    QSize minimumSizeHint() const override { return {int(knobSize) * 2, 18}; }
    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleValueText() const override;
    bool accessibleAdjustable() const override { return true; }
    void accessibleIncrement() override { moveBy(stepSize()); }
    void accessibleDecrement() override { moveBy(-stepSize()); }

Q_SIGNALS:
    void moved(double value);

protected:
    bool hitArea(const QPointF& point) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double clamped(double value) const;
    void moveBy(double delta);
    // Writes a value the user chose, once per distinct value.
    void choose(double value);

    double m_minimum;
    double m_maximum;
    DivuBinding<double> m_value;
    bool m_dragging = false;
    std::optional<double> m_lastWritten;
};

} // namespace pemzo

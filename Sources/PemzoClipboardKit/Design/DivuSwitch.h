#pragma once

#include "PemzoClipboardKit/Design/DivuToggle.h"

namespace pemzo {

// The on/off switch: a 32 × 18 capsule with a sliding white knob. The label
// is not drawn; it names the switch for assistive technologies.
class DivuSwitch : public DivuToggle {
    Q_OBJECT
    Q_PROPERTY(qreal knob READ knob WRITE setKnob)
public:
    DivuSwitch(const QString& label, DivuBinding<bool> isOn, QWidget* parent = nullptr);

    // Re-reads the bound value; a change slides the knob (at once with reduced motion).
    void sync() override;
    void setBinding(DivuBinding<bool> isOn);

    // 0 off ... 1 on; the knob's place and the colours' blend.
    qreal knob() const { return m_knob; }
    void setKnob(qreal knob);

    // The look as drawn at rest.
    QColor trackColor() const;
    QColor ringColor() const;
    double brightness() const;
    double opacity() const { return isEnabled() ? 1.0 : 0.4; }
    QRectF knobRect() const;

    QSize sizeHint() const override { return {32, 18}; }

protected:
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFace(QImage* layer);

    bool m_shown = false;
    qreal m_knob = 0;
};

} // namespace pemzo

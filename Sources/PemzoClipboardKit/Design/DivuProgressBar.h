#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// A capsule track with an amber fill; never narrower than a dot, so an
// empty bar still shows where it starts.
class DivuProgressBar : public DivuControl {
    Q_OBJECT
    Q_PROPERTY(qreal shownFraction READ shownFraction WRITE setShownFraction)
public:
    DivuProgressBar(double value, qreal height, const QString& label, QWidget* parent = nullptr);

    double value() const { return m_value; }
    // A change slides linearly over 0.2 seconds (at once with reduced motion).
    void setValue(double value);

    // value limited to 0...1; not a number counts as 0.
    static double clampedFraction(double value);
    // The whole percentage announced: halves away from zero; 0 below 0 or for not a number.
    static int percent(double value);
    static QString percentText(double value);

    qreal shownFraction() const { return m_shown; }
    void setShownFraction(qreal fraction);
    // The fill's width at the bar's current width.
    qreal fillWidth() const;
    qreal barHeight() const { return m_height; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    QString accessibleValueText() const override { return percentText(m_value); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value;
    qreal m_height;
    qreal m_shown;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// A compact "− value +" capsule. A button is off as soon as a whole step no
// longer fits in the range; assistive technologies can still adjust right
// up to the bound.
class DivuStepper : public DivuControl {
    Q_OBJECT
public:
    DivuStepper(const QString& title, const QString& text, DivuBinding<qint64> value, qint64 lower, qint64 upper,
                qint64 step, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString text() const { return m_text; }
    // The caller words the value; it sets a new text when the value changes.
    void setText(const QString& text);
    qint64 value() const { return m_value.value(); }

    bool minusEnabled() const;
    bool plusEnabled() const;
    // What a click on minus (-1) or plus (+1) does.
    void nudge(int direction);

    QRectF minusRect() const;
    QRectF plusRect() const;
    QFont textFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::SpinBox; }
    QString accessibleValueText() const override { return m_text; }
    bool accessibleAdjustable() const override { return true; }
    void accessibleIncrement() override;
    void accessibleDecrement() override;

Q_SIGNALS:
    void valueWritten(qint64 value);

protected:
    bool hitArea(const QPointF& point) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void write(qint64 v);
    static bool inCircle(const QRectF& frame, const QPointF& point);

    QString m_title;
    QString m_text;
    DivuBinding<qint64> m_value;
    qint64 m_lower;
    qint64 m_upper;
    qint64 m_step;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// A checkbox with its label to the right: a small rounded box, amber with a
// check mark when on. A click anywhere on it, label included, flips the
// bound value; the box shows the bound value, so a refused change stays off.
class DivuCheckBox : public DivuControl {
    Q_OBJECT
public:
    DivuCheckBox(const QString& label, DivuBinding<bool> isOn, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isOn() const { return m_isOn.value(); }
    void sync() { update(); }

    static constexpr qreal boxSize = 14;
    static constexpr qreal boxRadius = 4;
    static constexpr int labelGap = 6;

    // The look as drawn.
    QRectF boxRect() const;
    QColor boxColor() const;
    QColor edgeColor() const;
    QColor markColor() const;
    QFont labelFont() const;
    double opacity() const { return isEnabled() ? 1.0 : 0.4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    void addAccessibleState(QAccessible::State& state) const override;

Q_SIGNALS:
    void toggled(bool on);

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DivuBinding<bool> m_isOn;
};

} // namespace pemzo

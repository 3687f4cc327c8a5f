#pragma once

#include "PemzoClipboardKit/Design/DivuToggle.h"

namespace pemzo {

// A checkbox with its label to the right: a small rounded box, amber with a
// check mark when on. A click anywhere on it, label included, flips the
// bound value.
class DivuCheckBox : public DivuToggle {
    Q_OBJECT
public:
    DivuCheckBox(const QString& label, DivuBinding<bool> isOn, QWidget* parent = nullptr);

    QString label() const { return m_label; }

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

class QPainter;

namespace pemzo {

// The button look of a menu chip: its label with 9 of horizontal padding,
// 28 high, on a capsule filled with the selection colour while pressed, the
// raised colour while hovered (pressed wins) and nothing otherwise. The
// capsule is the hit area. Subclasses give the label.
class ChipMenuStyle : public DivuControl {
    Q_OBJECT
public:
    static constexpr int padding = 9;
    static constexpr int chipHeight = 28;

    explicit ChipMenuStyle(QWidget* parent = nullptr);

    // The capsule's fill as drawn.
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();

protected:
    virtual QSize labelSize() const = 0;
    virtual void paintLabel(QPainter* painter, const QRectF& label) = 0;

    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pemzo

/*
 * Gives a menu chip its size, capsule fill and click signal on top of DivuControl, while the
 * subclass measures and draws the label through labelSize() and paintLabel().
 */
#include "PemzoClipboardKit/MenuBar/ChipMenuStyle.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

ChipMenuStyle::ChipMenuStyle(QWidget* parent)
    : DivuControl(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor ChipMenuStyle::fillColor() const
{
    if (isPressed())
        return DivuPalette::selection().resolve(this);
    if (isHovered())
        return DivuPalette::raised().resolve(this);
    return Qt::transparent;
}

QSize ChipMenuStyle::sizeHint() const
{
    // A label 60 wide makes a chip of 60 + 2 * 9 = 78 by 28; paintEvent() takes the same padding
    // off again.
    return {labelSize().width() + 2 * padding, chipHeight};
}

void ChipMenuStyle::activate()
{
    Q_EMIT clicked();
}

bool ChipMenuStyle::hitArea(const QPointF& point) const
{
    return DivuShapes::pill(rect()).contains(point);
}

void ChipMenuStyle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (const QColor fill = fillColor(); fill.alpha() > 0)
        p.fillPath(DivuShapes::pill(r), fill);
    paintLabel(&p, r.adjusted(padding, 0, -padding, 0));
}

} // namespace pemzo

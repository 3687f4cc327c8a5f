/*
 * Paints a dashed frame over its parent. It starts hidden and doesn't watch the parent, so its
 * owner has to show it and call fit() after a resize.
 */
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QPainter>

namespace pemzo {

DropHighlight::DropHighlight(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    fit();
}

void DropHighlight::fit()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect().adjusted(inset, inset, -inset, -inset));
    raise();
}

void DropHighlight::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor amber = DivuPalette::amber().resolve(this);
    // The 2-point line lies inside the shape's edge.
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPen pen(DivuPalette::withOpacity(amber, 0.8), 2);
    pen.setDashPattern({3, 2}); // 6 and 4 points at this width
    p.setPen(pen);
    p.setBrush(DivuPalette::withOpacity(amber, 0.05));
    // The line's centre runs one point inside the edge, so its radius is 11, which gives the outer
    // edge the full 12.
    p.drawRoundedRect(shape, radius - 1, radius - 1);
}

} // namespace pemzo

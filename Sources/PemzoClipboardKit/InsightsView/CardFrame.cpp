/*
 * Paints the rounded ground and its inner edge, and repaints when the shared colour scheme
 * changes.
 */
#include "PemzoClipboardKit/InsightsView/CardFrame.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

CardFrame::CardFrame(QWidget* parent)
    : QWidget(parent)
{
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The fill goes first, or it would cover the ring, which runs along the same outline.
    p.fillPath(DivuShapes::rounded(r, radius), DivuPalette::surface().resolve(this));
    p.fillPath(DivuShapes::roundedRing(r, radius, 1), DivuPalette::hairline().resolve(this));
}

} // namespace pemzo

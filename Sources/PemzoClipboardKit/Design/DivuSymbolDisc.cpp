/*
 * Paints a symbol centred on a filled, rimmed disc of fixed diameter. Colours are resolved during
 * each paint, so a new tint or scheme needs just a repaint.
 */
#include "PemzoClipboardKit/Design/DivuSymbolDisc.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

DivuSymbolDisc::DivuSymbolDisc(const QString& symbol, int diameter, qreal symbolSize, QFont::Weight weight,
                               QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
    , m_weight(weight)
{
    setFixedSize(diameter, diameter);
    // update is overloaded, so qOverload<> selects the version without arguments.
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuSymbolDisc::setTint(const DivuColor& tint)
{
    m_tint = tint;
    update();
}

void DivuSymbolDisc::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(DivuPalette::surface().resolve(this));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DivuPalette::hairline().resolve(this), 1));
    // The 1-wide pen is centred on the outline, so half a unit of inset keeps the rim within the
    // widget.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    DivuSymbol::paint(&p, m_symbol, r, m_tint.resolve(this), m_symbolSize, m_weight);
}

} // namespace pemzo

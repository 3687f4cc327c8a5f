#include "PemzoClipboardKit/Design/DivuIconTile.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

#include <cmath>

namespace pemzo {

DivuIconTile::DivuIconTile(const QString& symbol, bool lit, qreal size, QWidget* parent)
    : DivuControl(parent)
    , m_symbol(symbol)
    , m_lit(lit)
    , m_size(size)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void DivuIconTile::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void DivuIconTile::setLit(bool lit)
{
    m_lit = lit;
    update();
}

QSize DivuIconTile::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

QColor DivuIconTile::symbolColor() const { return (m_lit ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this); }

QColor DivuIconTile::fillColor() const
{
    if (m_lit)
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.12);
    return DivuPalette::control().resolve(this);
}

void DivuIconTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, m_size, m_size);
    p.fillPath(DivuShapes::rounded(r, cornerRadius()), fillColor());
    p.fillPath(DivuShapes::roundedRing(r, cornerRadius(), 1), DivuPalette::hairline().resolve(this));
    DivuSymbol::paint(&p, m_symbol, r, symbolColor(), symbolSize(), QFont::DemiBold);
}

} // namespace pemzo

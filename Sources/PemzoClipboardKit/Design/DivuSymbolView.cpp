/*
 * Shows one symbol as a fixed-size widget: the constructor sets the size once, and painting hands
 * the stored name, tint and weight to DivuSymbol. A new name only needs a repaint, since the size
 * never depends on it.
 */
#include "PemzoClipboardKit/Design/DivuSymbolView.h"

#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

#include <cmath>

namespace pemzo {

DivuSymbolView::DivuSymbolView(const QString& name, qreal size, QFont::Weight weight, const DivuColor& tint,
                               QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_weight(weight)
    , m_tint(tint)
{
    // Leaves a one-pixel margin around the symbol: 13.5 gives 14 + 2 = 16.
    setFixedSize(int(std::ceil(size)) + 2, int(std::ceil(size)) + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DivuSymbolView::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void DivuSymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    DivuSymbol::paint(&p, m_name, QRectF(1, 1, m_size, m_size), m_tint.resolve(this), m_size, m_weight);
}

} // namespace pemzo

/*
 * Measures and paints a capsule chip with an optional symbol before its label. DivuToggle supplies
 * the on state, which picks amber shades over the neutral ones; sizeHint() and paintEvent() must
 * agree on paddings, symbol size and gap, because the label is drawn without eliding.
 */
#include "PemzoClipboardKit/Design/DivuChip.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

namespace {

// Used for both measuring and drawing, so the width asked for matches what is painted.
constexpr int symbolSize = 11;
constexpr int symbolGap = 4;

} // namespace

DivuChip::DivuChip(const QString& label, DivuBinding<bool> isOn, QWidget* parent)
    : DivuToggle(std::move(isOn), parent)
    , m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DivuChip::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

QFont DivuChip::labelFont() const { return DivuFont::system(11.5, QFont::Medium); }

QColor DivuChip::labelColor() const { return (isOn() ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this); }

QColor DivuChip::fillColor() const
{
    // Fill and ring take the same amber at different strengths, so the ground shows through both.
    if (isOn())
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.15);
    return (isHovered() ? DivuPalette::raised() : DivuPalette::control()).resolve(this);
}

QColor DivuChip::ringColor() const
{
    if (isOn())
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.45);
    return DivuPalette::controlEdge().resolve(this);
}

QSize DivuChip::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    const int symbol = m_symbol.isEmpty() ? 0 : symbolSize + symbolGap;
    // The 20 is the padding of 10 on each side in paintEvent(). A label 50 wide with a symbol asks
    // for 11 + 4 + 50 + 20 = 85.
    return {symbol + fm.horizontalAdvance(m_label) + 20, 24};
}

// The corners outside the capsule don't count: in a chip of 80 by 24, the point (1, 1) misses.
bool DivuChip::hitArea(const QPointF& point) const { return DivuShapes::pill(rect()).contains(point); }

void DivuChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), fillColor());
    p.fillPath(DivuShapes::pillRing(r, 1), ringColor());
    p.setFont(labelFont());
    p.setPen(labelColor());
    QRectF content = r.adjusted(10, 0, -10, 0);
    if (!m_symbol.isEmpty()) {
        const QRectF glyph(content.left(), r.center().y() - symbolSize / 2.0, symbolSize, symbolSize);
        DivuSymbol::paint(&p, m_symbol, glyph, labelColor(), symbolSize, QFont::Medium);
        // The label is centred in what the symbol leaves; at the hinted width that is just its own
        // width, so it sits right after the gap.
        content.setLeft(glyph.right() + symbolGap);
    }
    p.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

} // namespace pemzo

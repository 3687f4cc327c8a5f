/*
 * Measures and paints a small rounded box with its label; the state comes from DivuToggle, and the
 * colours are chosen anew at each paint from whether it is on, hovered or enabled. sizeHint() and
 * paintEvent() rely on the same box size and gap, so a change in the layout must reach both.
 */
#include "PemzoClipboardKit/Design/DivuCheckBox.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pemzo {

DivuCheckBox::DivuCheckBox(const QString& label, DivuBinding<bool> isOn, QWidget* parent)
    : DivuToggle(std::move(isOn), parent)
    , m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont DivuCheckBox::labelFont() const { return DivuFont::system(13); }

// Centred in height: a widget 24 high puts the box from 5 to 19.
QRectF DivuCheckBox::boxRect() const { return {0.5, (height() - boxSize) / 2.0, boxSize, boxSize}; }

QColor DivuCheckBox::boxColor() const
{
    if (isOn())
        return DivuPalette::amber().resolve(this);
    // Hover shows only on an enabled box that is off; an on box stays amber.
    return (isHovered() && isEnabled() ? DivuPalette::raised() : DivuPalette::control()).resolve(this);
}

QColor DivuCheckBox::edgeColor() const
{
    return isOn() ? QColor(Qt::transparent) : DivuPalette::controlEdge().resolve(this);
}

// Dark ink on amber, as on the primary button.
QColor DivuCheckBox::markColor() const { return QColor::fromRgbF(0, 0, 0, 0.88f); }

QSize DivuCheckBox::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    // A label 50 wide gives 14 + 1 + 6 + 50 + 1 = 72. It is drawn from 0.5 + 14 + 6 = 20.5, which
    // leaves 51.5 for the text.
    return {int(std::ceil(boxSize)) + 1 + labelGap + fm.horizontalAdvance(m_label) + 1,
            std::max(int(std::ceil(boxSize)) + 2, fm.height())};
}

void DivuCheckBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to each drawing call below, so a disabled box, mark and label all fade to 0.4.
    p.setOpacity(opacity());
    const QRectF box = boxRect();
    p.fillPath(DivuShapes::rounded(box, boxRadius), boxColor());
    if (edgeColor().alpha() > 0)
        p.fillPath(DivuShapes::roundedRing(box, boxRadius, 1), edgeColor());
    if (isOn())
        DivuSymbol::paint(&p, QStringLiteral("checkmark"), box, markColor(), boxSize * 0.7, QFont::Bold);
    p.setFont(labelFont());
    p.setPen(DivuPalette::text().resolve(this));
    const qreal left = box.right() + labelGap;
    p.drawText(QRectF(left, 0, width() - left, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               m_label);
}

} // namespace pemzo

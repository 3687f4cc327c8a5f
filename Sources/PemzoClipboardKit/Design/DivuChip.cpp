#include "PemzoClipboardKit/Design/DivuChip.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

DivuChip::DivuChip(const QString& label, DivuBinding<bool> isOn, QWidget* parent)
    : DivuToggle(std::move(isOn), parent)
    , m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont DivuChip::labelFont() const { return DivuFont::system(11.5, QFont::Medium); }

QColor DivuChip::labelColor() const { return (isOn() ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this); }

QColor DivuChip::fillColor() const
{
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
    return {fm.horizontalAdvance(m_label) + 20, 24};
}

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
    p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

} // namespace pemzo

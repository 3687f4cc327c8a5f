#include "PemzoClipboardKit/Design/DivuRowIconButton.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

DivuRowIconButton::DivuRowIconButton(const QString& symbol, const QString& help, bool destructive,
                                     std::function<void()> action, QWidget* parent)
    : DivuControl(parent)
    , m_symbol(symbol)
    , m_destructive(destructive)
    , m_action(std::move(action))
{
    setFixedSize(24, 24);
    setToolTip(help);
    setAccessibleName(help);
}

QColor DivuRowIconButton::symbolColor() const
{
    if (!isHovered())
        return DivuPalette::faint().resolve(this);
    return (m_destructive ? DivuPalette::hot() : DivuPalette::text()).resolve(this);
}

QColor DivuRowIconButton::discColor() const
{
    return isHovered() ? DivuPalette::raised().resolve(this) : QColor(Qt::transparent);
}

bool DivuRowIconButton::hitArea(const QPointF& point) const
{
    const QPointF d = point - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 12.0 * 12.0;
}

void DivuRowIconButton::activate()
{
    Q_EMIT clicked();
    if (m_action)
        m_action();
}

void DivuRowIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(discColor());
    p.drawEllipse(QRectF(rect()));
    DivuSymbol::paint(&p, m_symbol, rect(), symbolColor(), 12, QFont::Medium);
}

} // namespace pemzo

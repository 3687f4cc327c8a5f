#include "PemzoClipboardKit/Design/DivuStatusDot.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include <QPainter>
#include <QRadialGradient>

namespace pemzo {

namespace {
constexpr qreal glowRadius = 3;
}

DivuStatusDot::DivuStatusDot(const DivuColor& color, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
{
    DivuControl::installAccessibility();
    // The glow spills past the dot, so the widget keeps room for it.
    setFixedSize(sizeHint());
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuStatusDot::setColor(const DivuColor& color)
{
    m_color = color;
    update();
}

QSize DivuStatusDot::sizeHint() const
{
    const int side = int(std::ceil(m_size + 2 * glowRadius));
    return {side, side};
}

void DivuStatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_color.resolve(this);
    const QPointF centre = QRectF(rect()).center();
    QRadialGradient glow(centre, m_size / 2 + glowRadius);
    glow.setColorAt(0, DivuPalette::withOpacity(c, 0.55));
    glow.setColorAt(m_size / 2 / (m_size / 2 + glowRadius), DivuPalette::withOpacity(c, 0.55));
    glow.setColorAt(1, DivuPalette::withOpacity(c, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, m_size / 2 + glowRadius, m_size / 2 + glowRadius);
    p.setBrush(c);
    p.drawEllipse(centre, m_size / 2, m_size / 2);
}

} // namespace pemzo

#include "PemzoClipboardKit/Design/DivuStepper.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>


namespace pemzo {

namespace {

constexpr int buttonSide = 22;
constexpr int rowInset = 2;
constexpr int textInset = 4;
constexpr int stepperHeight = 24;

// Sums are taken wide, so a value or step near the ends of the range never wraps around.
using Wide = __int128;

Wide add(qint64 a, qint64 b) { return Wide(a) + Wide(b); }

qint64 clampWide(Wide v, qint64 lower, qint64 upper) { return qint64(std::clamp(v, Wide(lower), Wide(upper))); }

} // namespace

DivuStepper::DivuStepper(const QString& title, const QString& text, DivuBinding<qint64> value, qint64 lower,
                         qint64 upper, qint64 step, QWidget* parent)
    : DivuControl(parent)
    , m_title(title)
    , m_text(text)
    , m_value(std::move(value))
    , m_lower(lower)
    , m_upper(upper)
    , m_step(step)
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DivuStepper::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

bool DivuStepper::minusEnabled() const { return isEnabled() && Wide(value()) - m_step >= m_lower; }

bool DivuStepper::plusEnabled() const { return isEnabled() && add(value(), m_step) <= m_upper; }

void DivuStepper::write(qint64 v)
{
    m_value.write(v);
    update();
    Q_EMIT valueWritten(v);
}

void DivuStepper::nudge(int direction)
{
    if (direction < 0 ? !minusEnabled() : !plusEnabled())
        return;
    const Wide moved = direction < 0 ? Wide(value()) - m_step : Wide(value()) + m_step;
    write(clampWide(moved, m_lower, std::max(m_lower, m_upper)));
}

void DivuStepper::accessibleIncrement()
{
    if (isEnabled())
        write(qint64(std::min(add(value(), m_step), Wide(m_upper))));
}

void DivuStepper::accessibleDecrement()
{
    if (isEnabled())
        write(qint64(std::max(Wide(value()) - m_step, Wide(m_lower))));
}

QFont DivuStepper::textFont() const
{
    // The system face's digits are all one width, so the capsule keeps its
    // size as the number changes.
    return DivuFont::system(12, QFont::Medium);
}

QSize DivuStepper::sizeHint() const
{
    const QFontMetrics fm(textFont());
    return {rowInset * 2 + buttonSide * 2 + textInset * 2 + fm.horizontalAdvance(m_text), stepperHeight};
}

QRectF DivuStepper::minusRect() const { return {qreal(rowInset), (height() - buttonSide) / 2.0, buttonSide, buttonSide}; }

QRectF DivuStepper::plusRect() const
{
    return {qreal(width() - rowInset - buttonSide), (height() - buttonSide) / 2.0, buttonSide, buttonSide};
}

bool DivuStepper::inCircle(const QRectF& frame, const QPointF& point)
{
    const QPointF d = point - frame.center();
    return d.x() * d.x() + d.y() * d.y() <= (frame.width() / 2) * (frame.width() / 2);
}

bool DivuStepper::hitArea(const QPointF& point) const
{
    return inCircle(minusRect(), point) || inCircle(plusRect(), point);
}

void DivuStepper::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = isPressed();
    DivuControl::mouseReleaseEvent(event);
    if (!wasPressed || !isEnabled() || event->button() != Qt::LeftButton)
        return;
    if (inCircle(minusRect(), event->position()))
        nudge(-1);
    else if (inCircle(plusRect(), event->position()))
        nudge(+1);
}

void DivuStepper::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Right || event->key() == Qt::Key_Plus) {
        nudge(+1);
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Left || event->key() == Qt::Key_Minus) {
        nudge(-1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DivuStepper::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), DivuPalette::control().resolve(this));
    p.fillPath(DivuShapes::pillRing(r, 1), DivuPalette::controlEdge().resolve(this));
    const QColor muted = DivuPalette::muted().resolve(this);
    // A button that cannot act is dimmed.
    DivuSymbol::paint(&p, QStringLiteral("minus"), minusRect(), minusEnabled() ? muted : DivuPalette::withOpacity(muted, 0.35), 9, QFont::Bold);
    DivuSymbol::paint(&p, QStringLiteral("plus"), plusRect(), plusEnabled() ? muted : DivuPalette::withOpacity(muted, 0.35), 9, QFont::Bold);
    p.setFont(textFont());
    p.setPen(DivuPalette::text().resolve(this));
    const QRectF textRect(minusRect().right() + textInset, 0, plusRect().left() - minusRect().right() - 2 * textInset, height());
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

} // namespace pemzo

/*
 * Draws a pill-shaped button by hand on top of QAbstractButton, which supplies the click handling.
 * The constructor ties the click signal to the given callback. Enter and leave flip one hover flag
 * and ask for a repaint, and painting reads that flag for both the fill and the ink. The size hint
 * and the painting use the same font and spacing constants, so the two must change together or the
 * title no longer fits.
 */
#include "PemzoClipboardKit/MenuBar/FooterButton.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

namespace {

constexpr int symbolFrame = 14;
constexpr int spacing = 6;

QFont titleFont() { return DivuFont::system(12, QFont::Medium); }

} // namespace

FooterButton::FooterButton(const QString& symbol, const std::optional<QString>& title, const QString& help,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_title(title)
{
    setText(title.value_or(QString()));
    setToolTip(help);
    // A button with a symbol alone has no text to announce, so its help text becomes the
    // accessible name.
    setAccessibleName(title.value_or(help));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QColor FooterButton::foreground() const
{
    return (m_hover ? DivuPalette::text() : DivuPalette::muted()).resolve(this);
}

QSize FooterButton::sizeHint() const
{
    // A symbol alone takes 2 × 7 + 14 = 28; with a title the padding is 9, so 32 plus the gap of 6
    // plus the text's width.
    int width = 2 * horizontalPadding() + symbolFrame;
    if (m_title)
        width += spacing + QFontMetrics(titleFont()).horizontalAdvance(*m_title);
    return {width, buttonHeight};
}

bool FooterButton::hitButton(const QPoint& pos) const
{
    // The corners outside the pill don't take clicks, though hover follows the whole rectangle.
    return DivuShapes::pill(rect()).contains(pos);
}

void FooterButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover)
        p.fillPath(DivuShapes::pill(rect()), DivuPalette::raised().resolve(this));
    const QColor ink = foreground();
    const int padding = horizontalPadding();
    DivuSymbol::paint(&p, m_symbol, QRectF(padding, 0, symbolFrame, height()), ink, 12, QFont::Medium);
    if (m_title) {
        const qreal left = padding + symbolFrame + spacing;
        p.setFont(titleFont());
        p.setPen(ink);
        p.drawText(QRectF(left, 0, width() - left, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   *m_title);
    }
}

void FooterButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FooterButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace pemzo

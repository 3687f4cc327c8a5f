/*
 * Paints a row of fixed height that stretches sideways and runs a callback when clicked. Enter and
 * leave set a hover flag and request a repaint, which adds the raised fill behind the symbol and
 * title. The size hint and the painting lay out the same padding, symbol, gap and title, so a
 * change to one needs the same change in the other.
 */
#include "PemzoClipboardKit/MenuBar/LauncherRow.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

namespace {

constexpr int symbolFrame = 20;
constexpr int spacing = 9;

QFont titleFont() { return DivuFont::system(12.5); }

} // namespace

LauncherRow::LauncherRow(const QString& symbol, const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(rowHeight);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QSize LauncherRow::sizeHint() const
{
    // The fixed parts add up to 8 + 20 + 9 + 8 = 45, and the title's own width comes on top.
    return {padding + symbolFrame + spacing + QFontMetrics(titleFont()).horizontalAdvance(text()) + padding, rowHeight};
}

void LauncherRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover)
        p.fillPath(DivuShapes::rounded(rect(), 7), DivuPalette::raised().resolve(this));
    DivuSymbol::paint(&p, m_symbol, QRectF(padding, 0, symbolFrame, height()), DivuPalette::muted().resolve(this), 12,
                      QFont::Medium);
    const qreal left = padding + symbolFrame + spacing;
    // A row 200 wide leaves 200 - 37 - 8 = 155 for the title, and a longer one ends in an
    // ellipsis. The floor of 0 keeps a very narrow row from giving a negative width.
    const qreal width = std::max<qreal>(0, this->width() - left - padding);
    p.setFont(titleFont());
    p.setPen(DivuPalette::text().resolve(this));
    p.drawText(QRectF(left, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QFontMetrics(titleFont()).elidedText(text(), Qt::ElideRight, int(width)));
}

void LauncherRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LauncherRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace pemzo

#include "PemzoClipboardKit/HistoryWindow/FilterButton.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QFontMetricsF>
#include <QPainter>

namespace pemzo {

namespace {

QFont titleFont() { return DivuFont::system(12, QFont::Medium); }

} // namespace

FilterButton::FilterButton(QWidget* parent)
    : DivuControl(parent)
{
    setToolTip(QStringLiteral("Show only some clips (Tab)"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFilter(QStringLiteral("all"), {}, QStringLiteral("square.stack"));
}

void FilterButton::setFilter(const QString& filter, const QString& title, const QString& symbol)
{
    m_title = HistoryViewRules::filterButtonTitle(filter, title);
    m_symbol = symbol;
    m_active = filter != QLatin1String("all");
    updateGeometry();
    update();
}

QColor FilterButton::foreground() const
{
    return (m_active ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this);
}

QColor FilterButton::fill() const
{
    return m_active ? DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.14)
                    : DivuPalette::surface().resolve(this);
}

QColor FilterButton::border() const
{
    return m_active ? DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.45)
                    : DivuPalette::hairline().resolve(this);
}

QSize FilterButton::sizeHint() const
{
    const qreal text = QFontMetricsF(titleFont()).horizontalAdvance(m_title);
    return {int(std::ceil(11 + 11 + 6 + text + 6 + 8 + 11)), 27};
}

void FilterButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), fill());
    p.fillPath(DivuShapes::pillRing(r, 1), border());
    const QColor ink = foreground();
    qreal x = 11;
    const qreal mid = r.center().y();
    DivuSymbol::paint(&p, m_symbol, QRectF(x, mid - 5.5, 11, 11), ink, 11, QFont::Medium);
    x += 11 + 6;
    p.setFont(titleFont());
    p.setPen(ink);
    const qreal w = QFontMetricsF(titleFont()).horizontalAdvance(m_title);
    p.drawText(QRectF(x, 0, w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    x += w + 6;
    QColor chevron = ink;
    chevron.setAlphaF(chevron.alphaF() * 0.7);
    DivuSymbol::paint(&p, QStringLiteral("chevron.down"), QRectF(x, mid - 4, 8, 8), chevron, 8, QFont::Bold);
}

} // namespace pemzo

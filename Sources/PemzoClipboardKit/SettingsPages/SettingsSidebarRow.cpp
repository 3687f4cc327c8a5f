/*
 * Draws one page's row in the settings sidebar and reports a click through the function it was
 * given. The row doesn't select itself: SettingsView pushes the selection and the problem count in
 * through setOn and setBadge, and the colours, font and rectangles are worked out from those two
 * values when asked for. paintEvent uses the same public geometry and colour methods, so what they
 * return is what is drawn.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsSidebarRow.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>

namespace pemzo {

namespace {

constexpr qreal padding = 8;
constexpr qreal symbolFrame = 18;
constexpr qreal spacing = 9;
constexpr qreal cornerRadius = 7;

QFont badgeFont() { return DivuFont::system(10, QFont::Bold); }

} // namespace

SettingsSidebarRow::SettingsSidebarRow(SettingsPage page, std::function<void()> select, QWidget* parent)
    : DivuControl(parent)
    , m_page(page)
    , m_select(std::move(select))
{
    // The badge starts at 0, so the first name is the bare title.
    setAccessibleName(accessibleLabel(SettingsPages::title(page), 0));
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SettingsSidebarRow::accessibleLabel(const QString& title, qint64 badge)
{
    if (badge < 1)
        return title;
    return title + QStringLiteral(", ") + QString::number(badge) + QStringLiteral(" problem")
        + (badge == 1 ? QString() : QStringLiteral("s"));
}

void SettingsSidebarRow::setOn(bool on)
{
    // SettingsView sets this on its rows at each sync, so an unchanged value must not cost a
    // repaint.
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void SettingsSidebarRow::setBadge(qint64 badge)
{
    if (m_badge == badge)
        return;
    m_badge = badge;
    // The count is painted, not a widget of its own, so a screen reader learns of it through the
    // row's name, which has to follow each change.
    setAccessibleName(accessibleLabel(SettingsPages::title(m_page), badge));
    update();
}

// The strip of markOverhang left free on the leading side gives the selection mark room inside the
// widget, where painting isn't clipped. The mark starts at 2 - 1.5 = 0.5.
QRectF SettingsSidebarRow::backgroundRect() const { return QRectF(rect()).adjusted(markOverhang, 0, 0, 0); }

QColor SettingsSidebarRow::fillColor() const
{
    if (m_on)
        return DivuPalette::selection().resolve(this);
    if (isHovered())
        return DivuPalette::raised().resolve(this);
    // Its alpha of 0 tells paintEvent to skip the fill.
    return Qt::transparent;
}

QColor SettingsSidebarRow::symbolColor() const
{
    return (m_on ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this);
}

QFont SettingsSidebarRow::titleFont() const { return DivuFont::system(13, m_on ? QFont::DemiBold : QFont::Normal); }

QRectF SettingsSidebarRow::badgeRect() const
{
    const QFontMetricsF fm(badgeFont());
    const QString count = QString::number(m_badge);
    // The width is at least the height, so a narrow digit gets a circle and not an upright
    // capsule. With a font 12 high, a digit 3 wide gives max(13, 14) = 14 by 14, and a number 12
    // wide gives 22 by 14.
    const qreal w = std::max(fm.horizontalAdvance(count) + 10, fm.height() + 2);
    const qreal h = fm.height() + 2;
    const QRectF bg = backgroundRect();
    return {bg.right() - padding - w, (height() - h) / 2.0, w, h};
}

QRectF SettingsSidebarRow::markRect() const
{
    // A 3 × 14 capsule centred on the background's leading edge, 1.5 to the side.
    return {backgroundRect().left() - 1.5, (height() - 14) / 2.0, 3, 14};
}

QSize SettingsSidebarRow::sizeHint() const
{
    // Measured in the selected row's heavier font, so that the hint doesn't change with the
    // selection.
    const QFontMetrics fm(DivuFont::system(13, QFont::DemiBold));
    const int text = fm.horizontalAdvance(SettingsPages::title(m_page));
    return {markOverhang + int(2 * padding + symbolFrame + spacing) + text + 30, rowHeight};
}

void SettingsSidebarRow::addAccessibleState(QAccessible::State& state) const
{
    state.selectable = true;
    state.selected = m_on;
}

void SettingsSidebarRow::activate()
{
    // Calling an empty std::function throws, so a row made without one does nothing here.
    if (m_select)
        m_select();
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bg = backgroundRect();
    const QColor fill = fillColor();
    if (fill.alpha() > 0)
        p.fillPath(DivuShapes::rounded(bg, cornerRadius), fill);
    if (m_on)
        p.fillPath(DivuShapes::pill(markRect()), DivuPalette::amber().resolve(this));

    const QRectF symbol(bg.left() + padding, 0, symbolFrame, height());
    DivuSymbol::paint(&p, SettingsPages::symbol(m_page), symbol, symbolColor(), 12, QFont::Medium);

    // The title's right limit. A badge moves it to 6 before the badge, so a long title is cut
    // short with an ellipsis and doesn't run under the count.
    qreal right = bg.right() - padding;
    if (showsBadge()) {
        const QRectF badge = badgeRect();
        p.fillPath(DivuShapes::pill(badge), DivuPalette::hot().resolve(this));
        p.setFont(badgeFont());
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, QString::number(m_badge));
        right = badge.left() - 6;
    }
    // The title starts at 2 + 8 + 18 + 9 = 37 from the row's edge, with or without a badge.
    const qreal left = symbol.right() + spacing;
    const QFontMetrics fm(titleFont());
    p.setFont(titleFont());
    p.setPen(DivuPalette::text().resolve(this));
    p.drawText(QRectF(left, 0, right - left, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(SettingsPages::title(m_page), Qt::ElideRight, int(right - left)));
}

} // namespace pemzo

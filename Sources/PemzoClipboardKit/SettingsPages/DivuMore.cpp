/*
 * A fold-away group made of a clickable header above one content widget. A click reaches toggle(),
 * which flips the user's choice, while the owner can override that choice with setForceOpen().
 * Both end in sync(), which derives the header's state, the content's visibility and the chevron's
 * angle from the two flags.
 */
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr qreal chevronSize = 10;
constexpr double toggleSeconds = 0.18;

QFont headerFont() { return DivuFont::system(13); }

} // namespace

DivuMoreHeader::DivuMoreHeader(DivuMore* group)
    : DivuControl(group)
    , m_group(group)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString DivuMoreHeader::text() const { return m_group->headerText(); }

// Called through the "turn" property for each animation step, so it has to repaint.
void DivuMoreHeader::setTurn(qreal turn)
{
    m_turn = turn;
    update();
}

QSize DivuMoreHeader::sizeHint() const
{
    const QFontMetrics fm(headerFont());
    // Leaves room for what paintEvent() draws. A 100 pixel text gives a width of 120: the chevron
    // starts at 109 and the text gets 101, so it is not elided at this size.
    return {fm.horizontalAdvance(text()) + 8 + int(chevronSize) + 2, std::max(fm.height(), int(chevronSize) + 2)};
}

void DivuMoreHeader::activate() { m_group->toggle(); }

void DivuMoreHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    const QFontMetrics fm(headerFont());
    const QRectF chevron(width() - chevronSize - 1, (height() - chevronSize) / 2.0, chevronSize, chevronSize);
    p.setFont(headerFont());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(QRectF(0, 0, chevron.left() - 8, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text(), Qt::ElideRight, int(chevron.left() - 8)));
    // Moves the origin to the chevron's centre so that it turns in place; a turn of 0.5 is 45
    // degrees.
    p.translate(chevron.center());
    p.rotate(90 * m_turn);
    p.translate(-chevron.center());
    DivuSymbol::paint(&p, QStringLiteral("chevron.right"), chevron, DivuPalette::faint().resolve(this), chevronSize,
                      QFont::DemiBold);
}

DivuMore::DivuMore(const QString& title, bool forceOpen, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_forceOpen(forceOpen)
    , m_header(new DivuMoreHeader(this))
    , m_headerRow(new DivuCardRow(m_header, 7, this))
    , m_content(content ? content : new QWidget)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_headerRow);
    // Reparenting makes this group the owner of the content.
    m_content->setParent(this);
    column->addWidget(m_content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sync(false);
}

void DivuMore::setForceOpen(bool forceOpen)
{
    // Owners may call this on each of their syncs; an unchanged value must not start the animation
    // again.
    if (m_forceOpen == forceOpen)
        return;
    m_forceOpen = forceOpen;
    sync(true);
}

void DivuMore::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    sync(false);
}

void DivuMore::toggle()
{
    // While held open the user's choice stays as it was, and it applies again once the hold ends.
    if (m_forceOpen)
        return;
    m_open = !m_open;
    sync(true);
}

QString DivuMore::headerText() const { return (m_open && !m_forceOpen) ? fewerOptions : m_title; }

QString DivuMore::accessibleLabel() const
{
    if (m_forceOpen)
        return m_title;
    // Opened by the user, the header shows only "Fewer options", so the spoken name adds which
    // group it belongs to.
    if (m_open)
        return fewerOptions + QStringLiteral(": ") + m_title;
    return m_title;
}

void DivuMore::sync(bool animated)
{
    m_header->setEnabled(!m_forceOpen);
    m_header->setAccessibleName(accessibleLabel());
    // The header text may have changed, and its size hint depends on that text.
    m_header->updateGeometry();
    m_header->update();
    m_content->setVisible(contentShown());
    const qreal turn = contentShown() ? 1 : 0;
    // An empty optional sets the angle without animation, as at construction or on a new title.
    DivuMotion::animate(m_header, "turn", turn,
                        animated ? std::optional(DivuMotion::easeOut(toggleSeconds)) : std::nullopt);
}

} // namespace pemzo

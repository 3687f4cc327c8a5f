#include "PemzoClipboardKit/Design/DivuSegmented.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pemzo {

DivuSegment::DivuSegment(DivuSegmented* owner, int index)
    : DivuControl(owner)
    , m_owner(owner)
    , m_index(index)
{
    setAccessibleName(label());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool DivuSegment::isSelected() const
{
    return m_owner->options().value(m_index).value == m_owner->selection();
}

QString DivuSegment::label() const { return m_owner->options().value(m_index).label; }

QFont DivuSegment::labelFont() const
{
    return DivuFont::system(m_owner->isSmall() ? 11.5 : 12, isSelected() ? QFont::DemiBold : QFont::Medium);
}

QColor DivuSegment::labelColor() const
{
    return (isSelected() ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this);
}

QSize DivuSegment::sizeHint() const
{
    // Measured in the selected weight, so a segment keeps its width when chosen.
    const QFont font = DivuFont::system(m_owner->isSmall() ? 11.5 : 12, QFont::DemiBold);
    const QFontMetrics fm(font);
    const int inset = m_owner->isSmall() ? 9 : 11;
    return {fm.horizontalAdvance(label()) + 2 * inset + 1, std::max(m_owner->isSmall() ? 20 : 24, fm.height())};
}

QSize DivuSegment::minimumSizeHint() const
{
    const int inset = m_owner->isSmall() ? 9 : 11;
    return {2 * inset, sizeHint().height()};
}

void DivuSegment::addAccessibleState(QAccessible::State& state) const
{
    state.selectable = true;
    state.selected = isSelected();
}

void DivuSegment::activate() { m_owner->choose(m_index); }

bool DivuSegment::hitArea(const QPointF& point) const { return DivuShapes::pill(rect()).contains(point); }

void DivuSegment::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int inset = m_owner->isSmall() ? 9 : 11;
    const QRect face = rect().adjusted(inset, 0, -inset, 0);
    const QFontMetrics fm(labelFont());
    p.setFont(labelFont());
    p.setPen(labelColor());
    // One line; a label too long for its room is cut.
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, fm.elidedText(label(), Qt::ElideRight, face.width()));
}

DivuSegmented::DivuSegmented(const QString& title, const QList<DivuOption>& options, DivuBinding<QVariant> selection,
                             bool small, QWidget* parent)
    : QWidget(parent)
    , m_options(options)
    , m_selection(std::move(selection))
    , m_small(small)
{
    DivuControl::installAccessibility();
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (int i = 0; i < m_options.size(); ++i) {
        auto* segment = new DivuSegment(this, i);
        m_segments << segment;
        row->addWidget(segment, 0, Qt::AlignVCenter);
    }
    m_shownIndex = selectedIndex();
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

int DivuSegmented::selectedIndex() const
{
    const QVariant current = selection();
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].value == current)
            return i;
    }
    return -1;
}

void DivuSegmented::choose(int index)
{
    if (!isEnabled() || index < 0 || index >= m_options.size())
        return;
    // Written also when already selected; the caller decides what changes.
    m_selection.write(m_options[index].value);
    sync();
    Q_EMIT chosen(m_options[index].value);
}

void DivuSegmented::sync()
{
    for (DivuSegment* s : std::as_const(m_segments)) {
        s->setAccessibleName(s->label());
        s->update();
    }
    const int index = selectedIndex();
    if (index == m_shownIndex)
        return;
    m_shownIndex = index;
    placeHighlight(true);
}

void DivuSegmented::setHighlight(const QRectF& rect)
{
    m_highlight = rect;
    update();
}

void DivuSegmented::placeHighlight(bool animated)
{
    if (m_shownIndex < 0) {
        DivuMotion::animate(this, "highlight", m_highlight, std::nullopt);
        m_highlightShown = false;
        update();
        return;
    }
    const QRectF target = m_segments[m_shownIndex]->geometry();
    // From nothing it appears in place; between segments it slides.
    const bool slide = animated && m_highlightShown && target.isValid();
    m_highlightShown = true;
    if (slide)
        DivuMotion::animate(this, "highlight", target, DivuMotion::quick());
    else
        DivuMotion::animate(this, "highlight", target, std::nullopt);
    update();
}

void DivuSegmented::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHighlight(false);
}

void DivuSegmented::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeHighlight(false);
}

void DivuSegmented::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), DivuPalette::control().resolve(this));
    p.fillPath(DivuShapes::pillRing(r, 1), DivuPalette::controlEdge().resolve(this));
    if (m_highlightShown && m_highlight.isValid()) {
        const QColor amber = DivuPalette::amber().resolve(this);
        p.fillPath(DivuShapes::pill(m_highlight), DivuPalette::withOpacity(amber, 0.15));
        p.fillPath(DivuShapes::pillRing(m_highlight, 1), DivuPalette::withOpacity(amber, 0.45));
    }
}

} // namespace pemzo

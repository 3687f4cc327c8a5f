#include "PemzoClipboardKit/HistoryWindow/ClipList.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuScrollBar.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

namespace pemzo {

namespace {

constexpr int kPadding = 8;
constexpr int kSpacing = 1;
constexpr int kHeaderText = 14;

QFont headerFont() { return DivuFont::system(11, QFont::DemiBold); }
QFont titleFont() { return DivuFont::system(13); }
// Qt 6.4 offers no tabular-figures switch; the system font's digits are
// already of one width in the common UI fonts.
QFont ageFont() { return DivuFont::system(11); }

} // namespace

class ClipListCanvas : public QWidget {
public:
    explicit ClipListCanvas(ClipList* list)
        : QWidget(list)
        , m_list(list)
    {
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        m_list->paintCanvas(&p, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (const auto index = m_list->rowAt(event->position().toPoint()))
            m_list->m_actions->select(m_list->rowData(*index)->item->id);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const auto index = m_list->rowAt(event->position().toPoint());
        if (!index)
            return;
        // The first click of the pair has selected the row already; the copy
        // keeps the clip alive while the choice rebuilds the list.
        const HistoryItem item = m_list->rowData(*index)->item;
        m_list->m_actions->select(item->id);
        m_list->m_actions->choose(item, false, false);
    }
    void mouseMoveEvent(QMouseEvent* event) override { m_list->setHovered(m_list->rowAt(event->position().toPoint())); }
    void leaveEvent(QEvent*) override { m_list->setHovered(std::nullopt); }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        const auto index = m_list->rowAt(event->pos());
        if (!index)
            return;
        QMenu* menu = m_list->menuFor(*index, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    ClipList* m_list;
};

ClipList::ClipList(HistoryViewActions* actions, QWidget* parent)
    : QScrollArea(parent)
    , m_actions(actions)
    , m_canvas(new ClipListCanvas(this))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(m_canvas);
    setFixedWidth(width);
    viewport()->setAutoFillBackground(false);
    m_canvas->setAutoFillBackground(false);
    // A taller list draws only what it adds.
    m_canvas->setAttribute(Qt::WA_StaticContents);
    DivuScrollBar::quiet(verticalScrollBar());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { askForMore(); });
}

QWidget* ClipList::canvas() const { return m_canvas; }

void ClipList::setData(const HistoryViewData& data)
{
    const bool selectionMoved = data.selectedID && data.selectedID != m_shownSelection;
    const bool first = m_slots.isEmpty() && m_data.sections.isEmpty();

    // Where each row in view was on screen, to keep them there and to draw
    // again only what changed.
    struct Seen {
        int top;
        const ClipRowData* row;
        bool selected;
    };
    const HistoryViewData previous = std::exchange(m_data, data);
    const QList<Slot> previousSlots = m_slots;
    const int scroll = verticalScrollBar()->value();
    QHash<QString, Seen> seen;
    QHash<int, QString> seenHeaders; // by top on screen
    for (const Slot& slot : previousSlots) {
        if (slot.y + rowHeight < scroll || slot.y > scroll + viewport()->height())
            continue;
        const ClipSectionData& section = previous.sections[slot.section];
        if (slot.row < 0) {
            seenHeaders.insert(slot.y - scroll, section.title);
            continue;
        }
        const ClipRowData& row = section.rows[slot.row];
        seen.insert(row.item->id, {slot.y - scroll, &row, previous.selectedID == row.item->id});
    }
    const int width = m_canvas->width();
    layOut();

    // Scrolled down, the rows in view stay where they are when clips come or
    // go above them.
    if (scroll > 0 && !selectionMoved) {
        for (int i = 0; i < m_rowTop.size(); ++i) {
            const auto it = seen.constFind(rowData(i)->item->id);
            if (it == seen.constEnd())
                continue;
            verticalScrollBar()->setValue(m_rowTop[i] - it->top);
            break;
        }
    }
    const int top = verticalScrollBar()->value();
    if (first || width != m_canvas->width() || top != scroll) {
        m_lastRepaint = m_canvas->rect();
        m_canvas->update();
    } else {
        QRegion dirty;
        for (const Slot& slot : std::as_const(m_slots)) {
            if (slot.y + rowHeight < top || slot.y > top + viewport()->height())
                continue;
            const ClipSectionData& section = m_data.sections[slot.section];
            const QRect area(0, slot.y, m_canvas->width(), slot.row < 0 ? kHeaderText : rowHeight);
            if (slot.row < 0) {
                if (seenHeaders.value(slot.y - top) != section.title)
                    dirty += area;
                continue;
            }
            const ClipRowData& row = section.rows[slot.row];
            const auto it = seen.constFind(row.item->id);
            const bool selected = m_data.selectedID == row.item->id;
            if (it == seen.constEnd() || it->top != slot.y - top || !(*it->row == row) || it->selected != selected
                || m_data.commandHeld != previous.commandHeld)
                dirty += area.adjusted(0, -2, 0, 2);
        }
        // What was drawn where nothing is now.
        for (const Seen& was : std::as_const(seen)) {
            if (!rowAt(QPoint(kPadding + 1, was.top + top + 1)))
                dirty += QRect(0, was.top + top - 2, m_canvas->width(), rowHeight + 4);
        }
        m_lastRepaint = dirty;
        if (!dirty.isEmpty())
            m_canvas->update(dirty);
    }
    // The first selection is where the list starts; later ones are brought into view.
    if (selectionMoved && !first) {
        for (int i = 0; i < m_rowTop.size(); ++i) {
            if (rowData(i)->item->id == *data.selectedID) {
                const QRect r = rowRect(i);
                ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + 1);
                break;
            }
        }
    }
    m_shownSelection = data.selectedID;
    askForMore();
}

void ClipList::layOut()
{
    m_slots.clear();
    m_rowTop.clear();
    int y = kPadding;
    bool firstChild = true;
    const QString firstTitle = m_data.sections.isEmpty() ? QString() : m_data.sections.first().title;
    for (int s = 0; s < m_data.sections.size(); ++s) {
        const ClipSectionData& section = m_data.sections[s];
        if (!firstChild)
            y += kSpacing;
        firstChild = false;
        y += section.title == firstTitle ? 4 : 12;
        m_slots.append({y, s, -1});
        y += kHeaderText + 3;
        for (int r = 0; r < section.rows.size(); ++r) {
            y += kSpacing;
            m_slots.append({y, s, r});
            m_rowTop.append(y);
            y += rowHeight;
        }
    }
    y += kPadding;
    // As wide as the viewport, so a scroll bar never covers the rows' ends.
    m_canvas->resize(viewport()->width(), std::max(y, viewport()->height()));
}

const ClipRowData* ClipList::rowData(int index) const
{
    int seen = 0;
    for (const ClipSectionData& section : m_data.sections) {
        if (index < seen + section.rows.size())
            return &section.rows[index - seen];
        seen += section.rows.size();
    }
    return nullptr;
}

QRect ClipList::rowRect(int index) const
{
    if (index < 0 || index >= m_rowTop.size())
        return {};
    return {kPadding, m_rowTop[index], m_canvas->width() - 2 * kPadding, rowHeight};
}

bool ClipList::viewportEvent(QEvent* event)
{
    // The viewport narrows when the scroll bar comes; the rows follow.
    if (event->type() == QEvent::Resize && m_canvas->width() != viewport()->width())
        layOut();
    return QScrollArea::viewportEvent(event);
}

std::optional<int> ClipList::rowAt(const QPoint& point) const
{
    const auto it = std::upper_bound(m_rowTop.cbegin(), m_rowTop.cend(), point.y());
    if (it == m_rowTop.cbegin())
        return std::nullopt;
    const int index = int(it - m_rowTop.cbegin()) - 1;
    return rowRect(index).contains(point) ? std::optional<int>(index) : std::nullopt;
}

QList<int> ClipList::rowsInView() const
{
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    QList<int> rows;
    auto it = std::upper_bound(m_rowTop.cbegin(), m_rowTop.cend(), top - rowHeight);
    for (; it != m_rowTop.cend() && *it < bottom; ++it)
        rows.append(int(it - m_rowTop.cbegin()));
    return rows;
}

void ClipList::askForMore()
{
    const QList<int> inView = rowsInView();
    if (inView.isEmpty() || inView.last() < m_data.visibleCount - pageMargin)
        return;
    // Once per length of the list, so a page that can't grow is not asked again.
    if (m_askedAt == m_data.visibleCount)
        return;
    m_askedAt = m_data.visibleCount;
    m_actions->showMore();
}

void ClipList::setHovered(std::optional<int> index)
{
    if (m_hovered == index)
        return;
    m_hovered = index;
    m_canvas->update();
}

QMenu* ClipList::menuFor(int index, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const ClipRowData* row = rowData(index);
    if (!row)
        return menu;
    const HistoryItem item = row->item;
    const QString phoneName = m_data.phoneName;
    HistoryViewActions* actions = m_actions;
    using A = HistoryViewRules::MenuEntry::Action;
    for (const auto& entry : HistoryViewRules::clipMenu(item, m_data.pastes, m_data.linked, phoneName)) {
        if (entry.action == A::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        const A kind = entry.action;
        connect(action, &QAction::triggered, menu, [actions, item, kind, phoneName] {
            switch (kind) {
            case A::choose: actions->choose(item, false, false); break;
            case A::choosePlain: actions->choose(item, true, false); break;
            case A::copyOnly: actions->choose(item, false, true); break;
            case A::send:
                actions->send(item);
                if (!HistoryViewRules::isDictation(item))
                    actions->flash(QStringLiteral("Sent to your ") + phoneName, false);
                break;
            case A::pin: actions->pin(item, !item.isPinned()); break;
            case A::open:
                if (const auto link = item.link())
                    actions->open(*link);
                break;
            case A::reveal: actions->reveal(item.filePaths().first()); break;
            case A::remove: actions->remove(item); break;
            case A::divider: break;
            }
        });
    }
    return menu;
}

void ClipList::paintCanvas(QPainter* p, const QRect& exposed)
{
    p->setRenderHint(QPainter::Antialiasing);
    const QColor text = DivuPalette::text().resolve(this);
    const QColor faint = DivuPalette::faint().resolve(this);
    const QColor ink = DivuPalette::amberInk().resolve(this);
    int visibleIndex = 0;
    for (const Slot& slot : std::as_const(m_slots)) {
        const ClipSectionData& section = m_data.sections[slot.section];
        if (slot.row < 0) {
            const QRect r(kPadding + 10, slot.y, m_canvas->width() - 2 * kPadding - 10, kHeaderText);
            if (r.intersects(exposed)) {
                p->setFont(headerFont());
                p->setPen(faint);
                p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, section.title);
            }
            continue;
        }
        const int index = visibleIndex++;
        const QRectF r = rowRect(index);
        if (!r.toRect().intersects(exposed))
            continue;
        const ClipRowData& row = section.rows[slot.row];
        const bool selected = m_data.selectedID && *m_data.selectedID == row.item->id;
        if (selected)
            p->fillPath(DivuShapes::rounded(r, 7), DivuPalette::selection().resolve(this));
        else if (m_hovered == index)
            p->fillPath(DivuShapes::rounded(r, 7), DivuPalette::raised().resolve(this));
        if (selected) {
            const QRectF bar(r.left() - 1.5, r.center().y() - 8, 3, 16);
            p->fillPath(DivuShapes::pill(bar), DivuPalette::amber().resolve(this));
        }
        qreal x = r.left() + 9;
        RowIconData icon = row.icon;
        // Thumbnails are asked for here, so only rows in view load one.
        if (row.item.isImage() && icon.kind == RowIconData::Kind::glyph) {
            if (const auto thumbnail = m_actions->thumbnail(row.item, thumbnailPixels))
                icon = {RowIconData::Kind::thumbnail, {}, {}, *thumbnail};
        }
        HistoryPaint::rowIcon(p, this, icon, QRectF(x, r.center().y() - 11, 22, 22), 20);
        x += 22 + 10;

        // The trailing marks, right to left.
        qreal right = r.right() - 8;
        if (m_data.commandHeld && row.index <= 8) {
            const QString label = QStringLiteral("Ctrl+") + QString::number(row.index + 1);
            right -= HistoryPaint::keyCapSize(label).width();
            HistoryPaint::keyCap(p, this, label, QPointF(right, r.center().y()));
        } else {
            p->setFont(ageFont());
            p->setPen(faint);
            const qreal w = QFontMetricsF(ageFont()).horizontalAdvance(row.age);
            right -= w;
            p->drawText(QRectF(right, r.top(), w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, row.age);
        }
        if (row.item.isPinned()) {
            right -= 10 + 10;
            p->save();
            p->translate(right + 5, r.center().y());
            p->rotate(30);
            DivuSymbol::paint(p, QStringLiteral("pin.fill"), QRectF(-4.5, -4.5, 9, 9), ink, 9);
            p->restore();
        }
        if (row.pending) {
            right -= 10 + 11;
            DivuSymbol::paint(p, QStringLiteral("arrow.up.circle"), QRectF(right, r.center().y() - 5, 10, 10), faint, 10,
                              QFont::DemiBold);
        }
        const qreal titleRight = right - 6;

        // The title, one line, cut with an ellipsis, its matches in the accent.
        const QFont font = titleFont();
        const qreal titleWidth = std::max<qreal>(0, titleRight - x);
        const HistoryPaint::Title title = HistoryPaint::fitTitle(row.title, row.highlights, font, ink, titleWidth);
        QTextLayout layout(title.text, font);
        const QTextLine line = HistoryPaint::layOutTitle(layout, title, titleWidth);
        if (!line.isValid())
            continue;
        p->setPen(text);
        layout.draw(p, QPointF(x, r.center().y() - line.height() / 2));
    }
}

} // namespace pemzo

/*
 * Wraps widgets onto lines like words in a paragraph. flowPlace() does the arithmetic without
 * touching widgets, and the size queries and setGeometry() both go through it, so the height a
 * parent reserves matches the lines laid out at that width. Hidden items are left out before
 * placing.
 */
#include "PemzoClipboardKit/SettingsPages/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace pemzo {

FlowPlacement flowPlace(const QList<QSize>& sizes, std::optional<int> width, int spacing)
{
    const int limit = width.value_or(FlowLayout::defaultWidth);
    FlowPlacement placement;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (const QSize& size : sizes) {
        // With a limit of 100, spacing 10 and widths 40, 50 and 30, the second item ends exactly
        // at 100 and stays; the third would start at 110, so it wraps.
        if (x > 0 && x + size.width() > limit) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        placement.origins.append(QPoint(x, y));
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    // No spacing follows the last line, and an empty list has height 0.
    placement.size = QSize(limit, y + lineHeight);
    return placement;
}

FlowLayout::FlowLayout(int spacing, QWidget* parent)
    : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // Deletes the layout items; a QWidgetItem does not own its widget, which belongs to its
    // parent.
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

void FlowLayout::insertWidget(int index, QWidget* widget)
{
    addChildWidget(widget);
    // An index out of range is clamped, so a large one appends.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItem(widget));
    invalidate();
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // The item leaves the list, so the caller now has to delete it.
    return m_items.takeAt(index);
}

QList<QLayoutItem*> FlowLayout::shown() const
{
    QList<QLayoutItem*> items;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            items.append(item);
    }
    return items;
}

QList<QSize> FlowLayout::sizesOf(const QList<QLayoutItem*>& items)
{
    QList<QSize> sizes;
    for (const QLayoutItem* item : items)
        sizes.append(item->sizeHint());
    return sizes;
}

FlowPlacement FlowLayout::place(std::optional<int> width) const
{
    const QMargins m = contentsMargins();
    // Items wrap inside the margins, which are added back to the result below.
    if (width)
        width = *width - m.left() - m.right();
    FlowPlacement placement = flowPlace(sizesOf(shown()), width, spacing());
    placement.size += QSize(m.left() + m.right(), m.top() + m.bottom());
    return placement;
}

int FlowLayout::heightForWidth(int width) const { return place(width).size.height(); }

QSize FlowLayout::sizeHint() const { return place(std::nullopt).size; }

QSize FlowLayout::minimumSize() const
{
    // Narrower than the widest item the lines can't go; the height follows
    // the width through heightForWidth.
    const QMargins m = contentsMargins();
    QSize widest;
    for (const QSize& size : sizesOf(shown()))
        widest = widest.expandedTo(size);
    return widest + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem*> items = shown();
    const QList<QSize> sizes = sizesOf(items);
    const FlowPlacement placement = flowPlace(sizes, inner.width(), spacing());
    // Origins and sizes follow the order of the same filtered list, so one index serves all three.
    for (int i = 0; i < items.size(); ++i)
        items[i]->setGeometry(QRect(inner.topLeft() + placement.origins[i], sizes[i]));
}

} // namespace pemzo

#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>

#include <optional>

namespace pemzo {

// Where a run of items goes when it wraps at a width: each item's top-left
// corner, and the size the whole run takes.
struct FlowPlacement {
    QSize size;
    QList<QPoint> origins;

    bool operator==(const FlowPlacement& other) const = default;
};

// Items left to right at their own sizes, `spacing` apart, a new line
// whenever the next item would pass the width, unless it is the first on its
// line (then it stays and sticks out). A line is as tall as its tallest item,
// and items sit at the top of their line. The width taken is always the whole
// width; without one, 400.
FlowPlacement flowPlace(const QList<QSize>& sizes, std::optional<int> width, int spacing);

// A layout of wrapping lines over flowPlace: its height follows the width it
// is given; items are asked for their size hints each time, nothing is kept.
class FlowLayout final : public QLayout {
    Q_OBJECT
    Q_DISABLE_COPY(FlowLayout)
public:
    static constexpr int defaultWidth = 400;

    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    void insertWidget(int index, QWidget* widget);
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The shown items and their size hints.
    QList<QLayoutItem*> shown() const;
    static QList<QSize> sizesOf(const QList<QLayoutItem*>& items);
    FlowPlacement place(std::optional<int> width) const;

    QList<QLayoutItem*> m_items;
};

} // namespace pemzo

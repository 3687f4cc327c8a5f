#pragma once

#include <QPainterPath>
#include <QWidget>

class QVBoxLayout;

namespace pemzo {

// A rounded card of rows. Each row draws its separator along its own top
// edge except the card's first row, so lines show only between rows.
class DivuSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit DivuSettingsCard(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QList<QWidget*> rows() const;
    // Whether a row draws its top separator: always, unless it opens a card.
    static bool showsSeparator(const QWidget* row);
    // Draws the separator along a row's top edge, 14 in from the leading edge.
    static void paintSeparator(QWidget* row);
    // The part of a row inside its card's rounded corners, in the row's
    // coordinates, for a row that fills its background; the whole row
    // outside a card.
    static QPainterPath rowArea(const QWidget* row);
    static constexpr qreal cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* m_rows;
    QWidget* m_outline;
};

// The look of one card row: insets of 14 at the sides and `vertical` above
// and below, at least 40 high, with a separator along the top from 14 in.
class DivuCardRow : public QWidget {
    Q_OBJECT
public:
    // Wraps content (may be nullptr for rows that lay out their own children).
    explicit DivuCardRow(QWidget* content, int vertical = 7, QWidget* parent = nullptr);

    static constexpr int sideInset = 14;
    static constexpr int minimumRowHeight = 40;
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

} // namespace pemzo

#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace pemzo {

// A vertical scroll area of the batch window over a column that the
// window's background shows through, with the quiet scroll bar.
class BatchScrollArea final : public QScrollArea {
    Q_OBJECT
public:
    // The column's spacing; 16 padding on every side.
    explicit BatchScrollArea(int spacing, QWidget* parent = nullptr);

    QWidget* column() const { return m_column; }
    QVBoxLayout* columnLayout() const { return m_layout; }

private:
    QWidget* m_column;
    QVBoxLayout* m_layout;
};

} // namespace pemzo

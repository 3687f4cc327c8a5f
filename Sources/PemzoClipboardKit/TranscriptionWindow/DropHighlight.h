#pragma once

#include <QWidget>

namespace pemzo {

// The dashed amber frame a window shows while files are dragged over it.
// It takes no clicks and sits 6 points inside its parent's edges.
class DropHighlight final : public QWidget {
public:
    static constexpr int inset = 6;
    static constexpr qreal radius = 12;

    explicit DropHighlight(QWidget* parent);

    // Follows the parent's size.
    void fit();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pemzo

#pragma once

#include <QWidget>

namespace pemzo {

// A one-point separator: 1 wide and as tall as the layout gives when
// vertical, 1 high and as wide as the layout gives otherwise.
class DivuHairline : public QWidget {
    Q_OBJECT
public:
    explicit DivuHairline(bool vertical = false, QWidget* parent = nullptr);

    bool isVertical() const { return m_vertical; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_vertical;
};

} // namespace pemzo

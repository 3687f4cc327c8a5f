#pragma once

#include <QWidget>

namespace pemzo {

// The ground of the insights cards: a rounded rectangle of radius 12 in the
// card surface, edged inside with a hairline. Content goes in its layout.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal radius = 12;

    explicit CardFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pemzo

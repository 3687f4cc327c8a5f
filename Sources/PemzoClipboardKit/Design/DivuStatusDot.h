#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

namespace pemzo {

// A coloured dot with a soft glow of its own colour.
class DivuStatusDot : public QWidget {
    Q_OBJECT
public:
    DivuStatusDot(const DivuColor& color, qreal size, QWidget* parent = nullptr);

    DivuColor color() const { return m_color; }
    void setColor(const DivuColor& color);
    qreal dotSize() const { return m_size; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DivuColor m_color;
    qreal m_size;
};

} // namespace pemzo

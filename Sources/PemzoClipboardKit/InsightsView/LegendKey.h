#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

namespace pemzo {

// One entry of a chart's legend: a colour square and its label.
class LegendKey : public QWidget {
    Q_OBJECT
public:
    LegendKey(const DivuColor& color, const QString& label, QWidget* parent = nullptr);

    const DivuColor& color() const { return m_color; }
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DivuColor m_color;
    QString m_label;
};

} // namespace pemzo

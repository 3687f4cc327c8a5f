#pragma once

#include <QStringList>
#include <QWidget>

namespace pemzo {

// The small box over a hovered bar: a muted heading, then its figures. It
// keeps its natural size and lets the pointer through to the chart.
class Tooltip : public QWidget {
    Q_OBJECT
public:
    explicit Tooltip(const QStringList& lines = {}, QWidget* parent = nullptr);

    void setLines(const QStringList& lines);
    const QStringList& lines() const { return m_lines; }
    QSize sizeHint() const override;

    static QFont headingFont();
    static QFont lineFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_lines;
};

} // namespace pemzo

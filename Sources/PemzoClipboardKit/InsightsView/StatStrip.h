#pragma once

#include "PemzoClipboardKit/InsightsView/CardFrame.h"
#include "PemzoClipboardKit/InsightsView/Stat.h"

#include <QList>

class QHBoxLayout;

namespace pemzo {

// One figure of the strip: the value over its label, the value shrinking
// to fit its share of the width.
class StatCell : public QWidget {
    Q_OBJECT
public:
    explicit StatCell(const Stat& stat, QWidget* parent = nullptr);

    const Stat& stat() const { return m_stat; }
    static QFont valueFont();
    static QFont labelFont();
    // The font size the value is drawn at in the width it has.
    qreal valueSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Stat m_stat;
};

// A card of headline figures side by side, sharing its width, with a
// hairline between each two.
class StatStrip : public CardFrame {
    Q_OBJECT
public:
    explicit StatStrip(const QList<Stat>& stats = {}, QWidget* parent = nullptr);

    void setStats(const QList<Stat>& stats);
    const QList<Stat>& stats() const { return m_stats; }
    QList<StatCell*> cells() const;
    int hairlines() const;

private:
    QList<Stat> m_stats;
    QHBoxLayout* m_row;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/InsightsView/CardFrame.h"

#include <QList>
#include <QPair>

namespace pemzo {

class DivuText;
class LegendKey;

// The card around a chart: its title and legend over the chart, or over a
// note while there is nothing to draw.
class ChartCard : public CardFrame {
    Q_OBJECT
public:
    using Legend = QList<QPair<DivuColor, QString>>;

    static inline const QString emptyNote = QStringLiteral("Nothing in these days yet.");

    ChartCard(const QString& title, const Legend& legend, QWidget* content, QWidget* parent = nullptr);

    void setEmpty(bool empty);
    bool isEmpty() const { return m_empty; }
    QString title() const;
    QList<LegendKey*> legend() const { return m_legend; }
    DivuText* note() const { return m_note; }
    QWidget* content() const { return m_content; }

private:
    DivuText* m_title;
    QList<LegendKey*> m_legend;
    DivuText* m_note;
    QWidget* m_content;
    bool m_empty = false;
};

} // namespace pemzo

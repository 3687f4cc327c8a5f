#pragma once

#include "PemzoClipboardKit/Insights/InsightsSummary.h"
#include "PemzoClipboardKit/InsightsView/CardFrame.h"

#include <QList>

class QVBoxLayout;

namespace pemzo {

class DivuText;

// One row of a breakdown: its name and count over a bar in proportion to
// the largest count.
class BreakdownEntry : public QWidget {
    Q_OBJECT
public:
    BreakdownEntry(const InsightsSummary::Count& row, int top, QWidget* parent = nullptr);

    const InsightsSummary::Count& row() const { return m_row; }
    // The count as the locale groups it.
    QString countText() const;
    qreal barWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InsightsSummary::Count m_row;
    int m_top;
};

// A titled card of names with counts and proportional bars, or a dash when
// there are none.
class Breakdown : public CardFrame {
    Q_OBJECT
public:
    static constexpr qreal thinnest = 3;

    explicit Breakdown(const QString& title, const QList<InsightsSummary::Count>& rows = {}, QWidget* parent = nullptr);

    void setRows(const QList<InsightsSummary::Count>& rows);
    const QList<InsightsSummary::Count>& rows() const { return m_rows; }
    QString title() const;
    QList<BreakdownEntry*> entries() const;
    // The dash shown without rows.
    DivuText* dash() const { return m_dash; }

    // The count the track's full width stands for: the largest, at least 1.
    static int top(const QList<InsightsSummary::Count>& rows);
    // A bar's width on a track, never thinner than 3.
    static qreal barWidth(qreal track, int count, int top);

private:
    QList<InsightsSummary::Count> m_rows;
    DivuText* m_title;
    DivuText* m_dash;
    QVBoxLayout* m_column;
};

} // namespace pemzo

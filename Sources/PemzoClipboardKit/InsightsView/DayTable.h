#pragma once

#include "PemzoClipboardKit/Insights/InsightsSummary.h"

#include <QStringList>
#include <QWidget>

#include <optional>

namespace pemzo {

class CardFrame;

// The grid of the day table, drawn rather than built of one widget per
// cell: a Year is 365 rows.
class DayGrid : public QWidget {
    Q_OBJECT
public:
    explicit DayGrid(QWidget* parent = nullptr);

    // The header, then the rows.
    void setCells(const QStringList& header, const QList<QStringList>& rows);
    const QStringList& header() const { return m_header; }
    const QList<QStringList>& rows() const { return m_rows; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<int> columnWidths() const;

    QStringList m_header;
    QList<QStringList> m_rows;
};

// "By day": a row of figures per day of the period, newest first.
class DayTable : public QWidget {
    Q_OBJECT
public:
    explicit DayTable(QWidget* parent = nullptr);

    void setSummary(const InsightsSummary& summary);
    DayGrid* grid() const { return m_grid; }

    static QStringList header();
    // One row per day, newest first: its label and its four counts as the
    // locale writes integers.
    static QList<QStringList> rows(const InsightsSummary& summary);

private:
    DayGrid* m_grid;
    // What the grid shows.
    std::optional<QList<InsightsSummary::Day>> m_days;
};

} // namespace pemzo

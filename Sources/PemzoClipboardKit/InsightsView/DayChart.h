#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Insights/InsightsSummary.h"

#include <QChartView>
#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

class QAbstractBarSeries;
class QBarSet;
class QCategoryAxis;

namespace pemzo {

class Tooltip;

// A bar chart of the period's days: the words dictated, or the clips
// copied here with those from the phone stacked on them. The pointer picks
// a day; the chart then dims the other days' bars and draws a rule with a
// tooltip over the picked one.
class DayChart : public QChartView {
    Q_OBJECT
public:
    enum class Kind { words, clips };
    using Day = InsightsSummary::Day;
    using Setter = std::function<void(const std::optional<QDateTime>& day)>;
    using TipLines = std::function<QStringList(const Day& day)>;

    static constexpr qreal barWidth = 0.7;
    static constexpr qreal dimmed = 0.4;

    // The tooltip is laid on tipHost, an ancestor, so it may reach past the
    // chart's top; hovered tells where the pointer is.
    DayChart(Kind kind, Setter hovered, TipLines tipLines, QWidget* tipHost, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // The period's days, oldest first, and the ones the axis labels.
    void setDays(const QList<Day>& days, const QList<QDateTime>& ticks);
    const QList<Day>& days() const { return m_days; }
    // Shows what the pointer picked: every bar at full colour without a
    // day, else all but that day's dimmed, with its rule and tooltip.
    void setHovered(const std::optional<QDateTime>& day);
    std::optional<QDateTime> hovered() const { return m_hovered; }
    // The period's day the hovered date is, or -1.
    int hoveredIndex() const;

    // The day under a point of the view: the start of a calendar day, which
    // lies outside the period past either end; none without days.
    std::optional<QDateTime> dayAt(const QPointF& point);
    // The middle of day i's slot at the plot's bottom, in the view.
    QPointF dayPosition(int index);
    // Where the rule stands, in the view; none without one.
    std::optional<qreal> ruleX();

    QAbstractBarSeries* series() const { return m_series; }
    const QList<QBarSet*>& sets() const { return m_sets; }
    QCategoryAxis* axisX() const { return m_axisX; }
    QCategoryAxis* axisY() const { return m_axisY; }
    Tooltip* tooltip() const { return m_tip; }

    // Evenly spaced round values from 0 to at least the largest; 0 and 1
    // when there is nothing.
    static QList<qint64> levels(qint64 largest);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    // The bars' and axes' colours in the scheme shown, dimmed or not.
    void applyLook();
    void placeTip();
    QPointF toView(const QPointF& chartPoint);

    Kind m_kind;
    Setter m_setHovered;
    TipLines m_tipLines;
    QWidget* m_tipHost;
    Tooltip* m_tip;
    QAbstractBarSeries* m_series;
    QList<QBarSet*> m_sets;
    QList<DivuColor> m_colors;
    QCategoryAxis* m_axisX;
    QCategoryAxis* m_axisY;
    QList<Day> m_days;
    QList<QDateTime> m_ticks;
    bool m_shown = false;
    std::optional<QDateTime> m_hovered;
    // What the bars were last coloured for.
    std::optional<std::pair<DivuScheme::Value, int>> m_look;
};

} // namespace pemzo

/*
 * Draws one slot of bars per day and marks a picked day with undimmed bars, a rule and a tooltip.
 * setDays fills the bar sets and both axes and ends in setHovered, which selects the bar,
 * recolours and places the tooltip. Pointer moves mark nothing by themselves: dayAt turns them
 * into a day for the callback, and the marks follow once setHovered is called with it. A day's
 * index in m_days is its x value on the chart, which ties bars, labels, pointer and rule together.
 */
#include "PemzoClipboardKit/InsightsView/DayChart.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/InsightsView/ChartInk.h"
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"
#include "PemzoClipboardKit/InsightsView/Tooltip.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QGraphicsLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedBarSeries>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// Between the tooltip and the plot's top.
constexpr int tipGap = 6;
// Kept apart from hoveredIndex's -1, which applyLook also gets when the picked day isn't in the
// period: that dims every bar, while this leaves them at full colour.
constexpr int noHover = -2;

QFont axisFont() { return DivuFont::system(10); }

QCategoryAxis* makeAxis()
{
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setLabelsFont(axisFont());
    axis->setLineVisible(false);
    axis->setShadesVisible(false);
    axis->setMinorGridLineVisible(false);
    return axis;
}

void clearCategories(QCategoryAxis* axis)
{
    const QStringList labels = axis->categoriesLabels();
    for (const QString& label : labels)
        axis->remove(label);
}

} // namespace

DayChart::DayChart(Kind kind, Setter hovered, TipLines tipLines, QWidget* tipHost, QWidget* parent)
    : QChartView(parent)
    , m_kind(kind)
    , m_setHovered(std::move(hovered))
    , m_tipLines(std::move(tipLines))
    , m_tipHost(tipHost ? tipHost : this)
    , m_tip(new Tooltip({}, m_tipHost))
    , m_axisX(makeAxis())
    , m_axisY(makeAxis())
{
    m_tip->hide();
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(Qt::NoBrush);
    // The card shows through.
    DivuBackground::showThrough(this);
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kind == Kind::words ? 150 : 130);

    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    // Room for the top label, which sits on the plot's top edge.
    chart->setMargins(QMargins(0, 8, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->hide();

    if (kind == Kind::words) {
        auto* series = new QBarSeries;
        m_sets = {new QBarSet(QStringLiteral("Words"))};
        m_colors = {ChartInk::mac()};
        series->append(m_sets.first());
        m_series = series;
    } else {
        auto* series = new QStackedBarSeries;
        m_sets = {new QBarSet(QStringLiteral("Copied here")), new QBarSet(QStringLiteral("From the phone"))};
        // In the order of m_sets: applyLook pairs colours and sets by index, and setDays fills set
        // 0 from fromMac.
        m_colors = {ChartInk::mac(), ChartInk::phone()};
        series->append(m_sets);
        m_series = series;
    }
    m_series->setBarWidth(barWidth);
    chart->addSeries(m_series);

    // Labels only along the days; round values with grid lines up the left.
    m_axisX->setGridLineVisible(false);
    m_axisX->setTitleVisible(false);
    m_axisY->setGridLineVisible(true);
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    // An axis can be attached only once both it and the series belong to the chart.
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    setChart(chart);
    connect(chart, &QChart::plotAreaChanged, this, [this] { placeTip(); });
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] { viewport()->update(); });
    // Gives the axes a first range even without days, -0.5 to 0.5 across and 0 to 1 up. m_shown is
    // still false, so the equal empty lists don't return early.
    setDays({}, {});
}

void DayChart::setDays(const QList<Day>& days, const QList<QDateTime>& ticks)
{
    // A refresh sets the same days several times over; a Year is 365 bars.
    if (m_shown && days == m_days && ticks == m_ticks)
        return;
    m_shown = true;
    m_days = days;
    m_ticks = ticks;
    qint64 largest = 0;
    for (qsizetype s = 0; s < m_sets.size(); ++s) {
        QList<qreal> values;
        values.reserve(days.size());
        for (const Day& day : days) {
            const qreal value = m_kind == Kind::words ? qreal(day.words) : s == 0 ? day.fromMac : day.fromPhone;
            values.append(value);
        }
        m_sets[s]->remove(0, m_sets[s]->count());
        m_sets[s]->append(values);
    }
    // The scale must hold the whole stack, so clips are summed per day, widened to qint64 before
    // the addition.
    for (const Day& day : days)
        largest = std::max(largest, m_kind == Kind::words ? day.words : qint64(day.fromMac) + day.fromPhone);

    clearCategories(m_axisX);
    m_axisX->setStartValue(-0.5);
    // Bar i is centred on x = i, so 7 days span -0.5 to 6.5. The bound of 0.5 keeps the range from
    // collapsing when there are no days.
    m_axisX->setRange(-0.5, std::max<qreal>(0.5, qreal(days.size()) - 0.5));
    for (const QDateTime& tick : ticks) {
        const auto at = std::find_if(days.cbegin(), days.cend(), [&](const Day& day) { return day.day == tick; });
        // A tick that matches no day gets no label. Ticks must come in rising order, as the axis
        // refuses a category that doesn't end past the last one.
        if (at != days.cend())
            m_axisX->append(InsightsDates::axisLabel(tick.date()), qreal(at - days.cbegin()));
    }

    const QList<qint64> marks = levels(largest);
    clearCategories(m_axisY);
    m_axisY->setStartValue(0);
    m_axisY->setRange(0, qreal(marks.last()));
    for (qint64 mark : marks)
        m_axisY->append(QLocale().toString(mark), qreal(mark));

    // Puts selection, colours and tooltip back for the new days, where the picked day may have
    // another index or none.
    setHovered(m_hovered);
}

void DayChart::setHovered(const std::optional<QDateTime>& day)
{
    m_hovered = day;
    const int index = hoveredIndex();
    for (QBarSet* set : m_sets) {
        set->deselectAllBars();
        if (index >= 0)
            set->selectBar(index);
    }
    applyLook();
    placeTip();
    viewport()->update();
}

int DayChart::hoveredIndex() const
{
    if (!m_hovered)
        return -1;
    for (qsizetype i = 0; i < m_days.size(); ++i) {
        if (m_days[i].day == *m_hovered)
            return int(i);
    }
    return -1;
}

// Goes from view to scene to chart to axis value, then rounds to the nearest bar: x = 2.4 gives
// index 2, and -0.6 gives -1, the day before the first. The clamp keeps a far-off value within
// what the cast to an integer can hold.
std::optional<QDateTime> DayChart::dayAt(const QPointF& point)
{
    if (m_days.isEmpty() || chart()->plotArea().isEmpty())
        return std::nullopt;
    const QPointF inChart = chart()->mapFromScene(mapToScene(point.toPoint()));
    const qreal x = chart()->mapToValue(inChart, m_series).x();
    if (!std::isfinite(x))
        return std::nullopt;
    // Each day's slot reaches half a day either side of its bar.
    const qint64 index = qint64(std::clamp(std::floor(x + 0.5), -100000.0, 100000.0));
    if (index >= 0 && index < m_days.size())
        return m_days[index].day;
    // Counts by calendar date in the first day's own time zone, not by hours, so a clock change
    // can't move the result off the start of a day.
    const QDateTime& first = m_days.first().day;
    return first.date().addDays(index).startOfDay(first.timeZone());
}

QPointF DayChart::toView(const QPointF& chartPoint)
{
    return mapFromScene(chart()->mapToScene(chartPoint));
}

QPointF DayChart::dayPosition(int index)
{
    const QPointF at = chart()->mapToPosition(QPointF(index, 0), m_series);
    return toView(at);
}

std::optional<qreal> DayChart::ruleX()
{
    const int index = hoveredIndex();
    if (index < 0)
        return std::nullopt;
    return dayPosition(index).x();
}

QList<qint64> DayChart::levels(qint64 largest)
{
    if (largest <= 0)
        return {0, 1};
    // At most three steps of 1, 2 or 5 times a power of ten: a short
    // chart drops labels that don't have the room of a line.
    const double rough = double(largest) / 3.0;
    // For 100, rough is 33.3 and power 10; 10 and 20 fall short, so the step is 50 and the marks
    // are 0, 50, 100. For 7 the step is 5 and the last mark 10.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= rough)
            break;
    }
    // Counts are whole: a largest of 1 gives a step of 0.5, which is raised to 1 here.
    const qint64 whole = std::max<qint64>(1, qint64(std::llround(step)));
    QList<qint64> marks;
    for (qint64 mark = 0;; mark += whole) {
        marks.append(mark);
        if (mark >= largest)
            break;
    }
    return marks;
}

void DayChart::applyLook()
{
    const DivuScheme::Value scheme = DivuScheme::of(this);
    const int state = m_hovered ? hoveredIndex() : noHover;
    // paintEvent calls this each time, so an unchanged scheme and pick return before touching the
    // sets and axes, whose setters can ask for another paint.
    if (m_look && m_look->first == scheme && m_look->second == state)
        return;
    m_look = std::pair(scheme, state);
    for (qsizetype s = 0; s < m_sets.size(); ++s) {
        const QColor full = m_colors[s].resolve(scheme);
        m_sets[s]->setPen(Qt::NoPen);
        m_sets[s]->setBrush(state == noHover ? full : DivuPalette::withOpacity(full, dimmed));
        // Selected bars take this colour instead of the brush, so the picked day's stay full while
        // the rest are dimmed.
        m_sets[s]->setSelectedColor(full);
    }
    const QColor muted = DivuPalette::muted().resolve(scheme);
    m_axisX->setLabelsBrush(muted);
    m_axisY->setLabelsBrush(muted);
    QPen grid(DivuPalette::hairline().resolve(scheme), 1);
    grid.setCosmetic(true);
    m_axisY->setGridLinePen(grid);
}

void DayChart::placeTip()
{
    const int index = hoveredIndex();
    // mapTo works only towards an ancestor or the widget itself, so a chart not yet placed under
    // the host shows no tooltip.
    const bool placed = m_tipHost == this || m_tipHost->isAncestorOf(this);
    if (index < 0 || !placed || chart()->plotArea().isEmpty()) {
        m_tip->hide();
        return;
    }
    m_tip->setLines(m_tipLines(m_days[index]));
    const qreal ruleX = dayPosition(index).x();
    const qreal plotTop = toView(chart()->plotArea().topLeft()).y();
    const QPoint rule = mapTo(m_tipHost, QPoint(int(std::lround(ruleX)), int(std::lround(plotTop))));
    // Kept inside the chart sideways, never moved up or down.
    const int left = mapTo(m_tipHost, QPoint(0, 0)).x();
    const int right = left + width() - m_tip->width();
    // A chart at 20 and 300 wide with a tooltip 100 wide allows 20 to 220, so a rule at 40 gives
    // 20. If the tooltip is wider than the chart, the raised upper bound keeps std::clamp valid
    // and pins it to the left edge.
    const int x = std::clamp(int(std::lround(rule.x() - m_tip->width() / 2.0)), left, std::max(left, right));
    m_tip->move(x, rule.y() - tipGap - m_tip->height());
    m_tip->raise();
    m_tip->setVisible(m_tipHost == this || isVisibleTo(m_tipHost));
}

void DayChart::paintEvent(QPaintEvent* event)
{
    // The scheme may come from an ancestor set just before a picture.
    applyLook();
    QChartView::paintEvent(event);
}

void DayChart::mouseMoveEvent(QMouseEvent* event)
{
    m_setHovered(dayAt(event->position()));
    QChartView::mouseMoveEvent(event);
}

void DayChart::leaveEvent(QEvent* event)
{
    m_setHovered(std::nullopt);
    QChartView::leaveEvent(event);
}

void DayChart::resizeEvent(QResizeEvent* event)
{
    // The base class resizes the chart first, so placeTip reads the new plot area.
    QChartView::resizeEvent(event);
    placeTip();
}

void DayChart::showEvent(QShowEvent* event)
{
    QChartView::showEvent(event);
    placeTip();
}

// The tooltip lies outside the chart, so it goes with it.
void DayChart::hideEvent(QHideEvent* event)
{
    QChartView::hideEvent(event);
    m_tip->hide();
}

void DayChart::drawForeground(QPainter* painter, const QRectF& rect)
{
    QChartView::drawForeground(painter, rect);
    const int index = hoveredIndex();
    if (index < 0)
        return;
    const QRectF plot = chart()->plotArea();
    // The painter works in scene coordinates here, so this stops at mapToScene, where dayPosition
    // goes on to the view.
    const qreal x = chart()->mapToScene(chart()->mapToPosition(QPointF(index, 0), m_series)).x();
    const QPointF top = chart()->mapToScene(plot.topLeft());
    const QPointF bottom = chart()->mapToScene(plot.bottomLeft());
    painter->save();
    QPen pen(DivuPalette::hairline().resolve(this), 1);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawLine(QPointF(x, top.y()), QPointF(x, bottom.y()));
    painter->restore();
}

} // namespace pemzo

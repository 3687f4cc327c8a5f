// The insights page over a plain model, off screen: what the charts hold,
// the pointer over them, the controls' writes and the empty states.

#include "PemzoClipboardKit/InsightsView/InsightsView.h"

#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuStepper.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/InsightsView/ChartCard.h"
#include "PemzoClipboardKit/InsightsView/ChartInk.h"
#include "PemzoClipboardKit/InsightsView/DayChart.h"
#include "PemzoClipboardKit/InsightsView/DayTable.h"
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"
#include "PemzoClipboardKit/InsightsView/InsightsSample.h"
#include "PemzoClipboardKit/InsightsView/LegendKey.h"
#include "PemzoClipboardKit/InsightsView/ModelCard.h"
#include "PemzoClipboardKit/InsightsView/StatStrip.h"
#include "PemzoClipboardKit/InsightsView/Tooltip.h"
#include "PemzoSyncCore/Edition.h"

#include <QAbstractBarSeries>
#include <QAccessible>
#include <QBarSet>
#include <QCategoryAxis>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

// A colour read back from a bar set gives its alpha as 0 to 255, so the chart's fraction is
// brought to that scale for an exact comparison.
const int dimmedAlpha = qRound(DayChart::dimmed * 255);

// A shown page over its own model.
struct Page {
    // The model is filled before the view is built, so the page starts with its data. It must be
    // on screen before a test moves the mouse over it or asks isVisible about its parts.
    explicit Page(const InsightsSummary& summary, int span = 30)
    {
        model.setSpan(span);
        model.setSummary(summary);
        view = std::make_unique<InsightsView>(model);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    DayChart* chart(bool clips) const { return clips ? view->clipsChart() : view->wordsChart(); }
    std::optional<QDateTime> hovered(bool clips) const { return clips ? view->hoveredClipDay() : view->hoveredDay(); }

    // The view works on this model by reference. Members are destroyed in reverse order, so
    // declaring the model first keeps it alive until the view is gone.
    InsightsModel model;
    std::unique_ptr<InsightsView> view;
};

QList<qreal> values(const QBarSet* set)
{
    QList<qreal> list;
    for (int i = 0; i < set->count(); ++i)
        list.append(set->at(i));
    return list;
}

// The chart's top 60 below the page's top edge, room for its tooltip.
void scrollTo(const Page& page, QWidget* chart)
{
    // The chart's place is measured within the scrolled widget, so it doesn't depend on how far
    // the page is scrolled already. The scroll bar keeps the value within its range, so a chart
    // near either end may land elsewhere than at 60.
    QScrollArea* scroll = page.view->scrollArea();
    scroll->verticalScrollBar()->setValue(chart->mapTo(scroll->widget(), QPoint(0, 0)).y() - 60);
}

// Every bar of the chart at full colour, nothing picked.
void verifyUndimmed(DayChart* chart)
{
    // Both signs of a pick are looked at, since a hover dims the whole set and selects the one bar
    // that stays bright.
    for (const QBarSet* set : chart->sets()) {
        QCOMPARE(set->brush().color().alpha(), 255);
        QVERIFY(set->selectedBars().isEmpty());
    }
    QVERIFY(!chart->ruleX());
    QVERIFY(!chart->tooltip()->isVisible());
}

// The member pointer lets one helper collect either the values or the labels of a strip, in the
// order shown.
QStringList values(const QList<Stat>& stats, QString Stat::*field)
{
    QStringList list;
    for (const Stat& stat : stats)
        list.append(stat.*field);
    return list;
}

// The busy sample with a day of nothing in it.
InsightsSummary withAnEmptyDay()
{
    InsightsSummary summary = test::busyPeriod(30);
    // Naming only the day sets its counts back to zero. Day 5 is a Saturday that had 1 dictation
    // and 40 words; the period's totals still include them, so tests with this summary should
    // compare days, not totals.
    summary.days[5] = {summary.days[5].day};
    return summary;
}

} // namespace

class TestInsightsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Month names and the comma in "1,000" come from the default locale, so it is set before each
    // test rather than taken from the machine.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theSeriesHoldTheSummary()
    {
        const InsightsSummary summary = test::busyPeriod(30);
        Page page(summary);
        // The expected bars are gathered in the summary's own order, so the comparisons below also
        // prove that bar i stands for day i, which the hover tests rely on.
        QList<qreal> words, mac, phone;
        for (const InsightsSummary::Day& day : summary.days) {
            words << qreal(day.words);
            mac << day.fromMac;
            phone << day.fromPhone;
        }
        DayChart* wordsChart = page.view->wordsChart();
        QCOMPARE(wordsChart->series()->type(), QAbstractSeries::SeriesTypeBar);
        QCOMPARE(wordsChart->sets().size(), 1);
        QCOMPARE(values(wordsChart->sets()[0]), words);
        DayChart* clipsChart = page.view->clipsChart();
        QCOMPARE(clipsChart->series()->type(), QAbstractSeries::SeriesTypeStackedBar);
        QCOMPARE(clipsChart->sets().size(), 2);
        // The order of the stacked sets matters: the computer's clips are the first set and the
        // phone's the second, and the colour check further down picks the phone's by index 1.
        QCOMPARE(values(clipsChart->sets()[0]), mac);
        QCOMPARE(values(clipsChart->sets()[1]), phone);

        for (DayChart* chart : {wordsChart, clipsChart}) {
            QCOMPARE(chart->series()->barWidth(), 0.7);
            // Only the ticks are labelled, with no grid along the days.
            QStringList ticks;
            for (const QDateTime& tick : InsightsView::ticks(summary.days))
                ticks << InsightsDates::axisLabel(tick.date());
            QCOMPARE(chart->axisX()->categoriesLabels(), ticks);
            QVERIFY(!chart->axisX()->isGridLineVisible());
            QVERIFY(chart->axisY()->isGridLineVisible());
        }
        // The busiest of the 30 days has 1408 words, so the axis ends at the next step of 500, at
        // 1,500.
        QCOMPARE(wordsChart->axisY()->categoriesLabels(), (QStringList{"0", "500", "1,000", "1,500"}));

        // The colours follow the scheme the page is drawn in.
        scrollTo(page, clipsChart);
        // One page is drawn in both schemes, so the second pass shows that the brush is set again
        // for each drawing and doesn't keep the first colour.
        for (const bool dark : {true, false}) {
            Snapshot::image(page.view.get(), InsightsView::size, dark);
            const QColor expected = dark ? ChartInk::phone().dark : ChartInk::phone().light;
            QCOMPARE(clipsChart->sets()[1]->brush().color(), expected);
        }
    }

    void aMoveOverADayPicksItInThatChartOnly_data()
    {
        QTest::addColumn<bool>("clips");
        QTest::addColumn<int>("index");
        // The first and last days test the ends of the axis. Day 5 is emptied by withAnEmptyDay,
        // so it has no bar in either chart and must still be picked.
        QTest::newRow("words, the first day") << false << 0;
        QTest::newRow("words, a day in the middle") << false << 17;
        QTest::newRow("words, the last day") << false << 29;
        QTest::newRow("words, a day of zeros") << false << 5;
        QTest::newRow("clips, a day") << true << 12;
        QTest::newRow("clips, a day of zeros") << true << 5;
    }

    void aMoveOverADayPicksItInThatChartOnly()
    {
        QFETCH(bool, clips);
        QFETCH(int, index);
        const InsightsSummary summary = withAnEmptyDay();
        Page page(summary);
        DayChart* chart = page.chart(clips);
        DayChart* other = page.chart(!clips);
        scrollTo(page, chart);

        // The pointer is sent to the day's place in the plot, 10 above the point the chart gives
        // for it, and not to a bar. A day of zeros can only be found this way.
        QTest::mouseMove(chart->viewport(), (chart->dayPosition(index) - QPointF(0, 10)).toPoint());
        QCOMPARE(page.hovered(clips), summary.days[index].day);
        QCOMPARE(page.hovered(!clips), std::nullopt);
        for (const QBarSet* set : chart->sets()) {
            // Dimming goes on the set's brush, which colours all bars, while the selected colour
            // stays opaque. Only the bar at index therefore keeps its full colour.
            QCOMPARE(set->brush().color().alpha(), dimmedAlpha);
            QCOMPARE(set->selectedColor().alpha(), 255);
            QCOMPARE(set->selectedBars(), QList<int>{index});
        }
        verifyUndimmed(other);

        // The rule on the day, the tooltip over the plot and inside the chart.
        QCOMPARE(chart->ruleX(), chart->dayPosition(index).x());
        const Tooltip* tip = chart->tooltip();
        QVERIFY(tip->isVisible());
        const InsightsSummary::Day& day = summary.days[index];
        QCOMPARE(tip->lines(), clips ? InsightsView::clipsTip(day) : InsightsView::wordsTip(day));
        // The tooltip's geometry is in its parent's coordinates, so the chart's rectangle and the
        // top of the plot are both mapped there before they are compared.
        const QRect inHost(chart->mapTo(tip->parentWidget(), QPoint(0, 0)), chart->size());
        QVERIFY(tip->geometry().left() >= inHost.left());
        QVERIFY(tip->geometry().right() <= inHost.right());
        const qreal plotTop = chart->mapTo(tip->parentWidget(), chart->chart()->plotArea().topLeft().toPoint()).y();
        QVERIFY(tip->geometry().bottom() < plotTop);

        // Away from the chart, everything is back.
        QTest::mouseMove(page.view->rangePicker());
        // Moving to the range picker takes the pointer off the chart, which has to clear the
        // hovered day as well as the dimming, the rule and the tooltip.
        QCOMPARE(page.hovered(clips), std::nullopt);
        verifyUndimmed(chart);
    }

    // The plot reaches the chart's right edge, so outside the days the
    // pointer can only be over the labels before the first one; a point
    // after the plot maps to the day after the period.
    void outsideTheDaysEveryBarDims()
    {
        const InsightsSummary summary = test::busyPeriod(7);
        Page page(summary, 7);
        DayChart* chart = page.view->wordsChart();
        const QRectF plot = chart->chart()->plotArea();
        // The 7 days end on March 3, so 6 past the plot's right edge gives March 4. dayAt is asked
        // directly because no mouse position over the chart gets there.
        QCOMPARE(chart->dayAt(QPointF(plot.right() + 6, 40)),
                 summary.days.last().day.date().addDays(1).startOfDay(test::sampleZone));

        QTest::mouseMove(chart->viewport(), QPoint(2, 40));
        // The labels on the left map to February 24, the day before the first. The hovered day is
        // thus set but matches no bar, so all bars dim and none is selected, with no rule or
        // tooltip.
        QCOMPARE(page.view->hoveredDay(), summary.days.first().day.date().addDays(-1).startOfDay(test::sampleZone));
        for (const QBarSet* set : chart->sets()) {
            QCOMPARE(set->brush().color().alpha(), dimmedAlpha);
            QVERIFY(set->selectedBars().isEmpty());
        }
        QVERIFY(!chart->ruleX());
        QVERIFY(!chart->tooltip()->isVisible());

        QTest::mouseMove(page.view->tableChip());
        QCOMPARE(page.view->hoveredDay(), std::nullopt);
        verifyUndimmed(chart);
    }

    void theStepperClampsAndStillCalls_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("expected");
        // A step is 5 and the result is held between 10 and 150, so 148 + 5 = 153 becomes 150. A
        // stored 200 is not clamped until it is stepped: 200 - 5 = 195 becomes 150, whereas
        // clamping it on the way in would have led to 145.
        QTest::newRow("plus from 40") << 40 << "plus" << 45;
        QTest::newRow("minus from 40") << 40 << "minus" << 35;
        QTest::newRow("up at 150 stays") << 150 << "increase" << 150;
        QTest::newRow("down at 10 stays") << 10 << "decrease" << 10;
        QTest::newRow("up from 148 to the bound") << 148 << "increase" << 150;
        QTest::newRow("minus from a stored 200") << 200 << "minus" << 150;
    }

    void theStepperClampsAndStillCalls()
    {
        QFETCH(int, start);
        QFETCH(QString, press);
        QFETCH(int, expected);
        Page page(test::emptyPeriod(30));
        page.model.setTypingWPM(start);
        QList<QPair<int, int>> calls;
        // Each call records its argument next to what the model holds at that moment. Equal pairs
        // prove that the model is written before the callback runs.
        page.model.onTypingWPM = [&](int wpm) { calls.append({wpm, page.model.typingWPM()}); };
        DivuStepper* stepper = page.view->typingStepper();
        QCOMPARE(stepper->text(), InsightsView::typingText(start));
        // The plus and minus rows click the drawn buttons, the other rows use the accessibility
        // actions. Both ways must clamp and call back alike.
        if (press == QLatin1String("plus") || press == QLatin1String("minus"))
            QTest::mouseClick(stepper, Qt::LeftButton, {},
                              (press == QLatin1String("plus") ? stepper->plusRect() : stepper->minusRect()).center().toPoint());
        else
            QAccessible::queryAccessibleInterface(stepper)->actionInterface()->doAction(
                press == QLatin1String("increase") ? QAccessibleActionInterface::increaseAction()
                                                   : QAccessibleActionInterface::decreaseAction());
        // Exactly one call is expected, also at 150 and 10 where the value doesn't change.
        QCOMPARE(calls, (QList<QPair<int, int>>{{expected, expected}}));
        QCOMPARE(stepper->text(), QString::number(expected) + QStringLiteral(" words a minute"));
        // The fifth stat's help text quotes the typing speed, so it has to follow the new value
        // without a new summary.
        QCOMPARE(page.view->dictationStrip()->stats()[4].help,
                 QStringLiteral("Typing the same words at %1 words a minute, less the time spent talking.").arg(expected));
    }

    void theRangePickerWritesTheSpanFirst()
    {
        Page page(test::emptyPeriod(30));
        QList<QPair<int, int>> calls;
        page.model.onSpan = [&](int days) { calls.append({days, page.model.span()}); };
        const QList<DivuOption>& options = InsightsView::ranges();
        QCOMPARE(page.view->rangePicker()->options().size(), 4);
        // The page starts on 30 days and the clicks begin with 7, so each of the four clicks
        // changes the span.
        for (int i = 0; i < 4; ++i)
            page.view->rangePicker()->segment(i)->click();
        QCOMPARE(calls, (QList<QPair<int, int>>{{7, 7}, {30, 30}, {90, 90}, {365, 365}}));
        QCOMPARE(options.last().label, QStringLiteral("Year"));
        // The test sets no summary for the new span, so the words "last year" have to come from
        // the model's span and not from the 30 days it still holds.
        QCOMPARE(page.view->rangeLine()->text(), QStringLiteral("No dictations in the last year"));
        QCOMPARE(page.view->rangePicker()->selectedIndex(), 3);
    }

    void emptyCardsShowTheirNote_data()
    {
        QTest::addColumn<InsightsSummary>("summary");
        QTest::addColumn<QStringList>("stats");
        QTest::addColumn<bool>("wordsEmpty");
        QTest::addColumn<bool>("clipsEmpty");
        const QString dash = QStringLiteral("\u2013");
        QTest::newRow("nothing in 30 days") << test::emptyPeriod(30)
                                            << QStringList{"0", "0", "0 min", dash, "0 min", dash} << true << true;
        // Dictations that all failed leave no words, so the words card stays empty although the
        // strip counts 3. The totals and the last day are set together to keep the summary
        // consistent.
        InsightsSummary failed = test::emptyPeriod(7);
        failed.dictations = 3;
        failed.failed = 3;
        failed.days[6].dictations = 3;
        QTest::newRow("three that failed") << failed << QStringList{"3", "0", "0 min", dash, "0 min", "3 of 3"} << true
                                           << true;
        // Clips from either side are enough for the clips card: 2 from the phone fill it while the
        // words card keeps its note.
        InsightsSummary phoneOnly = test::emptyPeriod(7);
        phoneOnly.fromPhone = 2;
        phoneOnly.days[3].fromPhone = 2;
        QTest::newRow("clips from the phone only") << phoneOnly << QStringList{"0", "0", "0 min", dash, "0 min", dash}
                                                   << true << false;
    }

    void emptyCardsShowTheirNote()
    {
        QFETCH(InsightsSummary, summary);
        QFETCH(QStringList, stats);
        QFETCH(bool, wordsEmpty);
        QFETCH(bool, clipsEmpty);
        Page page(summary);
        QCOMPARE(values(page.view->dictationStrip()->stats(), &Stat::value), stats);
        for (ChartCard* card : {page.view->wordsCard(), page.view->clipsCard()}) {
            const bool empty = card == page.view->wordsCard() ? wordsEmpty : clipsEmpty;
            QCOMPARE(card->isEmpty(), empty);
            // The note and the chart take turns, one visible and the other hidden. isVisible can
            // tell them apart only because Page has shown the window.
            QCOMPARE(card->note()->isVisible(), empty);
            QCOMPARE(card->content()->isVisible(), !empty);
            QCOMPARE(card->note()->text(), QStringLiteral("Nothing in these days yet."));
        }
        // The legend stays while the card is empty.
        QStringList legend;
        for (const LegendKey* key : page.view->clipsCard()->legend())
            legend << key->label();
        QCOMPARE(legend, (QStringList{"Copied on this computer", "From your Dodu"}));
    }

    void theModelCardNamesThePhone_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<QString>("phone");
        QTest::newRow("personal") << false << "Dodu";
        QTest::newRow("public") << true << "phone";
    }

    void theModelCardNamesThePhone()
    {
        QFETCH(bool, publicEdition);
        QFETCH(QString, phone);
        // The edition is set before the page is built, so texts made during construction already
        // use it. The personal row sets none and gets the default wording.
        if (publicEdition)
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        Page page(test::emptyPeriod(30));
        // Without any version the card has just two texts, its title and a note on where a version
        // will come from.
        QCOMPARE(page.view->modelCard()->texts(),
                 (QStringList{"Your voice model",
                              "No version tuned to your voice on this computer yet: it comes from your " + phone +
                                  "'s once you're linked."}));
        QCOMPARE(values(page.view->clipStrip()->stats(), &Stat::label),
                 (QStringList{"copied on this computer", "sent to your " + phone, "from your " + phone}));

        // With versions: the one in use, then the last seen first.
        test::fillSample(page.model);
        // The sample goes into the model of a page that already exists, so the card must update
        // itself. It turns the list round, models[1] before models[0], and the older version has
        // no text between its name and its line because its note is nullopt.
        const InsightsSummary& summary = page.model.summary();
        const QList<ModelSeen>& models = page.model.models();
        QCOMPARE(page.view->modelCard()->texts(),
                 (QStringList{"Your voice model", page.model.currentModel(), "Tuesday voice", "18% fewer mistakes",
                              InsightsView::versionLine(models[1], summary), "Monday voice",
                              InsightsView::versionLine(models[0], summary)}));
    }

    void theTableChipShowsTheTable()
    {
        Page page(test::busyPeriod(365), 365);
        QVERIFY(!page.view->table()->isVisible());
        page.view->tableChip()->click();
        // The click is checked in the model as well as on screen, since the model holds whether
        // the table shows.
        QVERIFY(page.model.showTable());
        QVERIFY(page.view->table()->isVisible());
        // What the rows contain is tested with the table itself; here it is enough that the page
        // passes on the model's whole summary, one row for each of the 365 days.
        QCOMPARE(page.view->table()->grid()->rows(), DayTable::rows(page.model.summary()));
        QCOMPARE(page.view->table()->grid()->rows().size(), 365);
        page.view->tableChip()->click();
        QVERIFY(!page.view->table()->isVisible());
    }

    void renders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("dark");
        // Four setups, two heights and two schemes make 16 rows. The tags, such as
        // "busy-720-dark", also become file names, so they must stay unique and fit for a path.
        for (const char* setup : {"busy", "empty", "table", "hover"}) {
            for (int height : {720, 1172}) {
                for (bool dark : {false, true})
                    QTest::addRow("%s-%d-%s", setup, height, dark ? "dark" : "light")
                        << QString::fromLatin1(setup) << height << dark;
            }
        }
    }

    void renders()
    {
        QFETCH(QString, setup);
        QFETCH(int, height);
        QFETCH(bool, dark);
        InsightsModel model;
        if (setup == QLatin1String("empty"))
            model.setSummary(test::emptyPeriod(30));
        else
            test::fillSample(model);
        // The table's state is set before the view is built, so the view has to read it from the
        // model when it starts.
        model.setShowTable(setup == QLatin1String("table"));
        InsightsView view(model, height);
        // Only this setup needs a window on screen, as the pointer must reach the chart; the
        // others are drawn without being shown.
        if (setup == QLatin1String("hover")) {
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            DayChart* chart = view.wordsChart();
            // Index 28 is the second to last of the sample's 30 days, March 2, near the right
            // edge, where the tooltip has the least room to spare.
            QTest::mouseMove(chart->viewport(), chart->dayPosition(28).toPoint() - QPoint(0, 10));
        }
        const auto png = Snapshot::png(&view, QSize(InsightsView::size.width(), height), dark);
        // The picture is optional, so it is checked before it is used below; an empty one fails
        // too.
        QVERIFY(png && !png->isEmpty());
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/insights-renders");
        // mkpath also succeeds when the folder is there already, and opening for writing empties
        // an old file, so a new run replaces the earlier pictures.
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }
};

QTEST_MAIN(TestInsightsView)
#include "TestInsightsView.moc"

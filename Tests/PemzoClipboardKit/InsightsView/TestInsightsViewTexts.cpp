// The insights page's texts, as pure functions of the figures.

#include "PemzoClipboardKit/InsightsView/InsightsView.h"

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"
#include "PemzoClipboardKit/InsightsView/InsightsSample.h"
#include "PemzoSyncCore/Edition.h"

#include <QTest>

using namespace pemzo;

using Failure = InsightsView::Failure;
using Day = InsightsSummary::Day;

// QTest keeps table cells in QVariant, so a type used in addColumn and QFETCH has to be known to
// Qt's metatype system.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Day)

namespace {

// Sets the two counts and leaves the rest of the summary at its defaults. A test that needs more,
// such as minutes or models, fills it in afterwards.
InsightsSummary figures(int dictations, qint64 words)
{
    InsightsSummary summary;
    summary.dictations = dictations;
    summary.words = words;
    return summary;
}

// The date is fixed to the sample's today at the start of the day in the sample's zone, so the
// tooltip's first line is the same on any machine and in any season.
Day day(int dictations, qint64 words, int fromMac = 0, int fromPhone = 0)
{
    return {test::sampleToday.startOfDay(test::sampleZone), dictations, words, fromMac, fromPhone};
}

} // namespace

class TestInsightsViewTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The view's functions called here take no locale, so the default one decides digit grouping
    // and month names. QTest runs init before each data row, which makes "1,204" and "Mar 3" hold
    // whatever the machine is set to.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs after each row, passed or failed, so the public edition set by a tooltip row cannot
    // leak into the rows and tests that follow.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void rangeSummary_data()
    {
        QTest::addColumn<int>("dictations");
        QTest::addColumn<qint64>("words");
        QTest::addColumn<int>("span");
        QTest::addColumn<QString>("expected");
        // The count of dictations, not of words, chooses this sentence. The row with 3 dictations
        // and 0 words shows the difference: it gets "0 words" instead.
        QTest::newRow("none in 30 days") << 0 << qint64(0) << 30 << "No dictations in the last 30 days";
        QTest::newRow("one word in 7 days") << 1 << qint64(1) << 7 << "1 word in the last 7 days";
        QTest::newRow("grouped words") << 9 << qint64(1204) << 30 << "1,204 words in the last 30 days";
        QTest::newRow("failed only: words stay plural") << 3 << qint64(0) << 90 << "0 words in the last 90 days";
        // Two spans are named without their number: 365 gives "the last year" and 1 gives "the
        // last day". The other spans in the table read "the last N days".
        QTest::newRow("the year") << 0 << qint64(0) << 365 << "No dictations in the last year";
        QTest::newRow("one day") << 2 << qint64(12) << 1 << "12 words in the last day";
    }

    void rangeSummary()
    {
        QFETCH(int, dictations);
        QFETCH(qint64, words);
        QFETCH(int, span);
        QFETCH(QString, expected);
        QCOMPARE(InsightsView::rangeSummary(figures(dictations, words), span), expected);
    }

    void failure_data()
    {
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("dictations");
        QTest::addColumn<Failure>("expected");
        // Here failed is 0 too, so the check for no dictations has to come before the check for
        // none failed. Otherwise an empty period would claim that all worked. There is no longer
        // explanation either, hence the nullopt.
        QTest::newRow("no dictations") << 0 << 0 << Failure{"\u2013", "didn't work", std::nullopt};
        QTest::newRow("all three failed")
            << 3 << 3
            << Failure{"3 of 3", "didn't work",
                       "3 of 3 dictations came out empty: nothing was heard, or something went wrong."};
        // Both the short figure and the sentence group their digits: 1500 appears as 1,500 in
        // each.
        QTest::newRow("grouped") << 12 << 1500
                                 << Failure{"12 of 1,500", "didn't work",
                                            "12 of 1,500 dictations came out empty: nothing was heard, or "
                                            "something went wrong."};
        // With 0 of 8 failed the text turns around and counts successes, rather than showing "0 of
        // 8".
        QTest::newRow("none failed") << 0 << 8
                                     << Failure{"All", "worked", "Every dictation in these days gave text."};
    }

    void failure()
    {
        QFETCH(int, failed);
        QFETCH(int, dictations);
        QFETCH(Failure, expected);
        QCOMPARE(InsightsView::failure(failed, dictations), expected);
    }

    void minutes_data()
    {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("expected");
        // A positive time under one minute gets its own text; plain rounding would turn 0.4 into
        // "0 min" and hide that there was any.
        QTest::newRow("0.4") << 0.4 << "<1 min";
        // Exactly 0 is not "<1 min". Negative times are treated as 0, as the next row shows with
        // -3.
        QTest::newRow("0") << 0.0 << "0 min";
        QTest::newRow("below 0") << -3.0 << "0 min";
        QTest::newRow("1") << 1.0 << "1 min";
        // Separates rounding half away from zero, which gives 3, from rounding half to even, which
        // would give 2.
        QTest::newRow("2.5 rounds away from 0") << 2.5 << "3 min";
        // The switch to hours looks at the unrounded value. 89.6 is under 90, so it stays in
        // minutes and then rounds to "90 min"; rounding first would have given "1.5 h".
        QTest::newRow("89.6, tested before rounding") << 89.6 << "90 min";
        // From 90 minutes on the text is in hours with one decimal: 90 / 60 = 1.5 and 150 / 60 =
        // 2.5.
        QTest::newRow("90") << 90.0 << "1.5 h";
        QTest::newRow("150") << 150.0 << "2.5 h";
    }

    void minutes()
    {
        QFETCH(double, minutes);
        QFETCH(QString, expected);
        QCOMPARE(InsightsView::minutes(minutes), expected);
    }

    void wordsAMinute_data()
    {
        QTest::addColumn<qint64>("words");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("expected");
        // 25 words in 2 minutes are 12.5 a minute, and the half goes up to 13.
        QTest::newRow("12.5 rounds up") << qint64(25) << 2.0 << "13";
        // 25000 / 2 = 12500, written without the comma that the word counts in rangeSummary get.
        QTest::newRow("no grouping") << qint64(25000) << 2.0 << "12500";
        // Without minutes there is nothing to divide by, so the rate is a dash. No words gives the
        // same dash rather than a rate of 0.
        QTest::newRow("no minutes") << qint64(25) << 0.0 << "\u2013";
        QTest::newRow("no words") << qint64(0) << 2.0 << "\u2013";
    }

    void wordsAMinute()
    {
        QFETCH(qint64, words);
        QFETCH(double, minutes);
        QFETCH(QString, expected);
        // The dictation count of 1 is the same in each row, so the result varies with words and
        // minutes alone.
        InsightsSummary summary = figures(1, words);
        summary.minutes = minutes;
        QCOMPARE(InsightsView::wordsAMinute(summary), expected);
    }

    void versionLine_data()
    {
        QTest::addColumn<QList<InsightsSummary::Count>>("models");
        QTest::addColumn<QString>("expected");
        const QString used = QStringLiteral("First used Mar 3, 2026");
        // The version's name is missing from the models, so its count is unknown rather than zero,
        // and the line stops after the date.
        QTest::newRow("not among the top") << QList<InsightsSummary::Count>{{"Other voice", 4}} << used;
        // The matching entry stands second, so the count has to be found by name: 12, not the 40
        // of the first entry.
        QTest::newRow("twelve") << QList<InsightsSummary::Count>{{"Other voice", 40}, {"Tuesday voice", 12}}
                                << used + " \u00B7 12 dictations in these days";
        QTest::newRow("one") << QList<InsightsSummary::Count>{{"Tuesday voice", 1}}
                             << used + " \u00B7 1 dictation in these days";
        // The lookup is case-sensitive: a name that differs in one capital is another model, and
        // its 5 dictations are not counted here.
        QTest::newRow("the name exactly") << QList<InsightsSummary::Count>{{"tuesday voice", 5}} << used;
    }

    void versionLine()
    {
        QFETCH(QList<InsightsSummary::Count>, models);
        QFETCH(QString, expected);
        InsightsSummary summary;
        summary.models = models;
        // Noon in local time lies twelve hours from midnight on either side, so turning the
        // milliseconds back into a local date gives March 3 in whatever zone the test runs.
        const ModelSeen version{QStringLiteral("Tuesday voice"), std::nullopt,
                                QDateTime(QDate(2026, 3, 3), QTime(12, 0)).toMSecsSinceEpoch()};
        QCOMPARE(InsightsView::versionLine(version, summary), expected);
    }

    void tooltipLines_data()
    {
        QTest::addColumn<bool>("clips");
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<Day>("day");
        QTest::addColumn<QString>("expected");
        QTest::newRow("words") << false << false << day(9, 1204) << "1,204 words \u00B7 9 dictations";
        QTest::newRow("one of one") << false << false << day(1, 1) << "1 words \u00B7 1 dictation";
        // The day has 4 dictations and 10 words but no clips, and the clips tip shows zeros: it
        // reads the two clip counts and ignores the dictation figures. The name of the sending
        // device depends on the edition, as the next row shows.
        QTest::newRow("no clips, personal") << true << false << day(4, 10) << "0 copied here \u00B7 0 from your Dodu";
        QTest::newRow("clips, public") << true << true << day(0, 0, 3, 1) << "3 copied here \u00B7 1 from your phone";
    }

    void tooltipLines()
    {
        QFETCH(bool, clips);
        QFETCH(bool, publicEdition);
        QFETCH(Day, day);
        QFETCH(QString, expected);
        // Rows that don't ask for the public edition run on the default one; cleanup takes the
        // override away again.
        if (publicEdition)
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        const QStringList lines = clips ? InsightsView::clipsTip(day) : InsightsView::wordsTip(day);
        // Both tips have the same shape, a line with the date and a line with the figures.
        QCOMPARE(lines, (QStringList{QStringLiteral("Tue, Mar 3"), expected}));
    }

    void ticks_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QList<int>>("kept");
        // A period without days must give no ticks rather than a step of zero or an index out of
        // range.
        QTest::newRow("0") << 0 << QList<int>{};
        QTest::newRow("1") << 1 << QList<int>{0};
        QTest::newRow("4") << 4 << QList<int>{0, 1, 2, 3};
        // Up to a week each day keeps its tick, so this row has seven, more than the longer
        // periods below.
        QTest::newRow("7") << 7 << QList<int>{0, 1, 2, 3, 4, 5, 6};
        // The long periods step by a fifth of their length in whole days: 30 / 5 = 6, 90 / 5 = 18
        // and 365 / 5 = 73, which leaves five ticks.
        QTest::newRow("30") << 30 << QList<int>{0, 6, 12, 18, 24};
        // 31 / 5 is also 6 in whole numbers, so stepping on would reach index 30, the last day, as
        // a sixth tick. That one is left out.
        QTest::newRow("31 drops the last") << 31 << QList<int>{0, 6, 12, 18, 24};
        QTest::newRow("90") << 90 << QList<int>{0, 18, 36, 54, 72};
        QTest::newRow("365") << 365 << QList<int>{0, 73, 146, 219, 292};
    }

    void ticks()
    {
        QFETCH(int, days);
        QFETCH(QList<int>, kept);
        const InsightsSummary summary = test::emptyPeriod(days);
        QList<QDateTime> expected;
        // The table holds positions and the dates come from the same summary, so the test is about
        // which days are picked and not about date arithmetic.
        for (int i : kept)
            expected.append(summary.days[i].day);
        QCOMPARE(InsightsView::ticks(summary.days), expected);
    }

    // The locale's own order and punctuation of the fields, as CLDR gives them.
    void dates_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("dayLabel");
        QTest::addColumn<QString>("axisLabel");
        QTest::addColumn<QString>("medium");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Tue, Mar 3" << "Mar 3"
                               << "Mar 3, 2026";
        // The default locale is still en_US from init, so this row also shows that the locale
        // passed in is the one that counts.
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "Tue, 3 Mar" << "3 Mar"
                               << "3 Mar 2026";
    }

    void dates()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, dayLabel);
        QFETCH(QString, axisLabel);
        QFETCH(QString, medium);
        // A Tuesday. Day and month are both 3, so the order shows through the month's name and not
        // through the numbers.
        const QDate date(2026, 3, 3);
        QCOMPARE(InsightsDates::dayLabel(date, locale), dayLabel);
        QCOMPARE(InsightsDates::axisLabel(date, locale), axisLabel);
        QCOMPARE(InsightsDates::mediumDate(date, locale), medium);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output for it has to be included here,
// after the class, for the test to link.
QTEST_MAIN(TestInsightsViewTexts)
#include "TestInsightsViewTexts.moc"

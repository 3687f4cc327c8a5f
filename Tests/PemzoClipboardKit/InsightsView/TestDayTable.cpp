/*
 * Checks the table of days: one row per day with the newest on top, numbers grouped by the locale,
 * and a last column heading that depends on the edition. The rows are tested through the static
 * function that makes them, the heading through a whole table.
 */
#include "PemzoClipboardKit/InsightsView/DayTable.h"

#include "PemzoClipboardKit/InsightsView/InsightsSample.h"
#include "PemzoSyncCore/Edition.h"

#include <QTest>

using namespace pemzo;

class TestDayTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // This runs after each data row, even a failed one, so an edition set for one row can't reach
    // the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void aRowPerDayNewestFirst_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("oldest");
        // 365 days reach back 364, which is 52 whole weeks, so the oldest day is a Tuesday like
        // sampleToday.
        QTest::newRow("Year") << 365 << "Tue, Mar 4";
        QTest::newRow("7 days") << 7 << "Wed, Feb 25";
    }

    void aRowPerDayNewestFirst()
    {
        QFETCH(int, days);
        QFETCH(QString, oldest);
        InsightsSummary summary = test::emptyPeriod(days);
        // The summary runs oldest first, so days - 2 is the day before sampleToday and has to come
        // out as rows[1]. The four numbers differ, which would show up swapped columns.
        summary.days[days - 2] = {summary.days[days - 2].day, 9, 1500, 1204, 3};
        const QList<QStringList> rows = DayTable::rows(summary);
        QCOMPARE(rows.size(), days);
        QCOMPARE(rows.first(), (QStringList{"Tue, Mar 3", "0", "0", "0", "0"}));
        QCOMPARE(rows[1], (QStringList{"Mon, Mar 2", "9", "1,500", "1,204", "3"}));
        QCOMPARE(rows.last().first(), oldest);
    }

    void theHeaderNamesThePhone_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<QString>("last");
        QTest::newRow("personal") << false << "From your Dodu";
        QTest::newRow("public") << true << "From your phone";
    }

    void theHeaderNamesThePhone()
    {
        QFETCH(bool, publicEdition);
        QFETCH(QString, last);
        if (publicEdition)
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        DayTable table;
        table.setSummary(test::emptyPeriod(30));
        QCOMPARE(table.grid()->header(), (QStringList{"Day", "Dictations", "Words", "Copied here", last}));
        QCOMPARE(table.grid()->rows().size(), 30);
    }
};

QTEST_MAIN(TestDayTable)
#include "TestDayTable.moc"

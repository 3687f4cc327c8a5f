/*
 * Checks a breakdown card's bars, its dash for no rows and the two ways it gives a count. The card
 * is never shown: it is resized and its layout run by hand, after which the bar widths can be read
 * from its entries.
 */
#include "PemzoClipboardKit/InsightsView/Breakdown.h"

#include "PemzoClipboardKit/Design/DivuText.h"

#include <QLayout>
#include <QTest>

using namespace pemzo;

using Counts = QList<InsightsSummary::Count>;

namespace {

constexpr int track = 200;

// A card whose bars lie on a track of the given width.
void layOut(Breakdown& card)
{
    // The extra 24 is the card's width beside the track; barWidths confirms it by finding each
    // entry exactly 200 wide.
    card.resize(track + 24, card.sizeHint().height());
    card.layout()->activate();
}

} // namespace

class TestBreakdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void barWidths_data()
    {
        QTest::addColumn<Counts>("rows");
        QTest::addColumn<QList<qreal>>("widths");
        QTest::newRow("10, 5 and 1") << Counts{{"a", 10}, {"b", 5}, {"c", 1}} << QList<qreal>{200, 100, 20};
        // Bars scale to the largest count, with 3 as the least width: 1 / 1000 * 200 is 0.2 and
        // becomes 3. When all counts are zero there is no largest to divide by, and each bar gets
        // the 3.
        QTest::newRow("a sliver is 3 wide") << Counts{{"a", 1000}, {"b", 1}} << QList<qreal>{200, 3};
        QTest::newRow("all zero") << Counts{{"a", 0}, {"b", 0}} << QList<qreal>{3, 3};
        QTest::newRow("a single 1 fills the track") << Counts{{"a", 1}} << QList<qreal>{200};
    }

    void barWidths()
    {
        QFETCH(Counts, rows);
        QFETCH(QList<qreal>, widths);
        Breakdown card(QStringLiteral("Styles"), rows);
        layOut(card);
        QList<qreal> drawn;
        for (const BreakdownEntry* entry : card.entries()) {
            QCOMPARE(entry->width(), track);
            drawn.append(entry->barWidth());
        }
        QCOMPARE(drawn, widths);
        // isVisibleTo asks whether the dash would show if the card did; isVisible would be false
        // here in any case, as the card has no window.
        QVERIFY(!card.dash()->isVisibleTo(&card));
    }

    void noRowsShowADash()
    {
        Breakdown card(QStringLiteral("Into"), {{"Firefox", 2}});
        card.setRows({});
        layOut(card);
        QVERIFY(card.entries().isEmpty());
        QCOMPARE(card.title(), QStringLiteral("Into"));
        QCOMPARE(card.dash()->text(), QStringLiteral("\u2013"));
        QVERIFY(card.dash()->isVisibleTo(&card));
    }

    void countsShowGroupedAndReadPlain()
    {
        Breakdown card(QStringLiteral("Styles"), {{"Email", 12500}});
        // value(0) gives a null pointer for an empty list, so the check below fails the test
        // instead of indexing past the end.
        const BreakdownEntry* entry = card.entries().value(0);
        QVERIFY(entry);
        QCOMPARE(entry->countText(), QStringLiteral("12,500"));
        QCOMPARE(entry->accessibleName(), QStringLiteral("Email: 12500"));
    }
};

QTEST_MAIN(TestBreakdown)
#include "TestBreakdown.moc"

/*
 * Checks a strip of figures and the single cells it is made of, without showing a window. The
 * strip takes a list of Stat, makes a cell for each and puts hairlines between neighbours; the
 * tests read the cells and hairlines back after changing the list or the size. A cell alone is
 * then resized to see how its value's font size gives way when space runs short.
 */
#include "PemzoClipboardKit/InsightsView/StatStrip.h"

#include <QLayout>
#include <QTest>

using namespace pemzo;

namespace {

QList<Stat> stats(int count)
{
    QList<Stat> list;
    for (int i = 0; i < count; ++i)
        list.append({QString::number(i), QStringLiteral("label ") + QString::number(i)});
    return list;
}

} // namespace

class TestStatStrip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hairlinesStandBetweenCells_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("hairlines");
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("four") << 4 << 3;
        QTest::newRow("six") << 6 << 5;
    }

    void hairlinesStandBetweenCells()
    {
        QFETCH(int, count);
        QFETCH(int, hairlines);
        // Starting from two cells makes setStats do both jobs: the row with one has to remove a
        // cell and its hairline, the others have to add some.
        StatStrip strip(stats(2));
        strip.setStats(stats(count));
        QCOMPARE(strip.hairlines(), hairlines);
        QList<Stat> shown;
        for (const StatCell* cell : strip.cells())
            shown.append(cell->stat());
        QCOMPARE(shown, stats(count));
    }

    void cellsShareTheWidth()
    {
        StatStrip strip({{"158", "dictations"}, {"16,678,000", "words"}, {"2.2 h", "speaking"}});
        strip.resize(362, strip.sizeHint().height());
        // The strip is never shown, so the layout is run by hand; otherwise the cells would not
        // have their new widths yet.
        strip.layout()->activate();
        const QList<StatCell*> cells = strip.cells();
        QCOMPARE(cells.size(), 3);
        // Three cells have two hairlines between them: (362 - 2) / 3 = 120. The long middle value
        // gets no more than its share.
        for (const StatCell* cell : cells)
            QCOMPARE(cell->width(), 120);
    }

    void aLongValueShrinks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("smallest");
        QTest::addColumn<qreal>("largest");
        QTest::newRow("fits") << "158" << 120 << 21.0 << 21.0;
        // The exact size depends on the machine's font, so the row gives a range: below the full
        // 21 and above the floor.
        QTest::newRow("a little too long") << "16,678" << 80 << 12.7 << 20.5;
        // The floor is 0.6 of the full size, 21 * 0.6 = 12.6, however little room there is.
        QTest::newRow("far too long: no smaller than 0.6") << "16,678,000,000" << 60 << 12.6 << 12.6;
    }

    void aLongValueShrinks()
    {
        QFETCH(QString, value);
        QFETCH(int, width);
        QFETCH(qreal, smallest);
        QFETCH(qreal, largest);
        StatCell cell({value, QStringLiteral("words"), false, std::nullopt, QStringLiteral("Every word")});
        cell.resize(width, cell.sizeHint().height());
        QVERIFY2(cell.valueSize() >= smallest && cell.valueSize() <= largest, qPrintable(QString::number(cell.valueSize())));
        QCOMPARE(cell.toolTip(), QStringLiteral("Every word"));
        QCOMPARE(cell.accessibleName(), value + QStringLiteral(" words"));
    }
};

QTEST_MAIN(TestStatStrip)
#include "TestStatStrip.moc"

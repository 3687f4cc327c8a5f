/*
 * Checks a layout that sets items side by side and wraps them, first as plain arithmetic in
 * flowPlace(), then through FlowLayout with real widgets. Both parts use a gap of 6, between items
 * and between lines alike. The layout has to give the same placement as the function, shifted by
 * its margins and with hidden widgets left out.
 */
#include "PemzoClipboardKit/SettingsPages/FlowLayout.h"

#include <QTest>
#include <QWidget>

using namespace pemzo;

namespace {

using Sizes = QList<QSize>;
using Origins = QList<QPoint>;

// A widget of one fixed size.
QWidget* block(QWidget* parent, QSize size)
{
    auto* w = new QWidget(parent);
    w->setFixedSize(size);
    return w;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<int>)

class TestFlowLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void place_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<std::optional<int>>("width");
        QTest::addColumn<Origins>("origins");
        QTest::addColumn<QSize>("size");
        const QSize item(100, 20);
        QTest::newRow("no width is 400 wide") << Sizes{{50, 20}, {50, 20}} << std::optional<int>() << Origins{{0, 0}, {56, 0}}
                                              << QSize(400, 20);
        QTest::newRow("no items") << Sizes{} << std::optional<int>(300) << Origins{} << QSize(300, 0);
        QTest::newRow("the width is taken whole however narrow the items")
            << Sizes{{10, 10}} << std::optional<int>(300) << Origins{{0, 0}} << QSize(300, 10);
        // Two items end at 100 + 6 + 100 = 206; a third would end at 312, past 220. It starts a
        // line at 20 + 6 = 26, which makes the height 46.
        QTest::newRow("wraps past the limit") << Sizes{item, item, item} << std::optional<int>(220)
                                              << Origins{{0, 0}, {106, 0}, {0, 26}} << QSize(220, 46);
        QTest::newRow("an item ending on the limit stays")
            << Sizes{item, item} << std::optional<int>(206) << Origins{{0, 0}, {106, 0}} << QSize(206, 20);
        // The first line is 20 high, so the wide item starts at 26 and the next at 26 + 30 + 6 =
        // 62. The reported width stays 200, not 500.
        QTest::newRow("an over-wide item alone on its line, the next below")
            << Sizes{{50, 20}, {500, 30}, {40, 10}} << std::optional<int>(200) << Origins{{0, 0}, {0, 26}, {0, 62}}
            << QSize(200, 72);
        QTest::newRow("an over-wide first item stays first")
            << Sizes{{500, 30}, {40, 10}} << std::optional<int>(200) << Origins{{0, 0}, {0, 36}} << QSize(200, 46);
        QTest::newRow("the tallest item sets its line's height")
            << Sizes{{50, 10}, {50, 30}, {50, 20}} << std::optional<int>(120) << Origins{{0, 0}, {56, 0}, {0, 36}}
            << QSize(120, 56);
    }

    void place()
    {
        QFETCH(Sizes, sizes);
        QFETCH(std::optional<int>, width);
        QFETCH(Origins, origins);
        QFETCH(QSize, size);
        const FlowPlacement placed = flowPlace(sizes, width, 6);
        QCOMPARE(placed.origins, origins);
        QCOMPARE(placed.size, size);
    }

    // The layout places its widgets by the same rule inside its margins,
    // skips hidden ones, and its height follows the width.
    void layoutPlacesWidgets()
    {
        QWidget host;
        auto* flow = new FlowLayout(6, &host);
        flow->setContentsMargins(4, 3, 4, 3);
        QWidget* a = block(&host, {100, 20});
        QWidget* hidden = block(&host, {80, 20});
        QWidget* b = block(&host, {100, 30});
        QWidget* c = block(&host, {100, 20});
        for (QWidget* w : {a, hidden, b, c})
            flow->addWidget(w);
        hidden->hide();

        QVERIFY(host.hasHeightForWidth());
        QCOMPARE(flow->sizeHint(), QSize(FlowLayout::defaultWidth + 8, 30 + 6));
        // The margins take 8, leaving 220: a and b fit in 206 and c wraps. At 328 the remaining
        // 320 holds all three in 312, which it couldn't if the hidden widget counted.
        QCOMPARE(flow->heightForWidth(228), 30 + 6 + 20 + 6);
        QCOMPARE(flow->heightForWidth(328), 30 + 6);
        // The widest and the tallest visible widget, 100 and 30, plus margins of 8 and 6.
        QCOMPARE(flow->minimumSize(), QSize(108, 36));

        // The margins move the first item to 10 + 4 and 10 + 3. Then b follows at 14 + 106 = 120,
        // and c sits one line of 30 + 6 lower.
        flow->setGeometry(QRect(10, 10, 228, 200));
        QCOMPARE(a->geometry(), QRect(14, 13, 100, 20));
        QCOMPARE(b->geometry(), QRect(120, 13, 100, 30));
        QCOMPARE(c->geometry(), QRect(14, 13 + 36, 100, 20));
    }
};

QTEST_MAIN(TestFlowLayout)
#include "TestFlowLayout.moc"

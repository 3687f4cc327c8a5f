// The pill's outline: a capsule, or 18-point corners when expanded, inset as asked.

#include "PemzoClipboardKit/Pill/PillShape.h"

#include <QTest>

using namespace pemzo;

// Checks the geometry of PillShape: the rectangle left after an inset, the corner radius and the
// path drawn from both. A capsule's radius is half the inset height, while an expanded shape keeps
// 18 whatever the inset.
class TestPillShape : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void radiusAndInset_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<double>("inset");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("radius");
        QTest::newRow("capsule of 40") << false << 0.0 << QRectF(0, 0, 200, 40) << 40.0 << 20.0;
        // The inset comes off both edges: 40 - 2 * 0.5 = 39, and half of that is 19.5.
        QTest::newRow("capsule inset by 0.5") << false << 0.5 << QRectF(0, 0, 200, 40) << 39.0 << 19.5;
        QTest::newRow("expanded") << true << 0.0 << QRectF(10, 6, 300, 90) << 90.0 << 18.0;
        QTest::newRow("expanded inset") << true << 0.5 << QRectF(10, 6, 300, 90) << 89.0 << 18.0;
    }

    void radiusAndInset()
    {
        QFETCH(bool, expanded);
        QFETCH(double, inset);
        QFETCH(QRectF, rect);
        QFETCH(double, height);
        QFETCH(double, radius);
        const PillShape shape = PillShape{expanded, 0}.insetBy(inset);
        QCOMPARE(shape.rectIn(rect).height(), height);
        QCOMPARE(shape.radiusIn(rect), radius);
        QCOMPARE(shape.path(rect).boundingRect(), shape.rectIn(rect));
        // Rounded: the inset rectangle's corner lies outside, its middle inside.
        const QRectF inner = shape.rectIn(rect);
        // One point in from both edges is still outside the curve: with radius 18 it lies 17 *
        // 1.41, about 24, from the arc's centre.
        QVERIFY(!shape.path(rect).contains(inner.topLeft() + QPointF(1, 1)));
        QVERIFY(shape.path(rect).contains(inner.center()));
        // At one radius down the arc has ended, so a point just inside the left edge belongs to
        // the shape.
        QVERIFY(shape.path(rect).contains(QPointF(inner.left() + 1, inner.top() + radius)));
    }

    void insettingAddsUp()
    {
        const PillShape shape = PillShape{true, 0}.insetBy(0.5).insetBy(1);
        QCOMPARE(shape.inset, 1.5);
        QVERIFY(shape.expanded);
    }
};

QTEST_GUILESS_MAIN(TestPillShape)
#include "TestPillShape.moc"

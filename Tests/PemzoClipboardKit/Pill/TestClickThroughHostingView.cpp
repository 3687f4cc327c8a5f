// Wheel movement over the pill becomes mode steps: touchpad pixels gather to
// 24, wheel notches count as lines, and one event gives at most one step.

#include "PemzoClipboardKit/Pill/ClickThroughHostingView.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

using namespace pemzo;

namespace {

// One wheel event: pixels for precise scrolling, else wheel eighths of a degree (120 a notch).
struct Scroll {
    QPoint pixels;
    QPoint angle;
};

// Sets both deltas, as a touchpad may, with the angle at twice the pixels: px(0, 30) carries an
// angle of 60, half a notch. The expected steps follow from the pixels.
Scroll px(int x, int y) { return {QPoint(x, y), QPoint(x, y) * 2}; }
// A null pixel delta is how QWheelEvent says that there is no precise scrolling, so the angle has
// to be used.
Scroll notch(int x, int y) { return {QPoint(), QPoint(x, y)}; }

} // namespace

Q_DECLARE_METATYPE(QList<Scroll>)

class TestClickThroughHostingView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wheelGivesSteps_data()
    {
        QTest::addColumn<QList<Scroll>>("events");
        // The steps reported after each event, 0 for none.
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("30 px at once") << QList<Scroll>{px(0, 30)} << QList<int>{-1};
        QTest::newRow("10, 10, 10 px") << QList<Scroll>{px(0, 10), px(0, 10), px(0, 10)} << QList<int>{0, 0, -1};
        QTest::newRow("one notch") << QList<Scroll>{notch(0, 120)} << QList<int>{-1};
        QTest::newRow("half notches") << QList<Scroll>{notch(0, 60), notch(0, 60)} << QList<int>{0, -1};
        QTest::newRow("negative gives +1") << QList<Scroll>{px(0, -30), notch(0, -120)} << QList<int>{1, 1};
        QTest::newRow("sideways counts") << QList<Scroll>{px(30, 0)} << QList<int>{-1};
        QTest::newRow("diagonal adds both") << QList<Scroll>{px(12, 12)} << QList<int>{-1};
        QTest::newRow("diagonal cancelling") << QList<Scroll>{px(30, -30)} << QList<int>{0};
        // The 200 px pass the threshold many times over but give one step, and the surplus is not
        // carried on: the next 10 px start from nothing and give 0.
        QTest::newRow("far in one event, one step") << QList<Scroll>{px(0, 200), px(0, 10)} << QList<int>{-1, 0};
        // The sum runs 20, 0, 20 and so stays below 24; opposite movement takes away what was
        // gathered.
        QTest::newRow("back and forth") << QList<Scroll>{px(0, 20), px(0, -20), px(0, 20)} << QList<int>{0, 0, 0};
    }

    void wheelGivesSteps()
    {
        QFETCH(QList<Scroll>, events);
        QFETCH(QList<int>, steps);
        // Needs no delete: the host becomes its parent, as checked below, and deletes it.
        auto* root = new QWidget;
        ClickThroughHostingView host(root);
        host.resize(560, 150);
        host.show();
        QCOMPARE(root->parentWidget(), &host);
        QCOMPARE(root->geometry(), host.rect());
        QList<int> seen;
        host.onScroll = [&](int step) { seen.append(step); };
        QList<int> perEvent;
        for (const Scroll& scroll : events) {
            // Comparing the count before and after ties each step to its event; a total at the end
            // would not show which event gave it.
            const qsizetype before = seen.size();
            const QPointF at(280, 20);
            QWheelEvent event(at, host.mapToGlobal(at), scroll.pixels, scroll.angle, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(&host, &event);
            // Accepted even where no step results, so that a movement still being gathered does
            // not go on to another widget.
            QVERIFY(event.isAccepted());
            QVERIFY(seen.size() - before <= 1);
            perEvent.append(seen.size() > before ? seen.last() : 0);
        }
        QCOMPARE(perEvent, steps);
    }
};

QTEST_MAIN(TestClickThroughHostingView)
#include "TestClickThroughHostingView.moc"

#include "PemzoClipboardKit/Design/DivuWindowShape.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace pemzo;

class TestDivuWindowShape : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without a compositor the corners outside the outline are cut away; with
    // one the window keeps its whole rectangle, and a mask set before goes.
    void maskFollowsTheCompositor()
    {
        QWidget window;
        window.resize(200, 100);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(0, 0, 200, 100), 12, 12);

        DivuWindowShape::apply(&window, outline, false);
        const QRegion mask = window.mask();
        QVERIFY(!mask.isEmpty());
        QVERIFY(!mask.contains(QPoint(0, 0)));
        QVERIFY(!mask.contains(QPoint(199, 99)));
        QVERIFY(mask.contains(QPoint(100, 50)));
        QVERIFY(mask.contains(QPoint(12, 0)));

        DivuWindowShape::apply(&window, outline, true);
        QVERIFY(window.mask().isEmpty());
    }
};

QTEST_MAIN(TestDivuWindowShape)
#include "TestDivuWindowShape.moc"

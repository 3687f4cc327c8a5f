/*
 * Checks where the 780 by 500 panel lands on a set of screens. Each row gives the screens, the
 * index of the primary one and the pointer, and the expected top left corner is the centre of the
 * chosen screen's usable area, raised by 8% of that area's height.
 */
#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"

#include <QTest>

using namespace pemzo;

Q_DECLARE_METATYPE(QList<pemzo::PanelScreen>)
Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestPanelPlacement : public QObject {
    Q_OBJECT
private slots:
    void place_data();
    void place();
};

void TestPanelPlacement::place_data()
{
    QTest::addColumn<QList<PanelScreen>>("screens");
    QTest::addColumn<int>("primary");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<std::optional<QPoint>>("expected");

    // A 1920×1080 screen with a 32-high top bar, and a second one to its right.
    const PanelScreen left{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}};
    // This screen has no bar, so its whole and usable areas are the same.
    const PanelScreen right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
    // x: 960 − 390 = 570; y: 32 + 524 − 250 − 0.08·1048 (83.84) = 222.16 → 222.
    QTest::newRow("pointer on the first") << QList{left, right} << 0 << QPoint(100, 100) << std::optional(QPoint(570, 222));
    // x: 1920 + 640 − 390 = 2170; y: 512 − 250 − 81.92 = 180.08 → 180.
    QTest::newRow("pointer on the second") << QList{left, right} << 0 << QPoint(2000, 10) << std::optional(QPoint(2170, 180));
    // The primary is index 1 here, so falling back to the first screen would give (570, 222) and
    // fail.
    QTest::newRow("pointer off every screen goes to the primary")
        << QList{left, right} << 1 << QPoint(-50, -50) << std::optional(QPoint(2170, 180));
    // Both screens contain the pointer. The second would give (1930, 2).
    QTest::newRow("first screen holding the pointer wins")
        << QList{right, PanelScreen{{1920, 0, 800, 600}, {1920, 0, 800, 600}}} << 0 << QPoint(1930, 5)
        << std::optional(QPoint(2170, 180));
    // y: 0 + 625 − 250 − 100 = 275 exactly; x: 0 + 625.5 − 390 = 235.5 → 236 (half away from zero).
    QTest::newRow("halves round away from zero")
        << QList{PanelScreen{{0, 0, 1251, 1250}, {0, 0, 1251, 1250}}} << 0 << QPoint(1, 1)
        << std::optional(QPoint(236, 275));
    // x: −1280 + 640 − 390 = −1030; y: 512 − 250 − 81.92 = 180.08 → 180.
    QTest::newRow("screen left of the origin")
        << QList{PanelScreen{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}}} << 0 << QPoint(-5, 5)
        << std::optional(QPoint(-1030, 180));
    // Index 0 is out of range in an empty list, so the result must be an empty optional.
    QTest::newRow("no screen leaves the position") << QList<PanelScreen>{} << 0 << QPoint(0, 0) << std::optional<QPoint>();
}

void TestPanelPlacement::place()
{
    QFETCH(QList<PanelScreen>, screens);
    QFETCH(int, primary);
    QFETCH(QPoint, pointer);
    QFETCH(std::optional<QPoint>, expected);
    QCOMPARE(PanelPlacement::place(screens, primary, pointer), expected);
}

// Points and rectangles need no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestPanelPlacement)
#include "TestPanelPlacement.moc"

/*
 * Checks where the HUD notice appears, how large it is and when it goes away. Placement is tested
 * as a plain calculation on made-up screens, while the other tests build real widgets. Time comes
 * from a FakeDeliveryClock that moves only when a test advances it, so the fade-out can be checked
 * to a hundredth of a second without waiting. The HUD keeps a pointer to that clock, so the clock
 * is declared first and destroyed last.
 */
#include "PemzoClipboardKit/FakeDeliveryClock.h"
#include "PemzoClipboardKit/Delivery/HUD.h"

#include <QApplication>
#include <QTest>

using namespace pemzo;
using pemzo::test::FakeDeliveryClock;

// Lets the list travel through a test data column and QFETCH.
Q_DECLARE_METATYPE(QList<HUD::Screen>)

class TestHUD : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placement_data()
    {
        QTest::addColumn<QList<HUD::Screen>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("frame"); // null: none

        // The first rectangle is the whole screen, the second its visible part; here the top 30
        // pixels are taken, so the visible height is 770.
        const HUD::Screen left{{0, 0, 1000, 800}, {0, 30, 1000, 770}};
        const HUD::Screen right{{1000, 0, 2000, 1000}, {1000, 0, 2000, 1000}};
        const QSize size(200, 56);
        // Centred: x = 500 - 100; top 12 % of the visible height below its top: 30 + 92.4.
        QTest::newRow("pointer on the first screen")
            << QList<HUD::Screen>{left, right} << 1 << QPoint(10, 10) << QRect(QPoint(400, 122), size);
        // x = 1000 + (2000 - 200) / 2 = 1900 and y = 12 % of 1000 = 120. The primary index names
        // the other screen, so using it instead of the pointer would fail.
        QTest::newRow("pointer on the second screen")
            << QList<HUD::Screen>{left, right} << 0 << QPoint(1500, 500) << QRect(QPoint(1900, 120), size);
        QTest::newRow("pointer outside every screen goes to the primary")
            << QList<HUD::Screen>{left, right} << 1 << QPoint(-50, -50) << QRect(QPoint(1900, 120), size);
        QTest::newRow("no screen") << QList<HUD::Screen>{} << -1 << QPoint(0, 0) << QRect();
    }
    void placement()
    {
        QFETCH(QList<HUD::Screen>, screens);
        QFETCH(int, primary);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, frame);
        const auto got = HUD::placement(QSize(200, 56), screens, primary, pointer);
        // A null rectangle in the row stands for no placement at all, which has to come back as an
        // empty optional.
        if (frame.isNull())
            QVERIFY(!got);
        else
            QCOMPARE(got.value_or(QRect()), frame);
    }

    // A notice of what a window did goes inside that window, below its top,
    // clear of its title bar; a window not shown doesn't take it.
    void aShownWindowTakesTheNotice_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }

    void aShownWindowTakesTheNotice()
    {
        QFETCH(bool, shown);
        // Away from the middle of the screen, where a notice would go otherwise.
        QWidget window;
        window.setGeometry(2000, 900, 780, 620);
        if (shown)
            window.show();
        FakeDeliveryClock clock;
        HUD hud(&clock);
        hud.show(QStringLiteral("Log saved"), QStringLiteral("doc.text"), 1.6, &window);
        const QRect notice = hud.panel()->geometry();
        const QRect content = window.geometry();
        // The hidden window has the same geometry, so only its visibility can make the notice land
        // elsewhere.
        QCOMPARE(content.contains(notice), shown);
        if (shown) {
            // One pixel of slack for the rounding of centres with integer coordinates.
            QVERIFY(std::abs(notice.center().x() - content.center().x()) <= 1);
            QVERIFY(notice.top() > content.top());
        }
    }

    void sizeFollowsTheText()
    {
        const HUDView shortView(QStringLiteral("Copied"), QStringLiteral("doc.on.clipboard"));
        const HUDView longView(QStringLiteral("A much longer line of text that needs room"), QStringLiteral("key.fill"));
        QCOMPARE(shortView.sizeHint().height(), 56);
        QCOMPARE(longView.sizeHint().height(), 56);
        QVERIFY(longView.sizeHint().width() > shortView.sizeHint().width());
    }

    void hideTiming()
    {
        FakeDeliveryClock clock;
        HUD hud(&clock);
        hud.show(QStringLiteral("First"), QStringLiteral("doc.on.clipboard"), 1.6);
        QWidget* panel = hud.panel();
        QVERIFY(panel);
        QVERIFY(hud.isShowing());
        // The window never takes focus or input.
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);

        clock.advanceTo(0.5);
        hud.show(QStringLiteral("Second"), QStringLiteral("key.fill"), 1.6);
        // A second notice reuses the panel of the first. The view is looked up again because it
        // may have been replaced, and the count of one shows that no old text is left beneath the
        // new.
        QCOMPARE(hud.panel(), panel);
        const auto* view = panel->findChild<HUDView*>();
        QVERIFY(view);
        QCOMPARE(view->text(), QStringLiteral("Second"));
        QCOMPARE(panel->findChildren<HUDView*>().size(), 1);

        // The first notice's fade-out (1.6 + 0.25) was cancelled.
        clock.advanceTo(1.9);
        QVERIFY(hud.isShowing());
        // The second notice was shown at 0.5, so it starts to fade at 0.5 + 1.6 = 2.1 and is gone
        // 0.25 s later, at 2.35.
        clock.advanceTo(2.1 + 0.24);
        QVERIFY(hud.isShowing());
        clock.advanceTo(2.1 + 0.25);
        QVERIFY(!hud.isShowing());
        // Nothing left on the clock: the first notice's cancelled timer must not remain queued
        // either.
        QVERIFY(!clock.hasPending());
    }
};

QTEST_MAIN(TestHUD)
#include "TestHUD.moc"

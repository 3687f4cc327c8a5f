// The pill's panel: placed at the top of the screen under the pointer, shown
// and hidden on the scheduler's time with a fade that a new show cuts short,
// taking the mouse only where the pill is.

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Pill/PillView.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

using namespace pemzo;
using Phase = PillModel::Phase;

Q_DECLARE_METATYPE(PillModel::Phase)

namespace {

// Builds a screen whose available area starts barHeight below the top of its frame: a 1920 x 1080
// frame with a bar of 28 leaves 1920 x 1052 from y = 28.
PanelScreen screen(QRect frame, int barHeight = 0)
{
    return {frame, frame.adjusted(0, barHeight, 0, 0)};
}

// A pill over the fake clock whose overlay settings can be read back.
struct Rig {
    // Declared before the pill, which refers to it: members are destroyed in reverse order, so the
    // clock is still there while the pill cleans up.
    test::FakeClock clock;
    // The pill owns this object through the unique_ptr below. The raw pointer is kept for looking
    // inside and is valid as long as the pill is.
    MemoryOverlayWindows* windows = new MemoryOverlayWindows;
    // The one fake clock fills both of the first two parameters, so a single advance() moves
    // everything the pill does by time.
    DictationPill pill{clock, clock, std::unique_ptr<OverlayWindows>(windows)};

    bool panelShown() const { return pill.panel() && pill.panel()->isVisible(); }
    // Gives nullopt while no panel has been built. That differs from an empty region, which means
    // a panel that takes no mouse input.
    std::optional<QRegion> inputRegion() const
    {
        return pill.panel() ? windows->inputRegion(pill.panel()->windowHandle()) : std::nullopt;
    }
};

const Phase listening = Phase::listening(false, false);

} // namespace

class TestDictationPill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placesAtTheTopOfTheScreenUnderThePointer_data()
    {
        QTest::addColumn<QList<PanelScreen>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<std::optional<QPoint>>("origin");
        // Both rows with these screens expect the second one: its middle is 1920 + 640, less half
        // the panel's width of 560 gives x = 2280, and its top of 200 plus the bar of 32 gives y =
        // 232.
        const QList<PanelScreen> two{screen({0, 0, 1920, 1080}, 28), screen({1920, 200, 1280, 1024}, 32)};
        QTest::newRow("pointer on the second screen") << two << 0 << QPoint(2500, 700)
                                                      << std::optional(QPoint(1920 + 640 - 280, 232));
        // The primary is index 1 here, so a fallback that simply took the first screen would fail.
        QTest::newRow("pointer on none: the primary") << two << 1 << QPoint(-50, -50)
                                                      << std::optional(QPoint(1920 + 640 - 280, 232));
        // Without a screen there is no place to give, so the result is nullopt and not some
        // default point.
        QTest::newRow("no screens: unmoved") << QList<PanelScreen>{} << 0 << QPoint(10, 10) << std::optional<QPoint>();
        QTest::newRow("no bar at the top") << QList<PanelScreen>{screen({0, 0, 1920, 1080})} << 0 << QPoint(5, 5)
                                           << std::optional(QPoint(680, 0));
        // The available area starts at y = 1, yet the panel is expected at the frame's own top, y
        // = 0.
        QTest::newRow("a bar of 1 px counts as none")
            << QList<PanelScreen>{screen({0, 0, 1920, 1080}, 1)} << 0 << QPoint(5, 5) << std::optional(QPoint(680, 0));
        // The available area is 40 px shorter but starts at the same top as the frame, so the
        // panel goes to y = 0.
        QTest::newRow("bar at the bottom only")
            << QList<PanelScreen>{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}} << 0 << QPoint(5, 5)
            << std::optional(QPoint(680, 0));
        // 1281 / 2 - 280 = 360.5 and -1281 / 2 - 280 = -920.5: halves go away from zero.
        QTest::newRow("odd width, rounded up") << QList<PanelScreen>{screen({0, 0, 1281, 800}, 24)} << 0 << QPoint(1, 1)
                                               << std::optional(QPoint(361, 24));
        QTest::newRow("odd width left of the origin")
            << QList<PanelScreen>{screen({-1281, 0, 1281, 800}, 24)} << 0 << QPoint(-10, 1)
            << std::optional(QPoint(-921, 24));
    }

    void placesAtTheTopOfTheScreenUnderThePointer()
    {
        QFETCH(QList<PanelScreen>, screens);
        QFETCH(int, primary);
        QFETCH(QPoint, pointer);
        QFETCH(std::optional<QPoint>, origin);
        // Static and given the screens as plain data, so the placing is tested without real
        // monitors.
        QCOMPARE(DictationPill::place(screens, primary, pointer), origin);
    }

    void panelIsBuiltOnFirstShowAndNeverTakesFocus()
    {
        Rig rig;
        // Building waits for the first show, so code that asks for the panel earlier must be ready
        // for null.
        QVERIFY(!rig.pill.panel());
        QVERIFY(!rig.pill.isVisible());
        rig.pill.show(listening);
        QWidget* panel = rig.pill.panel();
        QVERIFY(panel);
        QVERIFY(panel->isWindow());
        QCOMPARE(panel->size(), QSize(560, 150));
        const Qt::WindowFlags flags = panel->windowFlags();
        for (Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::NoDropShadowWindowHint})
            QVERIFY(flags.testFlag(flag));
        // This flag would let every click through, those on the pill too; the clear parts are left
        // out by the input region instead.
        QVERIFY(!flags.testFlag(Qt::WindowTransparentForInput));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(panel->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(rig.panelShown());
        QVERIFY(rig.windows->isMarkedAsOverlay(panel->windowHandle()));
        QVERIFY(!panel->isActiveWindow());
        QCOMPARE(rig.pill.model().phase(), listening);

        rig.pill.hide(0);
        // One second is past the fade, so the panel is really hidden when the next show has to
        // bring back the same widget.
        rig.clock.advance(1);
        rig.pill.show(Phase::transcribing());
        QCOMPARE(rig.pill.panel(), panel);
    }

    void laterShowCancelsTheHide()
    {
        Rig rig;
        // The last argument asks for a hide after 2 seconds. The show at second 1 must cancel it,
        // or the pill would be gone by second 11, where the checks are made.
        rig.pill.show(Phase::done(QStringLiteral("Inserted"), true), std::nullopt, 2.0);
        rig.clock.advance(1);
        rig.pill.show(Phase::transcribing());
        rig.clock.advance(10);
        QVERIFY(rig.pill.isVisible());
        QVERIFY(rig.panelShown());
        QCOMPARE(rig.pill.model().phase(), Phase::transcribing());
    }

    void laterHideReplacesTheEarlierOne()
    {
        Rig rig;
        rig.pill.show(Phase::transcribing(), QStringLiteral("Almost there"));
        rig.pill.hide(1);
        rig.clock.advance(0.5);
        // Asked for at 0.5 s, so it is due at 3.5 s, and the earlier hide due at 1 s must not
        // fire. The checks fall at 1.5 s, 3.4 s and 3.6 s.
        rig.pill.hide(3);
        rig.clock.advance(1);
        QVERIFY(rig.pill.isVisible());
        rig.clock.advance(1.9);
        QVERIFY(rig.pill.isVisible());
        rig.clock.advance(0.2);
        QVERIFY(!rig.pill.isVisible());
        // The detail goes together with the phase, so that it cannot turn up beside a later one.
        QVERIFY(!rig.pill.model().detail());
    }

    void fadeKeepsThePanelAWhile()
    {
        Rig rig;
        rig.pill.show(Phase::failed(QStringLiteral("No speech")), QStringLiteral("Try again"));
        rig.pill.hide(0);
        // Moves no time, but lets work that is already due run.
        rig.clock.advance(0);
        // The phase is gone at once; the panel stays for the fade.
        QVERIFY(!rig.pill.isVisible());
        QCOMPARE(rig.pill.model().phase(), Phase::hidden());
        QVERIFY(!rig.pill.model().detail());
        QVERIFY(rig.panelShown());
        // An empty region rather than none: while the panel fades it is still on the screen, and
        // clicks must already pass through it.
        QCOMPARE(rig.inputRegion(), std::optional(QRegion()));
        // This check and the next one, at 0.39 s and 0.41 s, bracket the end of the fade.
        rig.clock.advance(0.39);
        QVERIFY(rig.panelShown());
        rig.clock.advance(0.02);
        QVERIFY(!rig.panelShown());
    }

    void showDuringTheFadeKeepsThePanelAndPlacesItAgain()
    {
        Rig rig;
        rig.pill.show(listening);
        const QPoint placed = rig.pill.panel()->pos();
        rig.pill.hide(0);
        rig.clock.advance(0);
        // Moved away on purpose; without this a panel left alone could not be told from one that
        // was placed again.
        rig.pill.panel()->move(placed + QPoint(300, 200));
        rig.clock.advance(0.2);
        rig.pill.show(Phase::transcribing());
        QCOMPARE(rig.pill.panel()->pos(), placed);
        // Passes the moment at which the interrupted fade would have hidden the panel.
        rig.clock.advance(1);
        QVERIFY(rig.panelShown());
        QVERIFY(rig.pill.isVisible());
    }

    // The counterpart to the fade: a show while the pill is up changes the phase but does not
    // place the panel again, so it does not jump during a dictation.
    void showingPanelStaysWhereItIs()
    {
        Rig rig;
        rig.pill.show(listening);
        const QPoint moved = rig.pill.panel()->pos() + QPoint(40, 30);
        rig.pill.panel()->move(moved);
        rig.pill.show(Phase::transcribing());
        QCOMPARE(rig.pill.panel()->pos(), moved);
    }

    void actionStaysOnlyWithDoneAndFailed_data()
    {
        QTest::addColumn<Phase>("next");
        QTest::addColumn<bool>("kept");
        QTest::newRow("done") << Phase::done(QStringLiteral("Copied"), false) << true;
        QTest::newRow("failed") << Phase::failed(QStringLiteral("No text")) << true;
        QTest::newRow("listening") << listening << false;
        QTest::newRow("transcribing") << Phase::transcribing() << false;
        QTest::newRow("polishing") << Phase::polishing() << false;
        QTest::newRow("rewriting") << Phase::rewriting(QStringLiteral("Email")) << false;
    }

    void actionStaysOnlyWithDoneAndFailed()
    {
        QFETCH(Phase, next);
        QFETCH(bool, kept);
        Rig rig;
        // Set before the show, since it is the show that keeps or clears it according to the new
        // phase.
        rig.pill.model().action = PillModel::Action{QStringLiteral("Undo"), [] {}};
        rig.pill.show(next);
        QCOMPARE(rig.pill.model().action.has_value(), kept);
        // Hiding leaves it alone; the next show decides.
        rig.pill.hide(0);
        rig.clock.advance(1);
        QCOMPARE(rig.pill.model().action.has_value(), kept);
    }

    void onlyThePillTakesTheMouse()
    {
        Rig rig;
        QVERIFY(!rig.inputRegion() || rig.inputRegion()->isEmpty());
        // The pill at rest at once.
        DivuMotion::setReduceMotion(true);
        rig.pill.show(Phase::done(QStringLiteral("Inserted"), true));
        // The setting is static and outlasts the rig, so it is put back straight after the show,
        // before any check can leave the function early.
        DivuMotion::setReduceMotion(false);
        const std::optional<QRegion> region = rig.inputRegion();
        QVERIFY(region);
        // The layout is in the view's coordinates and is compared directly with the input region,
        // which takes both to start at the panel's top left corner.
        const QRectF pill = rig.pill.view()->layout().pill;
        QVERIFY(region->contains(pill.center().toPoint()));
        // Clear parts of the panel: its corners, and the pill's own rounded corner.
        for (QPoint clear : {QPoint(1, 1), QPoint(558, 148), QPoint(279, 120), pill.topLeft().toPoint()})
            QVERIFY2(!region->contains(clear), qPrintable(QStringLiteral("%1,%2").arg(clear.x()).arg(clear.y())));
        // The panel is 150 px high, so this rules out a region that covers much of it.
        QVERIFY(region->boundingRect().height() < 60);

        rig.pill.hide(0);
        rig.clock.advance(0);
        QCOMPARE(rig.inputRegion(), std::optional(QRegion()));
    }

    void withoutCompositorThePanelIsCutToThePill_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("composited: clear pixels blend") << true;
        QTest::newRow("no compositor: cut to the pill") << false;
    }

    void withoutCompositorThePanelIsCutToThePill()
    {
        QFETCH(bool, composited);
        Rig rig;
        // Set before the show, which is when the panel and its view take it up.
        rig.windows->composited = composited;
        DivuMotion::setReduceMotion(true);
        rig.pill.show(Phase::transcribing());
        DivuMotion::setReduceMotion(false);
        // A copy taken while the pill is up, because hiding empties the input region and the mask
        // is compared with this shape again below.
        const QRegion outline = *rig.inputRegion();
        QVERIFY(!outline.isEmpty());
        // An empty region from mask() means that the widget has no mask, which is what a
        // composited panel needs for its soft edges.
        QCOMPARE(rig.pill.panel()->mask(), composited ? QRegion() : outline);
        QCOMPARE(rig.pill.view()->isComposited(), composited);
        // Leaving, the pill keeps its cut rather than showing the whole panel.
        rig.pill.hide(0);
        rig.clock.advance(0);
        // The panel is in its fade here: it takes no input any more but is still seen, so input
        // region and mask have to be handled apart.
        QVERIFY(rig.panelShown());
        QCOMPARE(rig.pill.panel()->mask(), composited ? QRegion() : outline);
    }

    void wheelOverThePillSwitchesMode()
    {
        Rig rig;
        QList<int> steps;
        rig.pill.model().onScroll = [&](int step) { steps.append(step); };
        rig.pill.show(listening);
        const QPointF at = rig.pill.view()->layout().pill.center();
        // One notch of -120 with no pixel delta, which should give a step of +1. The position is
        // the middle of the pill.
        QWheelEvent event(at, rig.pill.view()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the window system delivers it: passed up from the pill to the panel's host.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(rig.pill.view(), &event);
        QCOMPARE(steps, QList<int>{1});
    }

    void workLeftWhenThePillGoesDoesNothing()
    {
        test::FakeClock clock;
        auto* windows = new MemoryOverlayWindows;
        {
            DictationPill pill(clock, clock, std::unique_ptr<OverlayWindows>(windows));
            pill.show(listening);
            pill.hide(0.5);
            // Starts the first hide, so that the next show has to break into a fade before the
            // last hide is queued.
            clock.advance(0.5);
            pill.show(listening);
            pill.hide(2);
        }
        // Work left in the clock would call into a destroyed pill when advance(5) runs it.
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(5);
    }
};

QTEST_MAIN(TestDictationPill)
#include "TestDictationPill.moc"

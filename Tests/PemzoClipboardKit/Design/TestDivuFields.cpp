/*
 * Exercises a text field, a stepper, a progress bar and an icon tile twice over: through the state
 * they report, and through pixels of the images they draw. A slot ending in _data declares columns
 * and rows, and the slot of the same name runs once per row, fetching the values and building new
 * widgets on the stack. Expected colours are composed from the palette, with translucent ones laid
 * over what lies beneath them before a pixel is compared. The steppers write through a binding to
 * a local variable, so the tests read that variable to see the effect of a click, key or
 * accessible action.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuStepper.h"

#include <QAccessible>
#include <QPropertyAnimation>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace pemzo;
using namespace pemzo::testing;

class TestDivuFields : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Reduced motion is set through a static call and outlives a single widget. Qt Test runs this
    // after each data row, also after a failed one, so the reduced row of progressMotion cannot
    // change later tests.
    void cleanup() { DivuMotion::setReduceMotion(false); }

    // Follows focus from one field to the next, comparing both outlines each time, so that a field
    // keeping its focused colour after losing focus is caught too.
    void fieldOutlineFollowsFocus()
    {
        QWidget window;
        DivuScheme::setFor(&window, DivuScheme::Value::light);
        auto* layout = new QVBoxLayout(&window);
        auto* first = new DivuField(false, &window);
        auto* second = new DivuField(false, &window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        window.activateWindow();
        // A widget has focus only while its window is active. Where the platform does not activate
        // the window, hasFocus() would fail for reasons that have nothing to do with the field, so
        // the test is skipped.
        if (!QTest::qWaitForWindowActive(&window))
            QSKIP("the window system gives this window no focus");
        const auto s = DivuScheme::Value::light;
        const QColor edge = DivuPalette::controlEdge().resolve(s);
        const QColor focused = DivuPalette::withOpacity(DivuPalette::amber().resolve(s), 0.7);

        first->setFocus(Qt::OtherFocusReason);
        QVERIFY(first->hasFocus());
        QCOMPARE(first->outlineColor(), focused);
        QCOMPARE(second->outlineColor(), edge);
        const QColor fill = over(DivuPalette::control().resolve(s), inkOf(false));
        QImage image = picture(first, false, first->size());
        // The 1-point edge on the flat top, the fill just inside it, both at once.
        QCOMPARE_COLOR(pixel(image, first->width() / 2, 0), over(focused, fill));
        // Two pixels down is already inside the 1-point edge, so this colour must show no trace of
        // the outline.
        QCOMPARE_COLOR(pixel(image, first->width() / 2, 2), fill);

        // Tab moves along the default focus chain, which follows the order in which the two fields
        // were created.
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        QCOMPARE(first->outlineColor(), edge);
        QCOMPARE(second->outlineColor(), focused);
        // The earlier image was drawn while the field had focus, so a new one is needed to see the
        // plain edge.
        image = picture(first, false, first->size());
        QCOMPARE_COLOR(pixel(image, first->width() / 2, 0), over(edge, fill));
    }

    void fieldLook_data()
    {
        QTest::addColumn<bool>("monospaced");
        QTest::newRow("plain") << false;
        QTest::newRow("monospaced") << true;
    }

    // Checks size, margins and font for both kinds of field, then the text colour after a dark
    // rendering.
    void fieldLook()
    {
        QFETCH(bool, monospaced);
        DivuField field(monospaced);
        QVERIFY(field.sizeHint().height() >= 28);
        QVERIFY(field.minimumSizeHint().height() >= 28);
        QVERIFY(!field.hasFrame());
        QCOMPARE(field.textMargins(), QMargins(10, 5, 10, 5));
        QVERIFY(qAbs(DivuFont::designSize(field.font()) - 13) < 0.01);
        const QFontMetrics fm(field.font());
        // Judges the font actually resolved, not the flag passed in: a fixed-width font gives the
        // narrow i and the wide W the same advance, while a proportional one does not.
        const bool equalWidths = fm.horizontalAdvance(QLatin1Char('i')) == fm.horizontalAdvance(QLatin1Char('W'));
        QCOMPARE(equalWidths, monospaced);
        DivuScheme::setFor(&field, DivuScheme::Value::dark);
        field.setText(QStringLiteral("x"));
        picture(&field, true, {120, 28});
        QCOMPARE(field.palette().color(QPalette::Text), DivuPalette::text().resolve(DivuScheme::Value::dark));
    }

    void stepperButtons_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("lower");
        QTest::addColumn<qint64>("upper");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<bool>("minus");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<qint64>("afterMinus");
        QTest::addColumn<qint64>("afterPlus");
        // afterX is the value after a click on X (unchanged when X is off).
        QTest::newRow("middle") << qint64(40) << qint64(10) << qint64(150) << qint64(5) << true << true << qint64(35) << qint64(45);
        // With value and lower bound both 10 nothing is left to subtract, so minus is off and a
        // click on it keeps 10.
        QTest::newRow("at the lower bound") << qint64(10) << qint64(10) << qint64(150) << qint64(5) << false << true << qint64(10) << qint64(15);
        // The upper bound is inclusive: 145 + 5 is exactly 150, so plus is still on.
        QTest::newRow("one step short of the top") << qint64(145) << qint64(10) << qint64(150) << qint64(5) << true << true << qint64(140) << qint64(150);
        // A button needs room for a whole step. 8 + 5 = 13 passes 10, so plus is off and 8 stays;
        // 8 - 5 = 3 is within 1...10, so minus is on.
        QTest::newRow("less than a step left") << qint64(8) << qint64(1) << qint64(10) << qint64(5) << true << false << qint64(3) << qint64(8);
        // From outside the range, the button leading back goes to the nearest bound: minus gives
        // 150, not 195.
        QTest::newRow("above the range") << qint64(200) << qint64(10) << qint64(150) << qint64(5) << true << false << qint64(150) << qint64(200);
        // Plus gives 10, the lower bound, because 3 + 5 = 8 would still lie below the range.
        QTest::newRow("below the range") << qint64(3) << qint64(10) << qint64(150) << qint64(5) << false << true << qint64(3) << qint64(10);
        // Adding 5 to this value would overflow qint64, which is undefined for signed integers, so
        // plus has to be found off without forming that sum.
        QTest::newRow("near the largest number") << std::numeric_limits<qint64>::max() - 1 << qint64(0) << std::numeric_limits<qint64>::max() << qint64(5) << true << false << std::numeric_limits<qint64>::max() - 6 << std::numeric_limits<qint64>::max() - 1;
    }

    void stepperButtons()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, lower);
        QFETCH(qint64, upper);
        QFETCH(qint64, step);
        QFETCH(bool, minus);
        QFETCH(bool, plus);
        QFETCH(qint64, afterMinus);
        QFETCH(qint64, afterPlus);
        // Each side gets its own value and stepper, so the minus click cannot affect what the plus
        // click starts from.
        for (int side : {-1, +1}) {
            qint64 v = value;
            // The binding is a getter and a setter that capture v by reference; v is declared
            // first and so outlives the stepper.
            DivuStepper stepper(QStringLiteral("Speed"), QStringLiteral("v"), {[&] { return v; }, [&](qint64 n) { v = n; }}, lower, upper, step);
            // No layout sizes this widget, so it takes its size hint before the button rectangles
            // are used as click targets.
            stepper.resize(stepper.sizeHint());
            QCOMPARE(stepper.height(), 24);
            QCOMPARE(stepper.minusEnabled(), minus);
            QCOMPARE(stepper.plusEnabled(), plus);
            const QPoint at = (side < 0 ? stepper.minusRect() : stepper.plusRect()).center().toPoint();
            QTest::mouseClick(&stepper, Qt::LeftButton, {}, at);
            QCOMPARE(v, side < 0 ? afterMinus : afterPlus);
        }
    }

    // Keys move the value by the same step as the buttons: Up takes 40 to 45, then two Downs take
    // it to 35, which must survive everything after that.
    void stepperDrivenByKeysAndClicks()
    {
        qint64 v = 40;
        DivuStepper stepper(QStringLiteral("Speed"), QStringLiteral("40"), {[&] { return v; }, [&](qint64 n) { v = n; }}, 10, 150, 5);
        stepper.resize(stepper.sizeHint());
        QTest::keyClick(&stepper, Qt::Key_Up);
        QCOMPARE(v, qint64(45));
        QTest::keyClick(&stepper, Qt::Key_Down);
        QTest::keyClick(&stepper, Qt::Key_Down);
        QCOMPARE(v, qint64(35));
        // The text between the buttons is not a button.
        QTest::mouseClick(&stepper, Qt::LeftButton, {}, QPoint(stepper.width() / 2, 12));
        QCOMPARE(v, qint64(35));
        // A disabled stepper changes nothing.
        stepper.setEnabled(false);
        QTest::mouseClick(&stepper, Qt::LeftButton, {}, stepper.plusRect().center().toPoint());
        QTest::keyClick(&stepper, Qt::Key_Up);
        // An accessible action does not arrive as a mouse or key event, which Qt withholds from
        // disabled widgets, so the stepper has to refuse it by itself.
        QAccessible::queryAccessibleInterface(&stepper)->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
        QCOMPARE(v, qint64(35));
    }

    void stepperAccessibility_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("increase");
        QTest::addColumn<qint64>("expected");
        // Range 1...10, step 5.
        QTest::newRow("increase to the bound past a disabled plus") << qint64(8) << true << qint64(10);
        // 3 - 5 = -2 is clamped to 1.
        QTest::newRow("decrease to the bound") << qint64(3) << false << qint64(1);
        QTest::newRow("a whole step") << qint64(4) << true << qint64(9);
    }

    void stepperAccessibility()
    {
        QFETCH(qint64, value);
        QFETCH(bool, increase);
        QFETCH(qint64, expected);
        qint64 v = value;
        DivuStepper stepper(QStringLiteral("Typing speed"), QStringLiteral("8 words"), {[&] { return v; }, [&](qint64 n) { v = n; }}, 1, 10, 5);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&stepper);
        QCOMPARE(a->role(), QAccessible::SpinBox);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Typing speed"));
        // The spoken value is the display text given to the constructor, not the bound number: it
        // reads "8 words" in the rows that start at 3 and 4 as well.
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("8 words"));
        // One element: its buttons are not separate children.
        QCOMPARE(a->childCount(), 0);
        QAccessibleActionInterface* actions = a->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
        actions->doAction(increase ? QAccessibleActionInterface::increaseAction() : QAccessibleActionInterface::decreaseAction());
        QCOMPARE(v, expected);
        // A press has no direction, so it must leave the value as the previous action set it.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(v, expected);
    }

    void progressPercent_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("fraction");
        QTest::newRow("zero") << 0.0 << 0 << 0.0;
        QTest::newRow("half") << 0.5 << 50 << 0.5;
        QTest::newRow("0.994 rounds down") << 0.994 << 99 << 0.994;
        // Only the percentage rounds up to 100; the fraction stays 0.996, so the bar is not
        // treated as full.
        QTest::newRow("0.996 rounds up") << 0.996 << 100 << 0.996;
        // 0.125 is exact in binary, so 12.5 is a true tie and must become 13.
        QTest::newRow("a half rounds away from zero") << 0.125 << 13 << 0.125;
        QTest::newRow("one") << 1.0 << 100 << 1.0;
        QTest::newRow("above one") << 1.3 << 100 << 1.0;
        QTest::newRow("negative") << -0.2 << 0 << 0.0;
        // NaN fails every ordered comparison, so a plain clamp could let it through; it has to
        // count as zero.
        QTest::newRow("not a number") << std::nan("") << 0 << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100 << 1.0;
    }

    void progressPercent()
    {
        QFETCH(double, value);
        QFETCH(int, percent);
        QFETCH(double, fraction);
        QCOMPARE(DivuProgressBar::percent(value), percent);
        QCOMPARE(DivuProgressBar::clampedFraction(value), fraction);
        DivuProgressBar bar(value, 6, QStringLiteral("Voice model download"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&bar);
        QCOMPARE(a->role(), QAccessible::ProgressBar);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Voice model download"));
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("%1 percent").arg(percent));
        QCOMPARE(a->childCount(), 0);
    }

    void progressFill_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("fillEnd");
        // Bar 200 wide, 6 high.
        QTest::newRow("empty shows a dot") << 0.0 << 6;
        QTest::newRow("half") << 0.5 << 100;
        QTest::newRow("past the end") << 1.3 << 200;
        QTest::newRow("negative shows a dot") << -1.0 << 6;
    }

    void progressFill()
    {
        QFETCH(double, value);
        QFETCH(int, fillEnd);
        DivuProgressBar bar(value, 6, QStringLiteral("Download"));
        const QImage image = picture(&bar, false, {200, 6});
        QCOMPARE(bar.height(), 6);
        QCOMPARE(bar.fillWidth(), qreal(fillEnd));
        const auto s = DivuScheme::Value::light;
        const QColor amber = DivuPalette::amber().resolve(s);
        const QColor track = over(DivuPalette::offTrack().resolve(s), inkOf(false));
        // Amber just before the fill's end, track just after it.
        QCOMPARE_COLOR(pixel(image, fillEnd / 2, 3), amber);
        // Four points past the end keeps the sample clear of the fill's rounded tip. A full bar
        // has no track left, and x = 204 would lie outside the image.
        if (fillEnd < 200)
            QCOMPARE_COLOR(pixel(image, fillEnd + 4, 3), track);
    }

    void progressMotion_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("slides over 0.2 s") << false;
        QTest::newRow("jumps with reduced motion") << true;
    }

    void progressMotion()
    {
        QFETCH(bool, reduce);
        // Must be set before setValue, which decides there whether to animate or to jump.
        DivuMotion::setReduceMotion(reduce);
        DivuProgressBar bar(0.1, 5, QStringLiteral("Download"));
        bar.setValue(0.6);
        QPropertyAnimation* a = DivuMotion::running(&bar, "shownFraction");
        if (reduce) {
            QVERIFY(!a);
            QCOMPARE(bar.shownFraction(), 0.6);
            return;
        }
        QVERIFY(a);
        QCOMPARE(a->duration(), 200);
        QCOMPARE(a->easingCurve().type(), QEasingCurve::Linear);
        // Moves the animation's clock by hand instead of waiting. Halfway through 200 ms, a linear
        // run from 0.1 to 0.6 stands at 0.1 + 0.5 * 0.5 = 0.35.
        a->setCurrentTime(100);
        QVERIFY(qAbs(bar.shownFraction() - 0.35) < 1e-6);
        a->setCurrentTime(200);
        QCOMPARE(bar.shownFraction(), 0.6);
    }

    void iconTile_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<bool>("lit");
        QTest::addColumn<qreal>("symbol");
        QTest::addColumn<qreal>("radius");
        // The symbol is 0.44 and the corner radius 0.27 of the tile's size: 30 * 0.44 = 13.2 and
        // 30 * 0.27 = 8.1. The other rows keep the same ratios.
        QTest::newRow("lit 30") << 30.0 << true << 13.2 << 8.1;
        QTest::newRow("plain 34") << 34.0 << false << 14.96 << 9.18;
        QTest::newRow("lit 22") << 22.0 << true << 9.68 << 5.94;
    }

    void iconTile()
    {
        QFETCH(qreal, size);
        QFETCH(bool, lit);
        QFETCH(qreal, symbol);
        QFETCH(qreal, radius);
        DivuIconTile tile(QStringLiteral("waveform"), lit, size);
        QCOMPARE(tile.size(), QSize(int(size), int(size)));
        QVERIFY(qAbs(tile.symbolSize() - symbol) < 1e-9);
        QVERIFY(qAbs(tile.cornerRadius() - radius) < 1e-9);
        for (bool dark : {false, true}) {
            const auto s = schemeOf(dark);
            DivuScheme::setFor(&tile, s);
            const QColor fill = lit ? DivuPalette::withOpacity(DivuPalette::amber().resolve(s), 0.12) : DivuPalette::control().resolve(s);
            // Comparing rgba() brings both colours to 8 bits a channel, so finer differences in
            // how they are stored do not matter.
            QCOMPARE(tile.fillColor().rgba(), fill.rgba());
            QCOMPARE(tile.symbolColor(), (lit ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(s));
            const QImage image = picture(&tile, dark);
            // Fill just inside the edge on the left; the very corner is outside the rounding.
            QCOMPARE_COLOR(pixel(image, 2, int(size / 2)), over(fill, inkOf(dark)));
            QCOMPARE_COLOR(pixel(image, 0, 0), inkOf(dark));
        }
        // The tile is decoration, so it reports itself invisible to assistive technology.
        QVERIFY(QAccessible::queryAccessibleInterface(&tile)->state().invisible);
    }
};

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDivuFields)
#include "TestDivuFields.moc"

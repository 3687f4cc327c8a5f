/*
 * Drives the switch, the chip, the check box, the two option pickers and the info button, and
 * checks how they show and change their state. Apart from the info button, the controls do not own
 * their value: they get a binding made of a reader and a writer, ask for a change through the
 * writer and show what the reader returns. A test can therefore accept, ignore or count a change
 * simply by what its lambdas do, and calls sync() where the value was changed behind a switch or a
 * segmented control. Animated changes depend on a static reduced motion setting, which has to be
 * chosen before the change is made and is put back after each test.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QAccessible>
#include <QMenu>
#include <QPropertyAnimation>
#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// Values run from 1 while segment indexes run from 0, so a control that confused the two would
// fail: index 2 is the value 3.
const QList<DivuOption> ranges{{1, QStringLiteral("Day")}, {2, QStringLiteral("Week")}, {3, QStringLiteral("All time")}};

// A binding that counts writes and keeps the value.
struct Recorder {
    QVariant value;
    int writes = 0;
    // The lambdas hold a pointer to this recorder, so it must stay in place and outlive the
    // control. The tests declare it before the picker, which means it is destroyed after it.
    DivuBinding<QVariant> binding()
    {
        return {[this] { return value; }, [this](const QVariant& v) { value = v; ++writes; }};
    }
};

// Scans the whole picture and stops at the first warm pixel.
bool anyAmberish(const QImage& image)
{
    // The highlight and the selected label are the only warm pixels a segmented control has.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Greys have equal red and blue, so a gap above 25 means a warm tint: (255, 180, 60)
            // has a gap of 195. The margin lets slightly tinted neutrals through.
            if (c.red() - c.blue() > 25)
                return true;
        }
    }
    return false;
}

} // namespace

class TestDivuChoices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, even when a check failed and
    // left the test early, so reduced motion does not leak into the next one.
    void cleanup() { DivuMotion::setReduceMotion(false); }

    // Hover brightens the track by 0.04 when on and by 0.02 when off. A disabled switch ignores
    // hover altogether and fades to 0.4 instead.
    void switchLook_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("opacity");
        QTest::newRow("on") << true << false << true << 0.0 << 1.0;
        QTest::newRow("on hovered") << true << true << true << 0.04 << 1.0;
        QTest::newRow("off") << false << false << true << 0.0 << 1.0;
        QTest::newRow("off hovered") << false << true << true << 0.02 << 1.0;
        QTest::newRow("on disabled hovered") << true << true << false << 0.0 << 0.4;
        QTest::newRow("off disabled") << false << false << false << 0.0 << 0.4;
    }

    void switchLook()
    {
        QFETCH(bool, on);
        QFETCH(bool, hovered);
        QFETCH(bool, enabled);
        QFETCH(double, brightness);
        QFETCH(double, opacity);
        // Both schemes are tried inside one row, with a new switch each time so that hover and
        // enabled state start afresh.
        for (bool dark : {false, true}) {
            const auto s = schemeOf(dark);
            DivuSwitch toggle(QStringLiteral("Sounds"), DivuBinding<bool>::local(on));
            // The knob positions follow from this size: 2 + 14 + 2 fills the height of 18, and the
            // on position starts at 32 - 2 - 14 = 16.
            QCOMPARE(toggle.size(), QSize(32, 18));
            toggle.setEnabled(enabled);
            if (hovered)
                hoverOn(&toggle);
            QCOMPARE(toggle.brightness(), brightness);
            QCOMPARE(toggle.opacity(), opacity);
            // Knob: 14 across, 2 from the track's end on the side of the state.
            QCOMPARE(toggle.knobRect(), on ? QRectF(16, 2, 14, 14) : QRectF(2, 2, 14, 14));

            const QImage image = picture(&toggle, dark);
            // Brightening is applied to the track colour first and the fade to its alpha
            // afterwards, so a disabled switch is faded from its plain colour.
            QColor track = DivuPalette::brightened((on ? DivuPalette::amber() : DivuPalette::offTrack()).resolve(s), brightness);
            track.setAlphaF(float(track.alphaF() * opacity));
            // A point of bare track on the side away from the knob.
            const int x = on ? 6 : 25;
            // The knob covers x from 16 to 30 when on and from 2 to 16 when off, so 6 and 25 are
            // both clear of it.
            QCOMPARE_COLOR(pixel(image, x, 9), over(track, inkOf(dark)));
            // The knob's middle is white; disabled, the switch fades as one
            // picture, so the knob shows the window through it, not the track.
            const QPointF k = toggle.knobRect().center();
            QColor white(Qt::white);
            white.setAlphaF(float(opacity));
            QCOMPARE_COLOR(pixel(image, int(k.x()), int(k.y())), over(white, inkOf(dark)));
        }
    }

    void switchClicks_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("expected");
        QTest::newRow("enabled flips") << true << true;
        QTest::newRow("disabled stays") << false << false;
    }

    void switchClicks()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, expected);
        // With reduced motion the knob is at its end as soon as the click returns, so its position
        // can be compared straight away.
        DivuMotion::setReduceMotion(true);
        bool value = false;
        // This binding writes straight into the local, so an accepted click is visible both in the
        // value and in the knob.
        DivuSwitch toggle(QStringLiteral("Sounds"), {[&] { return value; }, [&](bool v) { value = v; }});
        toggle.setEnabled(enabled);
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(16, 9));
        QCOMPARE(value, expected);
        QCOMPARE(toggle.knob(), expected ? 1.0 : 0.0);
        // Space flips an enabled switch back to false, and a disabled one has stayed at false, so
        // both rows expect the same value here.
        QTest::keyClick(&toggle, Qt::Key_Space);
        QCOMPARE(value, false);
        // The corner outside the capsule does not count (QPoint(0, 0) would mean the centre).
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 0));
        QCOMPARE(value, false);

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&toggle);
        QCOMPARE(a->role(), QAccessible::CheckBox);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Sounds"));
        QVERIFY(a->state().checkable);
        // The value is changed without a sync(), and the accessible state must still report it, so
        // that state has to come from the binding and not from the last painted position.
        value = true;
        QVERIFY(a->state().checked);
    }

    void switchShowsTheCallersValue()
    {
        // The click asks; the value changes only when the owner writes it back.
        DivuMotion::setReduceMotion(true);
        bool stored = false;
        int asked = 0;
        // The writer only counts and leaves the stored value alone, like an owner that turns the
        // request down. The knob must then stay at 0.
        DivuSwitch toggle(QStringLiteral("Share"), {[&] { return stored; }, [&](bool) { ++asked; }});
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(16, 9));
        QCOMPARE(asked, 1);
        QCOMPARE(toggle.knob(), 0.0);
        stored = true;
        // The switch does not watch the value, so the owner calls this to make it read the binding
        // again.
        toggle.sync();
        QCOMPARE(toggle.knob(), 1.0);
    }

    void switchMotion_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("slides") << false;
        QTest::newRow("jumps with reduced motion") << true;
    }

    void switchMotion()
    {
        QFETCH(bool, reduce);
        DivuMotion::setReduceMotion(reduce);
        DivuSwitch toggle(QStringLiteral("Sounds"), DivuBinding<bool>::local(false));
        toggle.click();
        // Looks up the animation running on the named property, and gives null when there is none,
        // which is what reduced motion must lead to.
        QPropertyAnimation* a = DivuMotion::running(&toggle, "knob");
        if (reduce) {
            QVERIFY(!a);
            QCOMPARE(toggle.knob(), 1.0);
        } else {
            QVERIFY(a);
            QCOMPARE(a->state(), QAbstractAnimation::Running);
            QCOMPARE(a->duration(), DivuMotion::quick().milliseconds());
            // Read right after the click, before the event loop has had time to carry the slide to
            // its end.
            QVERIFY(toggle.knob() < 1.0);
            // Jumps to the end of the animation instead of waiting for it, which keeps the test
            // fast and independent of timing.
            a->setCurrentTime(a->duration());
            QCOMPARE(toggle.knob(), 1.0);
        }
    }

    // Hover changes only the fill, and only while the chip is off. An on chip keeps its amber fill
    // at 0.15 and its ring at 0.45 whether or not the pointer is over it.
    void chip_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("ring");
        QTest::addColumn<QColor>("label");
        const auto s = DivuScheme::Value::light;
        const QColor amber = DivuPalette::amber().resolve(s);
        QTest::newRow("on") << true << false << DivuPalette::withOpacity(amber, 0.15) << DivuPalette::withOpacity(amber, 0.45) << DivuPalette::amberInk().resolve(s);
        QTest::newRow("on hovered keeps amber") << true << true << DivuPalette::withOpacity(amber, 0.15) << DivuPalette::withOpacity(amber, 0.45) << DivuPalette::amberInk().resolve(s);
        QTest::newRow("off") << false << false << DivuPalette::control().resolve(s) << DivuPalette::controlEdge().resolve(s) << DivuPalette::muted().resolve(s);
        QTest::newRow("off hovered") << false << true << DivuPalette::raised().resolve(s) << DivuPalette::controlEdge().resolve(s) << DivuPalette::muted().resolve(s);
    }

    void chip()
    {
        QFETCH(bool, on);
        QFETCH(bool, hovered);
        QFETCH(QColor, fill);
        QFETCH(QColor, ring);
        QFETCH(QColor, label);
        bool value = on;
        DivuChip chip(QStringLiteral("Markdown"), {[&] { return value; }, [&](bool v) { value = v; }});
        DivuScheme::setFor(&chip, DivuScheme::Value::light);
        QCOMPARE(chip.sizeHint().height(), 24);
        if (hovered)
            hoverOn(&chip);
        QCOMPARE(chip.fillColor().rgba(), fill.rgba());
        QCOMPARE(chip.ringColor().rgba(), ring.rgba());
        QCOMPARE(chip.labelColor().rgba(), label.rgba());
        const QImage image = picture(&chip, false);
        // The point is on the middle row of a chip 24 high and close to its left end, so it shows
        // fill and neither ring nor label.
        QCOMPARE_COLOR(pixel(image, 5, 12), over(fill, inkOf(false)));

        chip.resize(chip.sizeHint());
        QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
        QCOMPARE(value, !on);
        chip.setEnabled(false);
        QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
        // Still the value from the first click: the disabled chip must not have written again,
        // which would have flipped it back.
        QCOMPARE(value, !on);
        QCOMPARE(QAccessible::queryAccessibleInterface(&chip)->role(), QAccessible::CheckBox);
    }

    void checkBox_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The box shows the bound value; a click anywhere on it, the label too,
    // asks for the other one.
    void checkBox()
    {
        QFETCH(bool, on);
        QList<bool> writes;
        // The reader keeps returning the row's value and the writer only records the request, so
        // nothing the box does can change what it shows.
        DivuCheckBox box(QStringLiteral("Clipboard"), {[&] { return on; }, [&](bool v) { writes << v; }});
        DivuScheme::setFor(&box, DivuScheme::Value::light);
        box.resize(box.sizeHint());
        // The extra 20 makes sure that the label is counted in the width and not just the box and
        // its gap.
        QVERIFY(box.sizeHint().width() > DivuCheckBox::boxSize + DivuCheckBox::labelGap + 20);
        const QColor fill = on ? DivuPalette::amber().resolve(DivuScheme::Value::light)
                               : DivuPalette::control().resolve(DivuScheme::Value::light);
        QCOMPARE(box.boxColor().rgba(), fill.rgba());
        const QImage image = picture(&box, false);
        // Three in from the corner is past the box's edge line but still away from the check mark.
        const QPointF corner = box.boxRect().topLeft() + QPointF(3, 3);
        QCOMPARE_COLOR(pixel(image, int(corner.x()), int(corner.y())), over(fill, inkOf(false)));
        // Inside the box's edge only the check mark differs from the fill.
        int marked = 0;
        // Pulled in by 2 on each side so that the box's own edge is not counted as part of the
        // mark.
        const QRect inside = box.boxRect().adjusted(2, 2, -2, -2).toRect();
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x)
                marked += close(pixel(image, x, y), over(fill, inkOf(false)), 8) ? 0 : 1;
        }
        // An on box needs more than 6 differing pixels and an off box exactly none. The count is
        // printed on failure to show how far off it was.
        QVERIFY2(on ? marked > 6 : marked == 0, qPrintable(QString::number(marked)));
        const QPoint middle = box.boxRect().center().toPoint();

        // Four from the right end is over the label, well away from the box itself.
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 4, box.height() / 2));
        QCOMPARE(writes, QList<bool>{!on});
        // The click asked for the other value, but the reader still returns the old one, so the
        // box must not have flipped by itself.
        QCOMPARE(box.isOn(), on);
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&box);
        QCOMPARE(a11y->role(), QAccessible::CheckBox);
        QCOMPARE(a11y->state().checked, on);
        box.setEnabled(false);
        QTest::mouseClick(&box, Qt::LeftButton, {}, middle);
        // One write in all: the click on the disabled box, right in its middle, added none.
        QCOMPARE(writes.size(), 1);
    }

    // The clicked column is a segment index and the expected one an option value. Clicking the
    // segment that is already selected still writes, and a start value of 9 matches no option but
    // does not get in the way of a click.
    void segmentedClicks_data()
    {
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("writes");
        QTest::newRow("another segment") << QVariant(1) << 2 << QVariant(3) << 1;
        QTest::newRow("the selected one writes again") << QVariant(2) << 1 << QVariant(2) << 1;
        QTest::newRow("from no match") << QVariant(9) << 0 << QVariant(1) << 1;
    }

    void segmentedClicks()
    {
        QFETCH(QVariant, start);
        QFETCH(int, clicked);
        QFETCH(QVariant, expected);
        QFETCH(int, writes);
        Recorder r{start};
        DivuSegmented picker(QStringLiteral("Range"), ranges, r.binding());
        // Rendering lays the picker out, so the segments have their real geometry before one is
        // clicked at its centre.
        picture(&picker, false);
        DivuSegment* segment = picker.segment(clicked);
        QTest::mouseClick(segment, Qt::LeftButton, {}, segment->rect().center());
        QCOMPARE(r.value, expected);
        QCOMPARE(r.writes, writes);
        QCOMPARE(picker.selectedIndex(), clicked);

        picker.setEnabled(false);
        QTest::mouseClick(picker.segment(0), Qt::LeftButton, {}, picker.segment(0)->rect().center());
        // Segment 0 was clicked with the whole picker disabled, and the count must not have moved.
        QCOMPARE(r.writes, writes);
    }

    void segmentedLook_data()
    {
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("inset");
        QTest::addColumn<qreal>("labelSize");
        QTest::newRow("regular") << false << 28 << 11 << 12.0;
        QTest::newRow("small") << true << 24 << 9 << 11.5;
    }

    void segmentedLook()
    {
        QFETCH(bool, small);
        QFETCH(int, height);
        QFETCH(int, inset);
        QFETCH(qreal, labelSize);
        Recorder r{2};
        DivuSegmented picker(QStringLiteral("Range"), ranges, r.binding(), small);
        const QImage image = picture(&picker, false);
        QCOMPARE(picker.height(), height);
        DivuSegment* week = picker.segment(1);
        QVERIFY(week->isSelected());
        QCOMPARE(week->labelFont().weight(), QFont::DemiBold);
        QCOMPARE(picker.segment(0)->labelFont().weight(), QFont::Medium);
        // Turns points into pixels at 96 per inch: 9 points give 9 * 96 / 72 = 12, and 8.625
        // points give 11.5.
        QVERIFY(qAbs(week->labelFont().pointSizeF() * 96 / 72 - labelSize) < 0.01);
        QCOMPARE(week->labelColor(), DivuPalette::amberInk().resolve(DivuScheme::Value::light));
        // Segments fit their labels: "All time" is wider than "Day".
        QVERIFY(picker.segment(2)->width() > picker.segment(0)->width());
        // At least the label's width plus the inset on both sides. It is a lower bound, so a
        // segment may be wider.
        QVERIFY(picker.segment(0)->width() >= QFontMetrics(picker.segment(0)->labelFont()).horizontalAdvance(QStringLiteral("Day")) + 2 * inset);
        // The highlight is exactly the selected segment.
        QVERIFY(picker.highlightShown());
        // Both rectangles are in the picker's coordinates, as geometry() is relative to the
        // parent, so they can be compared directly.
        QCOMPARE(picker.highlight(), QRectF(week->geometry()));
        const QColor control = over(DivuPalette::control().resolve(DivuScheme::Value::light), inkOf(false));
        // Layers are mixed from the bottom up: the control fill over the ink, then the highlight
        // at 0.15 over that result. Mixing the highlight with the ink directly would give another
        // colour.
        const QColor lit = over(DivuPalette::withOpacity(DivuPalette::amber().resolve(DivuScheme::Value::light), 0.15), control);
        // Four in from the segment's left side is within the inset of 9 or 11, so the label cannot
        // be hit.
        QCOMPARE_COLOR(pixel(image, week->geometry().left() + 4, height / 2), lit);
        QCOMPARE_COLOR(pixel(image, picker.segment(0)->geometry().left() + 3, height / 2), control);

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&picker);
        QCOMPARE(a->role(), QAccessible::Grouping);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Range"));
        // The group must expose its three segments as children, so that each can report its own
        // name and selected state.
        QCOMPARE(a->childCount(), 3);
        QAccessibleInterface* child = QAccessible::queryAccessibleInterface(week);
        QVERIFY(child->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(picker.segment(0))->state().selected);
        QCOMPARE(child->text(QAccessible::Name), QStringLiteral("Week"));
    }

    void segmentedWithoutMatchShowsNoAmber()
    {
        // No option has the value 42, so nothing may be selected.
        Recorder r{42};
        DivuSegmented picker(QStringLiteral("Range"), ranges, r.binding());
        for (bool dark : {false, true}) {
            const QImage image = picture(&picker, dark);
            QVERIFY(!picker.highlightShown());
            // Checked on the pixels as well as through highlightShown(), since a label painted as
            // selected would leave amber without any highlight.
            QVERIFY(!anyAmberish(image));
        }
    }

    void segmentedMotion_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("slides") << false;
        QTest::newRow("jumps with reduced motion") << true;
    }

    void segmentedMotion()
    {
        QFETCH(bool, reduce);
        DivuMotion::setReduceMotion(reduce);
        Recorder r{1};
        DivuSegmented picker(QStringLiteral("Range"), ranges, r.binding());
        picture(&picker, false);
        // Taken after the picture has laid the segments out; before that the geometry would not be
        // the final one.
        const QRectF target = picker.segment(2)->geometry();
        // Changed by the owner, not by a click: still animated.
        r.value = 3;
        // The picker learns of the owner's change only here. This call starts the slide, or moves
        // the highlight at once with reduced motion.
        picker.sync();
        QPropertyAnimation* a = DivuMotion::running(&picker, "highlight");
        if (reduce) {
            QVERIFY(!a);
            QCOMPARE(picker.highlight(), target);
        } else {
            QVERIFY(a);
            // The highlight must still be on its way, which shows that the change was not applied
            // in one jump with an animation merely running beside it.
            QVERIFY(picker.highlight() != target);
            a->setCurrentTime(a->duration());
            QCOMPARE(picker.highlight(), target);
        }
    }

    // Without a matching option the text is empty and no option is shown in its place. When two
    // options share a value, the first in the list is shown.
    void menuPickerCurrent_data()
    {
        QTest::addColumn<QList<DivuOption>>("options");
        QTest::addColumn<QVariant>("selection");
        QTest::addColumn<QString>("current");
        QTest::newRow("match") << ranges << QVariant(3) << QStringLiteral("All time");
        QTest::newRow("no match") << ranges << QVariant(7) << QString();
        QTest::newRow("shared value shows the first")
            << QList<DivuOption>{{5, QStringLiteral("Five")}, {5, QStringLiteral("Also five")}} << QVariant(5) << QStringLiteral("Five");
        QTest::newRow("no options") << QList<DivuOption>{} << QVariant(1) << QString();
    }

    void menuPickerCurrent()
    {
        QFETCH(QList<DivuOption>, options);
        QFETCH(QVariant, selection);
        QFETCH(QString, current);
        Recorder r{selection};
        DivuMenuPicker picker(QStringLiteral("Keep"), options, r.binding());
        QCOMPARE(picker.current(), current);
        QCOMPARE(picker.text(), current);
        QCOMPARE(picker.kind(), DivuButton::Kind::secondary);
        QVERIFY(picker.isSmall());
        // The visible text is only the current choice, so the picker's label goes out as the
        // accessible name and the choice as the accessible value.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&picker);
        QCOMPARE(a->role(), QAccessible::ComboBox);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Keep"));
        QCOMPARE(a->text(QAccessible::Value), current);
        // Even with no text the chevron keeps the button from collapsing.
        QVERIFY(picker.sizeHint().width() >= 2 * picker.sidePadding() + 8);
    }

    void menuPickerChoosing_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }

    void menuPickerChoosing()
    {
        QFETCH(bool, enabled);
        Recorder r{1};
        DivuMenuPicker picker(QStringLiteral("Keep"), ranges, r.binding());
        picture(&picker, false);
        picker.setEnabled(enabled);
        QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.rect().center());
        // The click has to return while the menu is open. A menu run with a blocking exec() would
        // hold the test at the click.
        QCOMPARE(picker.menu()->isVisible(), enabled);
        if (!enabled) {
            QCOMPARE(r.writes, 0);
            return;
        }
        const QList<QAction*> actions = picker.menu()->actions();
        QCOMPARE(actions.size(), 3);
        // The check mark follows the bound value 1, which is the first option.
        QVERIFY(actions[0]->isChecked());
        QVERIFY(!actions[1]->isChecked());
        // Triggering the action takes the place of picking the entry by mouse, so the test does
        // not depend on where the menu opened.
        actions[2]->trigger();
        QCOMPARE(r.value, QVariant(3));
        QCOMPARE(r.writes, 1);
        QCOMPARE(picker.current(), QStringLiteral("All time"));
        // Closes the popup so that it does not stay open past the test and take input meant for
        // others.
        picker.menu()->hide();
    }

    // With a subject the name is "About " followed by it; an empty subject falls back to a general
    // name, so a screen reader is not left with half a phrase.
    void infoButtonLabel_data()
    {
        QTest::addColumn<QString>("about");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty about") << QString() << QStringLiteral("More information");
        QTest::newRow("a row's label") << QStringLiteral("Sounds") << QStringLiteral("About Sounds");
    }

    void infoButtonLabel()
    {
        QFETCH(QString, about);
        QFETCH(QString, name);
        DivuInfoButton info(QStringLiteral("Plays a short sound."), about);
        QCOMPARE(info.size(), QSize(16, 16));
        QCOMPARE(info.toolTip(), QStringLiteral("Plays a short sound."));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&info);
        QCOMPARE(a->text(QAccessible::Name), name);
        // The help text itself is available as the description, without opening the popover.
        QCOMPARE(a->text(QAccessible::Description), QStringLiteral("Plays a short sound."));
    }

    void infoButtonPopover()
    {
        // Twenty repeats are far too long for one line, so the text has to wrap.
        const QString longText = QStringLiteral("A long explanation. ").repeated(20);
        DivuInfoButton info(longText, QStringLiteral("Sounds"));
        DivuScheme::setFor(&info, DivuScheme::Value::light);
        // The button is put on screen because the popover's position is compared with its global
        // position later on.
        info.show();
        QCOMPARE(info.symbolColor(), DivuPalette::faint().resolve(DivuScheme::Value::light));
        hoverOn(&info);
        QCOMPARE(info.symbolColor(), DivuPalette::muted().resolve(DivuScheme::Value::light));
        // Hover is taken away again so that the muted colour after the click can only come from
        // the open popover.
        hoverOff(&info);

        QTest::mouseClick(&info, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(info.isShown());
        QVERIFY(info.popover() && info.popover()->isVisible());
        QCOMPARE(info.symbolColor(), DivuPalette::muted().resolve(DivuScheme::Value::light));
        DivuText* text = info.popoverText();
        QVERIFY(text);
        QCOMPARE(text->width(), 270);
        // Wraps onto many lines and grows down to hold them all.
        const QStringList lines = text->linesAt(270);
        QVERIFY(lines.size() > 3);
        // The joined lines must give back the whole text, so none of it was cut off. Both sides
        // are simplified because the source ends in a space and wrapping may drop some.
        QCOMPARE(lines.join(QLatin1Char(' ')).simplified(), longText.simplified());
        // The popover adds 24 to the text's width, 294 in all, and at least as much to its height.
        QCOMPARE(info.popover()->width(), 270 + 24);
        QVERIFY(info.popover()->height() >= text->heightForWidth(270) + 24);
        // Opens below the button.
        QVERIFY(info.popover()->geometry().top() >= info.mapToGlobal(QPoint(0, 16)).y());

        // Closed from outside (a click elsewhere): the state follows.
        info.popover()->close();
        // Closing the popover directly, without going through the button, must still reset the
        // button's state and let go of the popover.
        QVERIFY(!info.isShown());
        QVERIFY(!info.popover());
        // Clicking again has to open it once more, which would fail if the button still believed
        // it was open.
        QTest::mouseClick(&info, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(info.isShown());
        // Disabling the button does not close an open popover, and the click that follows is
        // ignored instead of closing it.
        info.setEnabled(false);
        QTest::mouseClick(&info, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(info.isShown());
        // Closing from code still works while the button is disabled; only the user's clicks are
        // blocked.
        info.setShown(false);
        QVERIFY(!info.popover());
    }
};

// Generates main() for this test alone, so it builds into a program of its own, with the widget
// application its menus and popovers need.
QTEST_MAIN(TestDivuChoices)
#include "TestDivuChoices.moc"

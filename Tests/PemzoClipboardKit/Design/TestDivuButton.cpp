/*
 * Builds the push button and the small controls used alongside it, puts each into a chosen state
 * and compares both what it reports and what it paints. Most tests are data driven: a slot ending
 * in _data declares columns and rows, and the slot of the same name runs once per row and fetches
 * the columns by name and type. Colours are often checked twice, first as the value the widget
 * returns and then as a pixel of a rendered picture. Pixel checks composite the expected colour
 * over the window ink first, because a translucent fill does not reach the picture unmixed. The
 * tests build their own widgets, so one row does not see the state another row left behind.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuShortcutField.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"

#include <QAccessible>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace pemzo;
using namespace pemzo::testing;

namespace {
enum class State { normal, hover, pressed, disabled };

// Brings a widget into the state a row asks for. The pressed case sends no release, so the button
// is still down when the caller reads its colours and renders it.
void put(QWidget* w, State state)
{
    switch (state) {
    case State::normal: break;
    case State::hover: hoverOn(w); break;
    case State::pressed: QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center()); break;
    case State::disabled: w->setEnabled(false); break;
    }
}
} // namespace

// These stay at global scope because the macro specialises a Qt template, which cannot be done
// from inside another namespace. They let the enums travel through addColumn and QFETCH as
// QVariant values.
Q_DECLARE_METATYPE(DivuButton::Kind)
Q_DECLARE_METATYPE(DivuButton::ControlSize)
Q_DECLARE_METATYPE(State)

class TestDivuButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two routes lead to the small metrics: the button's own flag, or a small or mini size on the
    // container. Both give 11.5 text, 10 padding and height 22 instead of 13, 14 and 28.
    void sizeClasses_data()
    {
        QTest::addColumn<DivuButton::Kind>("kind");
        QTest::addColumn<bool>("small");
        QTest::addColumn<DivuButton::ControlSize>("containerSize");
        QTest::addColumn<qreal>("labelSize");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("height");
        using K = DivuButton::Kind;
        using S = DivuButton::ControlSize;
        QTest::newRow("primary regular") << K::primary << false << S::regular << 13.0 << 14 << 28;
        QTest::newRow("secondary regular") << K::secondary << false << S::regular << 13.0 << 14 << 28;
        QTest::newRow("secondary small flag") << K::secondary << true << S::regular << 11.5 << 10 << 22;
        QTest::newRow("secondary in a small container") << K::secondary << false << S::small << 11.5 << 10 << 22;
        QTest::newRow("destructive in a mini container") << K::destructive << false << S::mini << 11.5 << 10 << 22;
    }

    void sizeClasses()
    {
        QFETCH(DivuButton::Kind, kind);
        QFETCH(bool, small);
        QFETCH(DivuButton::ControlSize, containerSize);
        QFETCH(qreal, labelSize);
        QFETCH(int, padding);
        QFETCH(int, height);
        QWidget container;
        // The size is set on the parent and not on the button, so the rows with small false and a
        // small container pass only if the button takes its size from what surrounds it.
        DivuButton::setControlSizeFor(&container, containerSize);
        // The container owns the button and deletes it at the end of the row.
        auto* button = new DivuButton(QStringLiteral("Save"), kind, small, &container);
        QCOMPARE(button->labelSize(), labelSize);
        // Compared within a hundredth, so rounding in the stored font size does not fail the row.
        QVERIFY(qAbs(DivuFont::designSize(button->labelFont()) - labelSize) < 0.01);
        QCOMPARE(button->labelFont().weight(), kind == DivuButton::Kind::primary ? QFont::DemiBold : QFont::Medium);
        QCOMPARE(button->sidePadding(), padding);
        const QFontMetrics fm(button->labelFont());
        // Width is the label's advance plus the padding on both sides: a label 30 wide with
        // padding 10 asks for 50. Height grows past the nominal value if the font's line is
        // taller.
        QCOMPARE(button->sizeHint(), QSize(fm.horizontalAdvance(QStringLiteral("Save")) + 2 * padding, std::max(height, fm.height())));
        // Stricter than the line before: the font's line must also fit in the nominal height, so a
        // face taller than 22 or 28 fails here.
        QCOMPARE(button->sizeHint().height(), height);
    }

    // A symbol goes before the label, in the label's colour, and widens the button by its room.
    void symbolBeforeTheLabel()
    {
        DivuButton plain(QStringLiteral("Add App\u2026"), DivuButton::Kind::secondary, true);
        DivuButton marked(QStringLiteral("Add App\u2026"), DivuButton::Kind::secondary, true);
        marked.setSymbol(QStringLiteral("plus"));
        // The symbol's size is rounded up to whole pixels before the gap is added. Both buttons
        // have the same label and padding, so their width difference must be exactly this.
        const int room = int(std::ceil(marked.symbolSize())) + DivuButton::symbolGap;
        QCOMPARE(marked.sizeHint().width() - plain.sizeHint().width(), room);
        const QSize size = marked.sizeHint();
        const QColor face = over(marked.fillColor(), inkOf(false));
        // Counts the pixels that differ from the bare face in the strip where the symbol belongs:
        // from the side padding to the symbol's width, without the gap, and three rows either side
        // of the middle. Both buttons are rendered at the marked one's size, so the strip lies in
        // the same place for each.
        auto inkIn = [&](DivuButton& button) {
            const QImage image = picture(&button, false, size);
            int count = 0;
            for (int x = button.sidePadding(); x < button.sidePadding() + room - DivuButton::symbolGap; ++x) {
                for (int y = size.height() / 2 - 3; y <= size.height() / 2 + 3; ++y)
                    count += close(pixel(image, x, y), face, 30) ? 0 : 1;
            }
            return count;
        };
        QVERIFY(inkIn(marked) > 4);
        // The bare face has nothing there.
        plain.setText(QString());
        // The label was cleared first because this button is drawn wider than it asks for, and its
        // text could otherwise reach into the strip.
        QCOMPARE(inkIn(plain), 0);
    }

    // Eleven combinations are listed for each scheme, 22 rows in all. The scheme is added to the
    // row name so that the light and dark rows can be told apart in the output.
    void fills_data()
    {
        QTest::addColumn<DivuButton::Kind>("kind");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("label");
        using K = DivuButton::Kind;
        for (bool dark : {false, true}) {
            const auto s = schemeOf(dark);
            const QString scheme = dark ? QStringLiteral(" dark") : QStringLiteral(" light");
            const QColor amber = DivuPalette::amber().resolve(s);
            // The primary label is the same near-black in light and dark, unlike the other labels,
            // which are resolved for the scheme.
            const QColor ink88 = QColor::fromRgbF(0, 0, 0, 0.88f);
            auto row = [&](const char* name, K kind, State state, QColor fill, QColor label) {
                // The joined string lives until the end of this statement, which is long enough
                // because newRow copies the name.
                QTest::newRow(qPrintable(QLatin1String(name) + scheme)) << kind << state << dark << fill << label;
            };
            row("primary normal", K::primary, State::normal, amber, ink88);
            row("primary hover", K::primary, State::hover, DivuPalette::withOpacity(amber, 0.92), ink88);
            row("primary pressed", K::primary, State::pressed, DivuPalette::withOpacity(amber, 0.82), ink88);
            row("primary disabled", K::primary, State::disabled, DivuPalette::raised().resolve(s), DivuPalette::faint().resolve(s));
            row("secondary normal", K::secondary, State::normal, DivuPalette::control().resolve(s), DivuPalette::text().resolve(s));
            row("secondary hover", K::secondary, State::hover, DivuPalette::raised().resolve(s), DivuPalette::text().resolve(s));
            row("secondary pressed", K::secondary, State::pressed, DivuPalette::selection().resolve(s), DivuPalette::text().resolve(s));
            row("secondary disabled", K::secondary, State::disabled, DivuPalette::control().resolve(s), DivuPalette::faint().resolve(s));
            row("destructive normal", K::destructive, State::normal, DivuPalette::control().resolve(s), DivuPalette::hot().resolve(s));
            row("destructive hover", K::destructive, State::hover, DivuPalette::raised().resolve(s), DivuPalette::hot().resolve(s));
            row("destructive disabled", K::destructive, State::disabled, DivuPalette::control().resolve(s), DivuPalette::faint().resolve(s));
        }
    }

    void fills()
    {
        QFETCH(DivuButton::Kind, kind);
        QFETCH(State, state);
        QFETCH(bool, dark);
        QFETCH(QColor, fill);
        QFETCH(QColor, label);
        DivuButton button(QStringLiteral("Go"), kind);
        DivuScheme::setFor(&button, schemeOf(dark));
        // A wide button, so its centre left of the label is plain fill.
        button.setFixedSize(120, 28);
        picture(&button, dark); // first layout, so presses land inside
        put(&button, state);
        // Compared as packed 8-bit values, since QColor's own equality also looks at the colour
        // spec and at 16-bit channels, which can differ for the same visible colour.
        QCOMPARE(button.fillColor().rgba(), fill.rgba());
        QCOMPARE(button.labelColor().rgba(), label.rgba());
        const bool primary = kind == DivuButton::Kind::primary;
        // A primary button must have a fully transparent outline, and the other kinds must have
        // one that shows at least a little.
        QCOMPARE(button.outlineColor().alpha() == 0, primary);
        // The shadow belongs to enabled buttons with an outline; primary buttons and disabled ones
        // have none.
        QCOMPARE(button.shadowOpacity(), !primary && state != State::disabled ? 0.05 : 0.0);
        QCOMPARE(button.opacity(), state == State::pressed ? 0.85 : 1.0);

        const QImage image = picture(&button, dark, button.size());
        QColor shown = fill;
        // The press fades the whole button on top of the fill's own alpha. An alpha of 0.82 with
        // an opacity of 0.85 leaves about 0.70 of the fill over the ink.
        shown.setAlphaF(float(fill.alphaF() * button.opacity()));
        QCOMPARE_COLOR(pixel(image, 8, 14), over(shown, inkOf(dark)));
        // Primary buttons have no outline to look for, and a pressed one is faded as a whole, so
        // the plain edge over fill sum below would not match.
        if (!primary && state != State::pressed) {
            // The outline on the capsule's flat top edge.
            const QColor edge = DivuPalette::controlEdge().resolve(schemeOf(dark));
            QCOMPARE_COLOR(pixel(image, 60, 0), over(edge, over(fill, inkOf(dark))));
        }
    }

    // The kind follows from the tint being the palette's hot colour, not from it looking red: the
    // last two rows are reds that must still give a secondary button.
    void quietTint_data()
    {
        QTest::addColumn<DivuColor>("tint");
        QTest::addColumn<bool>("destructive");
        QTest::newRow("hot") << DivuPalette::hot() << true;
        QTest::newRow("teal") << DivuPalette::teal() << false;
        QTest::newRow("a red that is not hot") << DivuPalette::dynamic(QColor("#D92638"), QColor("#FF0000")) << false;
        QTest::newRow("plain red") << DivuPalette::dynamic(Qt::red, Qt::red) << false;
    }

    void quietTint()
    {
        QFETCH(DivuColor, tint);
        QFETCH(bool, destructive);
        // The button is made without a parent, so the test holds it in a unique_ptr to have it
        // deleted.
        std::unique_ptr<DivuButton> button(DivuButton::quiet(QStringLiteral("Remove"), tint));
        QVERIFY(button->isSmall());
        QCOMPARE(button->kind(), destructive ? DivuButton::Kind::destructive : DivuButton::Kind::secondary);
        DivuScheme::setFor(button.get(), DivuScheme::Value::light);
        // The tint only picks the kind and is not used as the label colour itself: a teal tint
        // gives the ordinary text colour.
        QCOMPARE(button->labelColor(), (destructive ? DivuPalette::hot() : DivuPalette::text()).resolve(DivuScheme::Value::light));
    }

    void clicks_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("calls");
        // Three calls come from one mouse click, one Space and one Return.
        QTest::newRow("enabled") << true << 3;
        QTest::newRow("disabled") << false << 0;
    }

    void clicks()
    {
        QFETCH(bool, enabled);
        QFETCH(int, calls);
        DivuButton button(QStringLiteral("Go"), DivuButton::Kind::primary);
        button.resize(button.sizeHint());
        button.setEnabled(enabled);
        int count = 0;
        button.onClick = [&] { ++count; };
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        QTest::keyClick(&button, Qt::Key_Space);
        QTest::keyClick(&button, Qt::Key_Return);
        QCOMPARE(count, calls);
        // A press that is dragged off and released outside does nothing.
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        // The release point is outside the button on both axes, so the press has to be dropped and
        // the total stays as it was.
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-20, -20));
        QCOMPARE(count, calls);

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&button);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Go"));
    }

    void pillRing_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::newRow("zero width draws nothing") << 0.0;
        QTest::newRow("one point") << 1.0;
        QTest::newRow("three points") << 3.0;
    }

    void pillRing()
    {
        QFETCH(qreal, width);
        const QRectF r(0, 0, 80, 20);
        const QPainterPath ring = DivuShapes::pillRing(r, width);
        // A QPainterPath starts out with the odd-even rule, so an empty path for zero width passes
        // here as well.
        QCOMPARE(ring.fillRule(), Qt::OddEvenFill);
        QImage image(80, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read. Antialiasing stays off,
            // so a pixel is either fully covered or untouched and the alpha can be compared with
            // exactly 255 or 0.
            QPainter p(&image);
            p.fillPath(ring, Qt::black);
        }
        // The middle of the capsule stays empty; the flat top edge is covered when width > 0.
        QCOMPARE(image.pixelColor(40, 10).alpha(), 0);
        if (width == 0)
            QCOMPARE(image.pixelColor(40, 0).alpha(), 0);
        else {
            QCOMPARE(image.pixelColor(40, 0).alpha(), 255);
            // Looks one row past the ring to leave a little slack: width 3 covers rows 0 to 2 and
            // row 4 is tested.
            QCOMPARE(image.pixelColor(40, int(width) + 1).alpha(), 0);
        }
    }

    void keyCap_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("one letter keeps the minimum") << QStringLiteral("V");
        QTest::newRow("a word grows") << QStringLiteral("Control");
    }

    void keyCap()
    {
        QFETCH(QString, label);
        DivuKeyCap cap(label);
        const QFontMetrics fm(cap.labelFont());
        // The label gets 10 of room in all, with 18 as the floor: a letter 7 wide would need 17
        // and gets 18, while a word 40 wide gets 50.
        QCOMPARE(cap.sizeHint().width(), std::max(18, fm.horizontalAdvance(label) + 10));
        QVERIFY(cap.sizeHint().height() >= 17);
        QVERIFY(qAbs(DivuFont::designSize(cap.labelFont()) - 10.5) < 0.01);
        const QImage image = picture(&cap, false);
        // Edge in hairline over the surface fill; a corner pixel outside stays ink.
        const QColor surface = over(DivuPalette::surface().resolve(DivuScheme::Value::light), inkOf(false));
        QCOMPARE_COLOR(pixel(image, cap.width() / 2, 0), over(DivuPalette::hairline().resolve(DivuScheme::Value::light), surface));
        QCOMPARE_COLOR(pixel(image, 0, 0), inkOf(false));
    }

    // A destructive button looks like any other at rest; the hot colour and the disc appear only
    // under the pointer.
    void rowIconButton_data()
    {
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<DivuColor>("symbol");
        QTest::addColumn<bool>("disc");
        QTest::newRow("resting") << false << false << DivuPalette::faint() << false;
        QTest::newRow("hovered") << false << true << DivuPalette::text() << true;
        QTest::newRow("destructive resting") << true << false << DivuPalette::faint() << false;
        QTest::newRow("destructive hovered") << true << true << DivuPalette::hot() << true;
    }

    void rowIconButton()
    {
        QFETCH(bool, destructive);
        QFETCH(bool, hovered);
        QFETCH(DivuColor, symbol);
        QFETCH(bool, disc);
        int calls = 0;
        DivuRowIconButton button(QStringLiteral("trash"), QStringLiteral("Delete clip"), destructive, [&] { ++calls; });
        DivuScheme::setFor(&button, DivuScheme::Value::light);
        QCOMPARE(button.size(), QSize(24, 24));
        QCOMPARE(button.toolTip(), QStringLiteral("Delete clip"));
        QCOMPARE(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name), QStringLiteral("Delete clip"));
        if (hovered)
            hoverOn(&button);
        QCOMPARE(button.symbolColor(), symbol.resolve(DivuScheme::Value::light));
        QCOMPARE(button.discColor().alpha() > 0, disc);
        const QImage image = picture(&button, false);
        const QColor expectedCorner = disc ? over(DivuPalette::raised().resolve(DivuScheme::Value::light), inkOf(false)) : inkOf(false);
        // The point is on the vertical centre line, 2 below the top, so it is within the disc but
        // above the symbol.
        QCOMPARE_COLOR(pixel(image, 12, 2), expectedCorner);
        // Clicks count inside the circle only.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
        // The point (1, 1) is inside the 24 by 24 widget but about 15.6 from its centre, beyond
        // the radius of 12.
        QCOMPARE(calls, 0);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(calls, 1);
    }

    void shortcutField_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<qreal>("width");
        QTest::newRow("showing") << false << 1.0;
        QTest::newRow("recording") << true << 1.5;
    }

    void shortcutField()
    {
        QFETCH(bool, recording);
        QFETCH(qreal, width);
        DivuShortcutField field(QStringLiteral("Ctrl V"));
        field.setRecording(recording);
        QVERIFY(field.sizeHint().width() >= 110);
        QVERIFY(field.sizeHint().height() >= 26);
        QCOMPARE(field.outlineWidth(), width);
        const QImage image = picture(&field, true, {110, 26});
        const auto s = DivuScheme::Value::dark;
        const QColor fill = over(DivuPalette::surface().resolve(s), inkOf(true));
        const QColor edge = (recording ? DivuPalette::amber() : DivuPalette::hairline()).resolve(s);
        // The outline stays inside the frame: the top row is edge, the middle is fill.
        QCOMPARE_COLOR(pixel(image, 55, 0), over(edge, fill));
        // Row 3 lies below even the 1.5 wide recording outline, so it must be plain fill in both
        // rows.
        QCOMPARE_COLOR(pixel(image, 55, 3), fill);
        QCOMPARE_COLOR(pixel(image, 4, 13), fill);
    }

    void emptyStateWrapsItsMessage()
    {
        const QString message = QStringLiteral("Hold the dictation key and speak; what you say shows up here and stays on this computer until you remove it.");
        auto* action = DivuButton::primary(QStringLiteral("Start"));
        DivuEmptyState empty(QStringLiteral("waveform"), QStringLiteral("No dictations yet"), message, action);
        empty.setFixedWidth(240);
        // The height depends on how the message wraps, so it is asked for at the fixed width
        // before rendering.
        const QSize size(240, empty.heightForWidth(240));
        picture(&empty, false, size);
        DivuText* text = empty.messageText();
        const QStringList lines = text->linesAt(text->width());
        QVERIFY(lines.size() > 2);
        // Joining the wrapped lines must give back the message, which shows that no words were cut
        // off or replaced by an ellipsis. Both sides are simplified because wrapping may leave
        // spaces at the line ends.
        QCOMPARE(lines.join(QLatin1Char(' ')).simplified(), message.simplified());
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        // Under the texts, 4 more than the stack's spacing, and 16 of room below.
        QCOMPARE(action->y(), text->geometry().bottom() + 1 + 8 + 4);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so
        // both checks correct by 1. The action starts 8 + 4 = 12 below the text.
        QCOMPARE(empty.height() - action->geometry().bottom() - 1, 16);
    }

    void statusDot()
    {
        // A dot 7 across reaches 3.5 from its centre, so the pixel 5 to the right is outside it.
        // That pixel only has to differ from the ink; the glow's strength is not fixed here.
        DivuStatusDot dot(DivuPalette::good(), 7);
        const QImage image = picture(&dot, true);
        const QPoint c = dot.rect().center();
        QCOMPARE_COLOR(pixel(image, c.x(), c.y()), DivuPalette::good().resolve(DivuScheme::Value::dark));
        // The glow tints the ink just outside the dot.
        QVERIFY(pixel(image, c.x() + 5, c.y()) != inkOf(true));
    }
};

// Supplies main() with an application object, which widgets need. The moc file is included
// afterwards because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDivuButton)
#include "TestDivuButton.moc"

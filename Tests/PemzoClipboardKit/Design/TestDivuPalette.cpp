/*
 * Checks the palette, the scheme that picks its light or dark values, the painted backgrounds and
 * hairlines, and the motion curves. Colour tests resolve a colour for a scheme or a widget, while
 * the painting tests render a widget and compare pixels with a colour blended by hand. The app's
 * scheme and the reduced-motion flag are shared by the whole process, so tests that change them
 * rely on cleanup() to restore light and full motion. Scheme and solidity set on a widget stay
 * with that test's own widgets.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

using ColorFn = const DivuColor& (*)();

// An animatable value for the motion tests.
class Knob : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal x READ x WRITE setX)
public:
    qreal x() const { return m_x; }
    void setX(qreal x) { m_x = x; }

private:
    // Starting at 0 gives the animation to 1 some way to go, so a value below 1 shows that it has
    // not jumped to the end.
    qreal m_x = 0;
};

// Takes channels as 0 to 255 but alpha as 0 to 1, the way the palette's translucent colours are
// written. An alpha of 0.045 comes out as 11 in the 8-bit rgba() that the test compares.
QColor rgba(int r, int g, int b, double a) { return QColor::fromRgbF(r / 255.f, g / 255.f, b / 255.f, float(a)); }

} // namespace

// The table carries the palette function itself, not its result, so the test can call it several
// times and compare addresses. The ColorFn(...) casts give the values exactly the column's type,
// which operator<< checks.
Q_DECLARE_METATYPE(ColorFn)

class TestDivuPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every row. coloursResolvePerScheme() leaves the shared scheme dark, and its next
    // row starts by expecting light from a widget with no scheme of its own.
    void cleanup()
    {
        DivuMotion::setReduceMotion(false);
        DivuScheme::shared().setCurrent(DivuScheme::Value::light);
    }

    void coloursResolvePerScheme_data()
    {
        QTest::addColumn<ColorFn>("colour");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        QTest::newRow("amber") << ColorFn(&DivuPalette::amber) << QColor("#FF8A3D") << QColor("#FF8A3D");
        QTest::newRow("amberInk") << ColorFn(&DivuPalette::amberInk) << QColor("#C25410") << QColor("#FF9A55");
        QTest::newRow("teal") << ColorFn(&DivuPalette::teal) << QColor("#0B8A84") << QColor("#3FD0C9");
        QTest::newRow("hot") << ColorFn(&DivuPalette::hot) << QColor("#D92638") << QColor("#FF4D5E");
        QTest::newRow("good") << ColorFn(&DivuPalette::good) << QColor("#1F9D55") << QColor("#47C978");
        QTest::newRow("ink") << ColorFn(&DivuPalette::ink) << QColor("#F6F6F7") << QColor("#0A0B0D");
        QTest::newRow("surface") << ColorFn(&DivuPalette::surface) << rgba(255, 255, 255, 0.75) << rgba(255, 255, 255, 0.045);
        QTest::newRow("raised") << ColorFn(&DivuPalette::raised) << rgba(0, 0, 0, 0.045) << rgba(255, 255, 255, 0.055);
        QTest::newRow("selection") << ColorFn(&DivuPalette::selection) << rgba(0, 0, 0, 0.075) << rgba(255, 255, 255, 0.095);
        QTest::newRow("hairline") << ColorFn(&DivuPalette::hairline) << rgba(0, 0, 0, 0.09) << rgba(255, 255, 255, 0.09);
        QTest::newRow("control") << ColorFn(&DivuPalette::control) << rgba(255, 255, 255, 1) << rgba(255, 255, 255, 0.07);
        QTest::newRow("controlEdge") << ColorFn(&DivuPalette::controlEdge) << rgba(0, 0, 0, 0.13) << rgba(255, 255, 255, 0.13);
        QTest::newRow("text") << ColorFn(&DivuPalette::text) << QColor("#16171A") << QColor("#EDEEF0");
        QTest::newRow("muted") << ColorFn(&DivuPalette::muted) << QColor("#5C5F66") << QColor("#9A9DA3");
        QTest::newRow("faint") << ColorFn(&DivuPalette::faint) << QColor("#8C8F96") << QColor("#686C73");
        QTest::newRow("offTrack") << ColorFn(&DivuPalette::offTrack) << rgba(0, 0, 0, 0.09) << rgba(255, 255, 255, 0.12);
    }

    void coloursResolvePerScheme()
    {
        QFETCH(ColorFn, colour);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        // Compared as 8-bit rgba() values, because QColor's own operator== looks at 16-bit
        // components and can tell apart two colours that paint the same.
        QCOMPARE(colour().resolve(DivuScheme::Value::light).rgba(), light.rgba());
        QCOMPARE(colour().resolve(DivuScheme::Value::dark).rgba(), dark.rgba());
        // Made once: the same object on every read.
        QCOMPARE(&colour(), &colour());

        // A widget follows the app's scheme unless an ancestor carries its own.
        QWidget outer;
        QWidget* inner = new QWidget(&outer);
        QCOMPARE(colour().resolve(inner).rgba(), light.rgba());
        DivuScheme::shared().setCurrent(DivuScheme::Value::dark);
        QCOMPARE(colour().resolve(inner).rgba(), dark.rgba());
        // The app is dark at this point and the scheme is set on the parent, not on inner, so a
        // light result proves that the nearest ancestor wins over the app.
        DivuScheme::setFor(&outer, DivuScheme::Value::light);
        QCOMPARE(colour().resolve(inner).rgba(), light.rgba());
    }

    void onlyAmberIsFixed()
    {
        const QList<ColorFn> dynamicColours{&DivuPalette::amberInk, &DivuPalette::teal, &DivuPalette::hot,
                                            &DivuPalette::good, &DivuPalette::ink, &DivuPalette::surface,
                                            &DivuPalette::raised, &DivuPalette::selection, &DivuPalette::hairline,
                                            &DivuPalette::control, &DivuPalette::controlEdge, &DivuPalette::text,
                                            &DivuPalette::muted, &DivuPalette::faint};
        // Fixed means one value for both schemes: the table above gives amber #FF8A3D twice, while
        // the colours in the list have a separate dark value.
        QVERIFY(DivuPalette::amber().isFixed());
        for (ColorFn c : dynamicColours)
            QVERIFY(!c().isFixed());
    }

    void schemeChangeIsAnnounced()
    {
        int changes = 0;
        auto connection = connect(&DivuScheme::shared(), &DivuScheme::changed, this, [&] { ++changes; });
        DivuScheme::shared().setCurrent(DivuScheme::Value::dark);
        // Setting the scheme it already has must stay silent. From light, the three calls go dark,
        // dark, light, which makes two changes. The count relies on the light start that cleanup()
        // leaves behind.
        DivuScheme::shared().setCurrent(DivuScheme::Value::dark);
        DivuScheme::shared().setCurrent(DivuScheme::Value::light);
        // The lambda holds a reference to the local counter, while its context object outlives
        // this function. Left connected, a scheme change in a later test would write to a dead
        // variable.
        disconnect(connection);
        QCOMPARE(changes, 2);
    }

    void brightened_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QColor>("expected");
        // 0.04 of 255 is 10.2: channels go up by about 10.
        QTest::newRow("amber by 0.04") << QColor("#FF8A3D") << 0.04 << QColor::fromRgbF(1, 0x8A / 255.f + 0.04f, 0x3D / 255.f + 0.04f);
        QTest::newRow("black by 0.02") << QColor(0, 0, 0) << 0.02 << QColor::fromRgbF(0.02f, 0.02f, 0.02f);
        QTest::newRow("white stays white") << QColor(255, 255, 255) << 0.04 << QColor(255, 255, 255);
        // 250 / 255 + 0.04 is about 1.02, so red stops at 1 while the other two channels still
        // rise by the full amount.
        QTest::newRow("near the top clamps") << QColor(250, 100, 0) << 0.04 << QColor::fromRgbF(1, 100 / 255.f + 0.04f, 0.04f);
        // Brightening adds to red, green and blue; a translucent colour must not become more
        // opaque.
        QTest::newRow("alpha is kept") << rgba(0, 0, 0, 0.09) << 0.02 << QColor::fromRgbF(0.02f, 0.02f, 0.02f, 0.09f);
        QTest::newRow("by 0 unchanged") << QColor("#5C5F66") << 0.0 << QColor("#5C5F66");
    }

    void brightened()
    {
        QFETCH(QColor, colour);
        QFETCH(double, amount);
        QFETCH(QColor, expected);
        const QColor out = DivuPalette::brightened(colour, amount);
        QCOMPARE_COLOR(out, expected);
        // Alpha gets its own check, with a tolerance of 0.01 or about 2.5 steps of 255.
        QVERIFY(qAbs(out.alphaF() - expected.alphaF()) < 0.01);
    }

    void backgrounds_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("solid");
        QTest::addColumn<double>("veil");
        // In the solid rows the veil column is a filler: the expected colour is then the plain ink
        // and the veil is not read.
        QTest::newRow("solid light") << false << true << 1.0;
        QTest::newRow("solid dark") << true << true << 1.0;
        QTest::newRow("material light") << false << false << 0.55;
        QTest::newRow("material dark") << true << false << 0.8;
    }

    void backgrounds()
    {
        QFETCH(bool, dark);
        QFETCH(bool, solid);
        QFETCH(double, veil);
        const DivuScheme::Value scheme = schemeOf(dark);
        for (auto material : {DivuBackground::Material::windowBackground, DivuBackground::Material::popover}) {
            DivuBackground background(material);
            background.resize(40, 30);
            DivuScheme::setFor(&background, scheme);
            DivuScheme::setSolid(&background, solid);
            const QImage image = background.grab().toImage();
            const QColor ink = DivuPalette::ink().resolve(scheme);
            // A material background is ink at the veil's opacity laid over the material's colour.
            // In light that keeps 0.55 of the ink and lets 0.45 of the material through; in dark
            // it is 0.8 and 0.2. Solid mode drops the material altogether.
            const QColor expected = solid ? ink : over(DivuPalette::withOpacity(ink, veil), DivuBackground::materialColor(material, scheme));
            // Holds in the solid rows too, since the opacity depends on the scheme alone.
            QCOMPARE(DivuBackground::veilOpacity(scheme), dark ? 0.8 : 0.55);
            // Two opposite corners and a point in the middle, (39, 29) being the last pixel of a
            // 40 by 30 image, show that the fill reaches the edges.
            for (QPoint p : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)})
                QCOMPARE_COLOR(pixel(image, p.x(), p.y()), expected);
            // composed() works out the same colour without painting, so it has to agree with the
            // pixels above.
            QCOMPARE_COLOR(DivuBackground::composed(material, scheme, solid), expected);
        }
    }

    void hairlines_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::newRow("vertical") << true;
        QTest::newRow("horizontal") << false;
    }

    void hairlines()
    {
        QFETCH(bool, vertical);
        DivuBackground holder;
        DivuScheme::setFor(&holder, DivuScheme::Value::light);
        DivuScheme::setSolid(&holder, true);
        // The two layout classes are different pointer types, so the conditional needs one side
        // cast to their shared base before it compiles.
        auto* layout = vertical ? static_cast<QBoxLayout*>(new QHBoxLayout(&holder)) : new QVBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // A stretch on both sides takes up the spare room, so the line keeps its own thickness and
        // has background next to it to compare with.
        layout->addStretch(1);
        auto* line = new DivuHairline(vertical);
        layout->addWidget(line);
        layout->addStretch(1);
        const QImage image = Snapshot::image(&holder, {60, 40}, false);
        // Exactly one point thick, and as long as the container offers.
        if (vertical) {
            QCOMPARE(line->width(), 1);
            QCOMPARE(line->height(), 40);
        } else {
            QCOMPARE(line->height(), 1);
            QCOMPARE(line->width(), 60);
        }
        // The hairline is translucent, so its pixel depends on what lies below. Black at 0.09 over
        // the light ink #F6F6F7 turns a channel of 246 into about 224.
        const QColor lineColour = over(DivuPalette::hairline().resolve(DivuScheme::Value::light), inkOf(false));
        const QPoint at = line->geometry().center();
        QCOMPARE_COLOR(pixel(image, at.x(), at.y()), lineColour);
        // One pixel across the line must be plain background again, which shows that the painted
        // line is no thicker than its widget.
        const QPoint beside = vertical ? at + QPoint(1, 0) : at + QPoint(0, 1);
        QCOMPARE_COLOR(pixel(image, beside.x(), beside.y()), inkOf(false));
    }

    void springs()
    {
        QCOMPARE(DivuMotion::quick().response, 0.28);
        QCOMPARE(DivuMotion::quick().dampingFraction, 0.86);
        QCOMPARE(DivuMotion::settle().response, 0.34);
        QCOMPARE(DivuMotion::settle().dampingFraction, 0.82);
        QCOMPARE(DivuMotion::quick().blendDuration, 0.0);
        for (const DivuAnimation* a : {&DivuMotion::quick(), &DivuMotion::settle()}) {
            QCOMPARE(a->kind, DivuAnimation::Kind::spring);
            // QCOMPARE on doubles is relative, so against 0 it passes for exactly 0 and nothing
            // near it. The curve has to start without any offset.
            QCOMPARE(a->easing.valueForProgress(0), 0.0);
            QCOMPARE(a->easing.valueForProgress(1), 1.0);
            // Under-damped: it passes the end a little before settling.
            double peak = 0;
            // Both ends are pinned above, so a peak over 1 must come from between them. In a
            // textbook spring a damping of 0.86 overshoots by about 0.5 % and 0.82 by about 1.1 %,
            // well under the bound of 10 %.
            for (int i = 0; i <= 100; ++i)
                peak = std::max(peak, a->easing.valueForProgress(i / 100.0));
            QVERIFY(peak > 1.0 && peak < 1.1);
        }
    }

    // The four pairs of flags cover every combination: motion needs both a curve and reduced
    // motion switched off.
    void animate_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<bool>("withAnimation");
        QTest::addColumn<bool>("animates");
        QTest::newRow("quick spring") << false << true << true;
        QTest::newRow("reduced motion") << true << true << false;
        QTest::newRow("no animation") << false << false << false;
        QTest::newRow("no animation, reduced") << true << false << false;
    }

    // animate() has two results: a running animation, or null with the end value already written.
    // A caller therefore has to check the pointer before using it.
    void animate()
    {
        QFETCH(bool, reduce);
        QFETCH(bool, withAnimation);
        QFETCH(bool, animates);
        DivuMotion::setReduceMotion(reduce);
        Knob knob;
        const std::optional<DivuAnimation> curve = withAnimation ? std::optional(DivuMotion::quick()) : std::nullopt;
        QPropertyAnimation* a = DivuMotion::animate(&knob, "x", qreal(1), curve);
        if (!animates) {
            // The end value at once, and nothing left ticking.
            QVERIFY(!a);
            QCOMPARE(knob.x(), 1.0);
            QVERIFY(!DivuMotion::running(&knob, "x"));
            return;
        }
        QVERIFY(a);
        QCOMPARE(a->state(), QAbstractAnimation::Running);
        QCOMPARE(a->duration(), DivuMotion::quick().milliseconds());
        // No event loop has run since the start, so the value can't have reached its end yet.
        QVERIFY(knob.x() < 1.0);
        // A new target stops the running animation first.
        QPropertyAnimation* b = DivuMotion::animate(&knob, "x", qreal(0), curve);
        QCOMPARE(DivuMotion::running(&knob, "x"), b);
        // Jumps to the end instead of waiting for it. Setting the current time writes the property
        // at once, which makes the check independent of the machine's speed.
        b->setCurrentTime(b->duration());
        QCOMPARE(knob.x(), 0.0);
    }
};

QTEST_MAIN(TestDivuPalette)
#include "TestDivuPalette.moc"

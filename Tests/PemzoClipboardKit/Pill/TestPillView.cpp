// The pill as drawn: its row per phase, the clock, the waveform's bars, the
// warmth and glow of its look, the clicks it turns into callbacks, and a
// picture of every phase in both themes (written to <build>/gallery, or
// $PEMZO_GALLERY_DIR, for a person to look at).

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Pill/Felt.h"
#include "PemzoClipboardKit/Pill/PillPalette.h"
#include "PemzoClipboardKit/Pill/PillView.h"
#include "Support/FakeClock.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPropertyAnimation>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

using namespace pemzo;
using namespace pemzo::testing;
using Phase = PillModel::Phase;
using Element = PillView::Element;

// Checks PillView at three levels. Static functions such as elapsed, warmth, glow and layoutFor
// are asked directly with a bare model; a Rig joins model, view and fake clock to test layout,
// colours and motion in rendered pictures; and one test shows a real window to send clicks
// through. Model changes start animations in the view, so tests that look at a settled state first
// take a snapshot, which runs the motion to its end, or turn motion off.
Q_DECLARE_METATYPE(PillModel::Phase)
Q_DECLARE_METATYPE(pemzo::PillTheme)
Q_DECLARE_METATYPE(QList<float>)

namespace {

// Long enough to overflow the three lines the pill gives a detail, so that the cutting can be
// tested. The test looks for the words of the last sentence, so they have to stay at the end.
const QString longDetail = QStringLiteral(
    "The text went to the clipboard because the window that had the focus closed while you were speaking, "
    "and nothing else could take it. Press Ctrl+V where you want it, or open the history to find it again later. "
    "This last sentence must stay in view.");

// A view over its own model and a clock that moves only when told.
struct Rig {
    // The order of these members matters: the view is built from the model and the clock, and the
    // model from the clock, so each must come after what it uses. Destruction runs the other way
    // and takes the view down first.
    test::FakeClock clock;
    PillModel model{clock};
    PillView view{model, clock, clock};

    // The detail goes in before the phase, so the phase change already finds the text that belongs
    // to it. Leaving the argument out clears the detail of an earlier call.
    void show(const Phase& phase, const std::optional<QString>& detail = std::nullopt)
    {
        model.setDetail(detail);
        model.setPhase(phase);
    }
    QImage picture(bool dark = true) { return Snapshot::image(&view, PillView::panelSize, dark); }
};

// The view drawn over nothing, so what is clear shows as clear.
QImage overClear(PillView& view)
{
    Snapshot::image(&view, PillView::panelSize, true); // finishes the motion
    QImage image(PillView::panelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out DrawWindowBackground, which render would otherwise include;
    // the background could fill the transparent image and hide where the pill ends.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QList<Element> elementsOf(const PillView::Layout& layout)
{
    QList<Element> elements;
    for (const PillView::Item& item : layout.row)
        elements.append(item.element);
    return elements;
}

// A negative loop count means an animation repeats without end, which marks the breathing effects;
// a move that runs once has a positive count and is passed over. The search covers the view's
// whole tree of children, and QPropertyAnimation counts as a QVariantAnimation.
bool loops(const PillView& view)
{
    const QList<QVariantAnimation*> animations = view.findChildren<QVariantAnimation*>();
    for (const QVariantAnimation* a : animations)
        if (a->loopCount() < 0 && a->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

// The default folder sits beside the test program, so a run without the variable writes into the
// build tree.
QString galleryDir()
{
    const QByteArray env = qgetenv("PEMZO_GALLERY_DIR");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/gallery") : QString::fromLocal8Bit(env);
}

} // namespace

class TestPillView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Reduced motion is a static setting that outlives a test. QTest calls init and cleanup around
    // each data row, so a row that turns it on can't change how the next one behaves.
    void init() { DivuMotion::setReduceMotion(false); }
    void cleanup() { DivuMotion::setReduceMotion(false); }

    void elapsedShowsMinutesAndSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0:00");
        // Seconds are cut, not rounded: 59.9 still reads 0:59.
        QTest::newRow("just under a minute") << 59.9 << QStringLiteral("0:59");
        QTest::newRow("a minute") << 60.0 << QStringLiteral("1:00");
        QTest::newRow("just under an hour") << 3599.0 << QStringLiteral("59:59");
        // There is no hours field, so the minutes run on past 59.
        QTest::newRow("an hour") << 3600.0 << QStringLiteral("60:00");
        // A start time later than now gives a negative span; it reads as zero, as does a value
        // that isn't a number.
        QTest::newRow("negative") << -5.0 << QStringLiteral("0:00");
        QTest::newRow("not a number") << std::nan("") << QStringLiteral("0:00");
    }

    void elapsedShowsMinutesAndSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(PillView::elapsed(seconds), text);
    }

    // The expected heights fit a scale that is linear in decibels from -52 to -12 dBFS and spans 3
    // to 20 points. A level of 0.1 is -20 dBFS, 32 of the 40 dB up, so 3 + 17 * 0.8 = 16.6; 0.01
    // is -40 dBFS, so 3 + 17 * 0.3 = 8.1.
    void barHeightFollowsLoudness_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("height");
        QTest::newRow("silence") << 0.0f << 3.0;
        QTest::newRow("negative") << -0.5f << 3.0;
        // 0.0025 is about -52.04 dBFS, just below the foot of the scale, so the bar keeps its
        // least height and does not vanish.
        QTest::newRow("just under -52 dBFS") << 0.0025f << 3.0;
        QTest::newRow("-40 dBFS") << 0.01f << 8.1;
        QTest::newRow("-20 dBFS") << 0.1f << 16.6;
        // 0.5 is about -6 dBFS, already above the top of the scale, so it draws as tall as full
        // level.
        QTest::newRow("0.5") << 0.5f << 20.0;
        QTest::newRow("full") << 1.0f << 20.0;
        QTest::newRow("beyond full") << 4.0f << 20.0;
    }

    void barHeightFollowsLoudness()
    {
        QFETCH(float, level);
        QFETCH(double, height);
        QVERIFY2(std::abs(PillView::barHeight(level) - height) < 0.01, qPrintable(QString::number(PillView::barHeight(level))));
    }

    void barOpacityRisesToTheNewest_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("opacity");
        QTest::newRow("oldest of 26") << 0 << 26 << 0.35;
        // The opacity grows evenly from 0.35 to 1 over the 25 steps between 26 bars: 0.35 + 0.65 *
        // 13 / 25 = 0.688.
        QTest::newRow("14th of 26") << 13 << 26 << 0.688;
        QTest::newRow("newest of 26") << 25 << 26 << 1.0;
        // With one bar there are no steps to divide by, so count - 1 would be zero; the bar takes
        // the opacity of the oldest.
        QTest::newRow("a single bar") << 0 << 1 << 0.35;
    }

    void barOpacityRisesToTheNewest()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(double, opacity);
        QVERIFY(std::abs(PillView::barOpacity(index, count) - opacity) < 0.001);
    }

    // While listening with the microphone ready, warmth follows the loudest of the last four
    // levels, on the same decibel scale as the bars: a peak of 0.1 gives 0.8. Without the
    // microphone it is 0, and the other phases tested here hold 0.35 whatever the levels are.
    void warmthFollowsTheVoice_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("micReady");
        QTest::addColumn<QList<float>>("lastLevels");
        QTest::addColumn<double>("warmth");
        const Phase live = Phase::listening(false, false);
        QTest::newRow("silent") << live << true << QList<float>{0, 0, 0, 0} << 0.0;
        QTest::newRow("-52 dBFS peak") << live << true << QList<float>{0, 0, 0.0025f, 0} << 0.0;
        QTest::newRow("-20 dBFS peak") << live << true << QList<float>{0, 0.1f, 0, 0} << 0.8;
        QTest::newRow("0.5 peak") << live << true << QList<float>{0.5f, 0, 0, 0} << 1.0;
        // The 1 is fifth from the end, outside the four that count, so four zeros decide.
        QTest::newRow("only the last four count") << live << true << QList<float>{1, 0, 0, 0, 0} << 0.0;
        // With fewer than four levels the peak is taken over what there is, and an empty list
        // gives 0.
        QTest::newRow("two levels") << live << true << QList<float>{0.1f, 0} << 0.8;
        QTest::newRow("no levels") << live << true << QList<float>{} << 0.0;
        QTest::newRow("mic not ready") << live << false << QList<float>{1, 1, 1, 1} << 0.0;
        QTest::newRow("transcribing") << Phase::transcribing() << true << QList<float>{1, 1, 1, 1} << 0.35;
        QTest::newRow("polishing") << Phase::polishing() << true << QList<float>{} << 0.35;
        QTest::newRow("done") << Phase::done(QStringLiteral("x"), true) << true << QList<float>{1, 1, 1, 1} << 0.35;
        // The microphone isn't ready here either, yet warmth is 0.35 and not 0: that flag matters
        // only while listening.
        QTest::newRow("failed") << Phase::failed(QStringLiteral("x")) << false << QList<float>{0, 0, 0, 0} << 0.35;
    }

    void warmthFollowsTheVoice()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, micReady);
        QFETCH(QList<float>, lastLevels);
        QFETCH(double, warmth);
        PillModel model;
        model.setLevels(lastLevels);
        model.setMicReady(micReady);
        model.setPhase(phase);
        QVERIFY2(std::abs(PillView::warmth(model) - warmth) < 1e-6, qPrintable(QString::number(PillView::warmth(model))));
    }

    void glowByThemeAndPhase_data()
    {
        QTest::addColumn<PillTheme>("theme");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("micReady");
        QTest::addColumn<QColor>("glow");
        const Phase live = Phase::listening(true, false);
        const QColor amber = DivuPalette::amber().light;
        // The levels peak at -20 dBFS: warmth 0.8.
        QTest::newRow("rado failed") << PillTheme::rado << Phase::failed(QStringLiteral("x")) << true
                                     << QColor::fromRgbF(1, 0, 0, 0.18f);
        // At warmth 0.8 the alpha is 0.18 + 0.32 * 0.8 = 0.436; the paper row further down comes
        // to 0.22 + 0.38 * 0.8 = 0.524.
        QTest::newRow("rado live") << PillTheme::rado << live << true << DivuPalette::withOpacity(amber, 0.18 + 0.32 * 0.8);
        QTest::newRow("rado starting") << PillTheme::rado << live << false << QColor::fromRgbF(0, 0, 0, 0.35f);
        QTest::newRow("rado done") << PillTheme::rado << Phase::done(QStringLiteral("x"), true) << true
                                   << QColor::fromRgbF(0, 0, 0, 0.35f);
        QTest::newRow("paper failed") << PillTheme::paper << Phase::failed(QStringLiteral("x")) << true
                                      << DivuPalette::withOpacity(Felt::coral(), 0.3);
        QTest::newRow("paper live") << PillTheme::paper << live << true
                                    << DivuPalette::withOpacity(Felt::peach(), 0.22 + 0.38 * 0.8);
        QTest::newRow("paper starting") << PillTheme::paper << live << false << DivuPalette::withOpacity(Felt::indigo(), 0.35);
        QTest::newRow("paper transcribing") << PillTheme::paper << Phase::transcribing() << true
                                            << DivuPalette::withOpacity(Felt::indigo(), 0.4);
    }

    void glowByThemeAndPhase()
    {
        QFETCH(PillTheme, theme);
        QFETCH(Phase, phase);
        QFETCH(bool, micReady);
        QFETCH(QColor, glow);
        PillModel model;
        // The peak stands third of four, so it counts towards warmth; moving it out of the last
        // four would change the alpha in the live rows.
        model.setLevels({0, 0, 0.1f, 0});
        model.setTheme(theme);
        model.setMicReady(micReady);
        model.setPhase(phase);
        const QColor found = PillView::glow(model);
        QCOMPARE_COLOR(found, glow);
        // The paper rows for starting and transcribing are both indigo and differ only in alpha,
        // 0.35 against 0.4, so the colour comparison can't tell them apart alone.
        QVERIFY2(std::abs(found.alphaF() - glow.alphaF()) < 0.005, qPrintable(describe(found)));
    }

    // Paper fills the felt part of the surface and rado leaves it empty, so felt must be tested
    // before it is read. The model starts with paper, which is why the first half sets no theme.
    void surfaceIsFeltOrDark()
    {
        PillModel model;
        model.setPhase(Phase::failed(QStringLiteral("No speech")));
        model.setDetail(QStringLiteral("Hold the key a little longer."));
        PillView::Surface paper = PillView::surface(model);
        QVERIFY(paper.felt);
        QVERIFY(paper.felt->alarm);
        QVERIFY(paper.felt->shape.expanded);
        QCOMPARE(paper.felt->warmth, 0.35);
        model.setPhase(Phase::done(QStringLiteral("Inserted"), true));
        // The detail is still set, so only the phase has changed: alarm belongs to failed and goes
        // out with it.
        QVERIFY(!PillView::surface(model).felt->alarm);

        model.setTheme(PillTheme::rado);
        const PillView::Surface rado = PillView::surface(model);
        QVERIFY(!rado.felt);
        // The detail set at the top carries over the change of theme, so the dark surface is
        // expanded as well.
        QVERIFY(rado.shape.expanded);
        QCOMPARE_COLOR(rado.fill, QColor::fromRgbF(0.04f, 0.04f, 0.04f));
        QVERIFY(std::abs(rado.fill.alphaF() - 0.94) < 0.005);
    }

    // Each row gives the elements from left to right. While the microphone starts, a hollow dot
    // and a text stand in for the live dot, waveform and clock; a latched recording adds tapToStop
    // just before the cancel button.
    void rowByPhase_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("micReady");
        QTest::addColumn<QList<Element>>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("listening") << Phase::listening(false, false) << true
                                   << QList<Element>{Element::liveDot, Element::waveform, Element::clock, Element::chip,
                                                     Element::cancelButton}
                                   << QString();
        QTest::newRow("listening latched") << Phase::listening(false, true) << true
                                           << QList<Element>{Element::liveDot, Element::waveform, Element::clock,
                                                             Element::chip, Element::tapToStop, Element::cancelButton}
                                           << QString();
        QTest::newRow("mic starting: no waveform or clock")
            << Phase::listening(true, false) << false
            << QList<Element>{Element::startingDot, Element::text, Element::chip, Element::cancelButton}
            << QStringLiteral("Starting mic…");
        QTest::newRow("mic starting, latched")
            << Phase::listening(true, true) << false
            << QList<Element>{Element::startingDot, Element::text, Element::chip, Element::tapToStop, Element::cancelButton}
            << QStringLiteral("Starting mic…");
        QTest::newRow("rewriting") << Phase::rewriting(QStringLiteral("Friendly")) << true
                                   << QList<Element>{Element::sparkles, Element::text} << QStringLiteral("Rewriting · Friendly");
        QTest::newRow("transcribing") << Phase::transcribing() << true << QList<Element>{Element::spinner, Element::text}
                                      << QStringLiteral("Transcribing…");
        // The mode's name comes from the model, not from the phase; the test body sets it to
        // Email.
        QTest::newRow("polishing") << Phase::polishing() << true << QList<Element>{Element::sparkles, Element::text}
                                   << QStringLiteral("Writing it in Email…");
        QTest::newRow("done") << Phase::done(QStringLiteral("Inserted"), true) << true
                              << QList<Element>{Element::symbol, Element::text} << QStringLiteral("Inserted");
        QTest::newRow("failed") << Phase::failed(QStringLiteral("No speech heard")) << true
                                << QList<Element>{Element::symbol, Element::text} << QStringLiteral("No speech heard");
        QTest::newRow("hidden") << Phase::hidden() << true << QList<Element>{} << QString();
    }

    void rowByPhase()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, micReady);
        QFETCH(QList<Element>, row);
        QFETCH(QString, text);
        PillModel model;
        model.setModeName(QStringLiteral("Email"));
        model.setModeIcon(QStringLiteral("envelope"));
        model.setMicReady(micReady);
        model.setPhase(phase);
        const PillView::Layout layout = PillView::layoutFor(model, 0);
        QCOMPARE(elementsOf(layout), row);
        // Rows without a text element leave the expected text empty, and the comparison of
        // elements above has already shown that none is there.
        if (const PillView::Item* line = layout.find(Element::text))
            QCOMPARE(line->text, text);
        // A hidden pill has no row and no place worth measuring, so the geometry is checked only
        // for a visible layout.
        if (layout.visible) {
            QVERIFY(layout.pill.height() >= PillView::minimumHeight);
            QVERIFY(QRectF(QPointF(), QSizeF(PillView::panelSize)).contains(layout.pill));
            QCOMPARE(layout.pill.top(), 6.0);
            QCOMPARE(layout.pill.center().x(), 280.0);
            // Left to right, apart, and inside the pill.
            for (int i = 0; i < layout.row.size(); ++i) {
                QVERIFY(layout.pill.contains(layout.row[i].frame));
                if (i > 0)
                    QVERIFY(layout.row[i].frame.left() >= layout.row[i - 1].frame.right() + 9.99);
            }
        }
    }

    void doneSymbolAndItsColour_data()
    {
        QTest::addColumn<PillTheme>("theme");
        QTest::addColumn<bool>("ok");
        QTest::newRow("paper ok") << PillTheme::paper << true;
        // Here ok is false, which is not a failure: the text went to the clipboard, so the symbol
        // changes to the clipboard and takes the accent colour, not the one for bad.
        QTest::newRow("paper copied") << PillTheme::paper << false;
        QTest::newRow("rado ok") << PillTheme::rado << true;
        QTest::newRow("rado copied") << PillTheme::rado << false;
    }

    void doneSymbolAndItsColour()
    {
        QFETCH(PillTheme, theme);
        QFETCH(bool, ok);
        Rig rig;
        rig.model.setTheme(theme);
        // The action is a plain field with no setter, so it goes in before the phase change that
        // lays out the row.
        rig.model.action = PillModel::Action{QStringLiteral("Show"), [] {}};
        rig.show(Phase::done(QStringLiteral("On the clipboard"), ok));
        const PillPalette palette = PillPalette::of(theme);
        const PillView::Item* symbol = rig.view.layout().find(Element::symbol);
        QVERIFY(symbol);
        QCOMPARE(symbol->symbol, ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.clipboard.fill"));
        QCOMPARE(symbol->color, ok ? palette.ok : palette.accent);
        // The action button follows the text.
        QCOMPARE(elementsOf(rig.view.layout()), (QList<Element>{Element::symbol, Element::text, Element::actionButton}));
        QCOMPARE(rig.view.layout().find(Element::actionButton)->text, QStringLiteral("Show"));
        // The layout item is what gets drawn, while this is the real button over it; both must
        // carry the action's title.
        QCOMPARE(rig.view.actionButton()->accessibleName(), QStringLiteral("Show"));
    }

    void chipReadsLoadingWhateverTheMode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::newRow("plain") << QStringLiteral("Plain") << QStringLiteral("text.alignleft");
        QTest::newRow("email") << QStringLiteral("Email") << QStringLiteral("envelope");
        // The layout passes an icon name on as it is, so even a name that matches no symbol comes
        // back unchanged.
        QTest::newRow("unknown icon") << QStringLiteral("Mine") << QStringLiteral("no.such.symbol");
    }

    void chipReadsLoadingWhateverTheMode()
    {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        PillModel model;
        model.setModeName(name);
        model.setModeIcon(icon);
        model.setPhase(Phase::listening(false, false));
        const PillView::Item* chip = PillView::layoutFor(model, 0).find(Element::chip);
        QCOMPARE(chip->text, name);
        QCOMPARE(chip->symbol, icon);
        model.setLoading(true);
        // Loading takes over the chip's text and icon both before and after the microphone is
        // ready, and for each of the modes in the table.
        for (bool ready : {true, false}) {
            model.setMicReady(ready);
            chip = PillView::layoutFor(model, 0).find(Element::chip);
            QCOMPARE(chip->text, QStringLiteral("Loading…"));
            QCOMPARE(chip->symbol, QStringLiteral("hourglass"));
        }
    }

    // The help depends on polish first and only then on the engine. In the last row an engine is
    // set but polish is off, so its name must not appear.
    void chipHelpNamesThePolisher_data()
    {
        QTest::addColumn<bool>("polish");
        QTest::addColumn<std::optional<QString>>("engine");
        QTest::addColumn<QString>("help");
        QTest::newRow("polished by Groq") << true << std::optional(QStringLiteral("Groq")) << QStringLiteral("Polished by Groq");
        QTest::newRow("no engine yet") << true << std::optional<QString>() << QStringLiteral("Polished by ");
        QTest::newRow("as heard") << false << std::optional(QStringLiteral("Groq")) << QStringLiteral("On this computer, as heard");
    }

    void chipHelpNamesThePolisher()
    {
        QFETCH(bool, polish);
        QFETCH(std::optional<QString>, engine);
        QFETCH(QString, help);
        PillModel model;
        model.setEngine(engine);
        model.setPhase(Phase::listening(polish, false));
        QCOMPARE(PillView::layoutFor(model, 0).find(Element::chip)->help, help);
    }

    // The model may hold a detail that the phase doesn't show. While listening the pill stays at
    // its least height with no detail lines, and the same untouched detail opens it as soon as the
    // phase is transcribing.
    void listeningDrawsNoDetail()
    {
        PillModel model;
        model.setDetail(QStringLiteral("Speak up a little"));
        model.setPhase(Phase::listening(false, false));
        const PillView::Layout layout = PillView::layoutFor(model, 0);
        QVERIFY(!layout.expanded);
        QVERIFY(layout.detailLines.isEmpty());
        QCOMPARE(layout.pill.height(), PillView::minimumHeight);
        QVERIFY(!PillView::expanded(model));
        model.setPhase(Phase::transcribing());
        QVERIFY(PillView::layoutFor(model, 0).expanded);
    }

    // A detail that is too long loses its beginning and keeps its end: three lines remain, the
    // first starting with an ellipsis and the last holding the final sentence.
    void longDetailIsCutAtItsHead()
    {
        Rig rig;
        rig.show(Phase::failed(QStringLiteral("Couldn't paste")), longDetail);
        const PillView::Layout& layout = rig.view.layout();
        QVERIFY(layout.expanded);
        QCOMPARE(layout.detailLines.size(), 3);
        QVERIFY(layout.detailLines.first().startsWith(QStringLiteral("…")));
        QVERIFY(layout.detailLines.last().endsWith(QStringLiteral("must stay in view.")));
        QVERIFY(layout.detail.width() <= PillView::detailWidth);
        QVERIFY(layout.detail.height() > 0);
        // 10 above and below, 6 between the row and the detail.
        const PillView::Item* line = layout.find(Element::text);
        // The text's frame need not fill the height of its row, so its top is allowed to be up to
        // 3 points off; the lower margin is exact.
        QVERIFY(std::abs(line->frame.top() - layout.pill.top() - 10) < 3);
        QVERIFY(std::abs(layout.pill.bottom() - layout.detail.bottom() - 10) < 0.01);

        // A short one keeps its beginning.
        rig.show(Phase::failed(QStringLiteral("Couldn't paste")), QStringLiteral("Try again."));
        QCOMPARE(rig.view.layout().detailLines, QStringList{QStringLiteral("Try again.")});
    }

    void expandedPillHasRoundedCorners()
    {
        Rig rig;
        rig.show(Phase::failed(QStringLiteral("Couldn't paste")), longDetail);
        const QImage image = overClear(rig.view);
        const QRectF pill = rig.view.layout().pill;
        // Above 54 points a capsule's radius would be more than 27, against the 18 of an expanded
        // pill, so the two outlines really differ at this size.
        QVERIFY(pill.height() > 3 * 18);
        const auto alpha = [&](qreal x, qreal y) { return qAlpha(image.pixel(int(x), int(y))); };
        // Clear in the corner (only a trace of glow), solid where an 18-point corner has ended but a capsule's would not.
        QVERIFY2(alpha(pill.left() + 1, pill.top() + 1) < 128, qPrintable(QString::number(alpha(pill.left() + 1, pill.top() + 1))));
        QVERIFY2(alpha(pill.right() - 2, pill.bottom() - 2) < 128, "bottom right corner");
        // Points 3 in from one edge and 20 along the other lie just past the end of an 18-point
        // corner, where the fill must be fully opaque.
        QCOMPARE(alpha(pill.left() + 3, pill.top() + 20), 255);
        QCOMPARE(alpha(pill.left() + 20, pill.top() + 3), 255);
        // The felt's alarm: the lower right ends in dark red, not indigo.
        const QColor lower = image.pixelColor(int(pill.right() - 12), int(pill.bottom() - 4));
        QVERIFY2(lower.red() > lower.blue(), qPrintable(describe(lower)));
    }

    void liveDotInThePalettesColour_data()
    {
        QTest::addColumn<PillTheme>("theme");
        QTest::newRow("paper") << PillTheme::paper;
        QTest::newRow("rado") << PillTheme::rado;
    }

    void liveDotInThePalettesColour()
    {
        QFETCH(PillTheme, theme);
        Rig rig;
        rig.model.setTheme(theme);
        rig.show(Phase::listening(false, false));
        // Taking the picture also ends the arriving motion; a pixel read earlier could be a
        // half-faded colour.
        const QImage image = rig.picture();
        const PillView::Item* dot = rig.view.layout().find(Element::liveDot);
        QVERIFY(dot);
        const QPoint centre = dot->frame.center().toPoint();
        QCOMPARE_COLOR(image.pixelColor(centre), PillPalette::of(theme).live);
        // The starting dot is hollow instead.
        rig.model.setMicReady(false);
        const QImage starting = rig.picture();
        // The change of the microphone flag gives the row a different first element, so the dot is
        // looked up again under its new name.
        const PillView::Item* hollow = rig.view.layout().find(Element::startingDot);
        QVERIFY(hollow);
        // Looks at the middle of the ring, where a filled dot would show the live colour. The
        // result must differ from it by more than 30.
        QVERIFY(!close(starting.pixelColor(hollow->frame.center().toPoint()), PillPalette::of(theme).live, 30));
    }

    void clockRunsFromStarted()
    {
        Rig rig;
        rig.model.setStarted(QDateTime::fromMSecsSinceEpoch(rig.clock.nowMillis()));
        rig.show(Phase::listening(false, false));
        QCOMPARE(rig.view.layout().find(Element::clock)->text, QStringLiteral("0:00"));
        // Advancing the fake clock is all that happens here, so the view has to refresh the text
        // from the clock itself. 65.2 seconds are cut to 65, which reads 1:05.
        rig.clock.advance(65.2);
        QCOMPARE(rig.view.layout().find(Element::clock)->text, QStringLiteral("1:05"));
        // No ticking once the pill has moved on.
        rig.show(Phase::transcribing());
        // Counts what is still scheduled on the fake clock; a tick left behind after listening
        // would keep waking a pill that shows no time.
        QCOMPARE(rig.clock.pendingCount(), 0);
    }

    void clicksReachTheirCallbacks_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<int>("target"); // 0 the pill, 1 the cancel button, 2 the action button, 3 the clear panel
        QTest::addColumn<QString>("called");
        const Phase live = Phase::listening(true, true);
        const Phase done = Phase::done(QStringLiteral("Copied"), false);
        QTest::newRow("listening pill stops") << live << 0 << QStringLiteral("stop");
        QTest::newRow("cancel button only cancels") << live << 1 << QStringLiteral("cancel");
        QTest::newRow("done pill dismisses") << done << 0 << QStringLiteral("dismiss");
        QTest::newRow("failed pill dismisses") << Phase::failed(QStringLiteral("No speech")) << 0 << QStringLiteral("dismiss");
        QTest::newRow("action button runs") << done << 2 << QStringLiteral("run");
        QTest::newRow("clear part does nothing") << live << 3 << QString();
    }

    void clicksReachTheirCallbacks()
    {
        QFETCH(Phase, phase);
        QFETCH(int, target);
        QFETCH(QString, called);
        // Without motion the pill and its buttons stand in their final places at once, so a point
        // taken from the layout is where the click lands.
        DivuMotion::setReduceMotion(true);
        Rig rig;
        QStringList calls;
        rig.model.onStop = [&] { calls.append(QStringLiteral("stop")); };
        rig.model.onCancel = [&] { calls.append(QStringLiteral("cancel")); };
        rig.model.onDismiss = [&] { calls.append(QStringLiteral("dismiss")); };
        rig.model.action = PillModel::Action{QStringLiteral("Paste"), [&] { calls.append(QStringLiteral("run")); }};
        rig.show(phase);
        rig.view.show();
        // The click needs the native window behind windowHandle, and that has to be on screen
        // before input is sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        const PillView::Layout& layout = rig.view.layout();
        QPoint at;
        switch (target) {
        case 0:
            // A live phase with the microphone ready has no text, so the waveform stands for the
            // body of the pill; done and failed have a text to click on.
            at = layout.find(Element::text) ? layout.find(Element::text)->frame.center().toPoint()
                                            : layout.find(Element::waveform)->frame.center().toPoint();
            break;
        case 1:
            at = layout.find(Element::cancelButton)->frame.center().toPoint();
            break;
        case 2:
            at = layout.find(Element::actionButton)->frame.center().toPoint();
            break;
        default:
            // Inside the panel but off the pill, where nothing may react.
            at = QPoint(20, 130);
        }
        // Through the window, as the window system delivers it, so buttons on top get their own clicks.
        QTest::mouseClick(rig.view.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        // Compares the whole list, so a click that also reached a second callback fails: the
        // cancel button must give cancel alone, without the stop of the pill beneath it.
        QCOMPARE(calls, called.isEmpty() ? QStringList() : QStringList{called});
    }

    void cancelButtonIsNamed()
    {
        Rig rig;
        rig.show(Phase::listening(false, false));
        QCOMPARE(rig.view.cancelButton()->accessibleName(), QStringLiteral("Cancel"));
        QCOMPARE(rig.view.cancelButton()->toolTip(), QStringLiteral("Cancel (esc)"));
        // The view isn't shown in this test, so isVisible would be false for any child.
        // isVisibleTo asks whether the button would appear once the view does.
        QVERIFY(!rig.view.actionButton()->isVisibleTo(&rig.view));
        rig.show(Phase::transcribing());
        QVERIFY(!rig.view.cancelButton()->isVisibleTo(&rig.view));
    }

    void changesMoveOrJumpWhenMotionIsReduced_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("with motion") << false;
        QTest::newRow("reduced motion") << true;
    }

    // Walks one view through arrival, a phase change, a detail, the breathing phases and the exit.
    // With motion each step must start its animation; with reduced motion running returns null and
    // the end value is there at once.
    void changesMoveOrJumpWhenMotionIsReduced()
    {
        QFETCH(bool, reduce);
        DivuMotion::setReduceMotion(reduce);
        Rig rig;
        rig.show(Phase::transcribing());
        QCOMPARE(DivuMotion::running(&rig.view, "presence") != nullptr, !reduce);
        // Lets the arrival finish, so that presence is at its end value and the move looked for
        // next belongs to the phase change.
        Snapshot::image(&rig.view, PillView::panelSize, true);
        QCOMPARE(rig.view.presence(), 1.0);

        // A phase change moves with the settling spring, a detail with the softer one.
        rig.show(Phase::done(QStringLiteral("Inserted and polished in Email"), true));
        QPropertyAnimation* phase = DivuMotion::running(&rig.view, "pillFrame");
        QCOMPARE(phase != nullptr, !reduce);
        if (phase)
            QCOMPARE(phase->duration(), DivuMotion::settle().milliseconds());
        else
            QCOMPARE(rig.view.pillFrame(), rig.view.layout().pill);
        // Ends the phase's move first; it would otherwise still be running on pillFrame and could
        // be taken for the detail's.
        Snapshot::image(&rig.view, PillView::panelSize, true);
        rig.model.setDetail(QStringLiteral("It's on the clipboard too."));
        QPropertyAnimation* detail = DivuMotion::running(&rig.view, "pillFrame");
        QCOMPARE(detail != nullptr, !reduce);
        // The extra parentheses in the comparison keep the comma between the spring's template
        // arguments from splitting the macro's own arguments.
        if (detail)
            QCOMPARE(detail->duration(), (DivuMotion::spring<0.34, 0.86>().milliseconds()));

        // Nothing breathes when motion is reduced.
        rig.show(Phase::polishing());
        QCOMPARE(loops(rig.view), !reduce);
        // Set before listening begins, so the row holds the starting dot, which must breathe like
        // the polishing sparkles.
        rig.model.setMicReady(false);
        rig.show(Phase::listening(false, false));
        QCOMPARE(loops(rig.view), !reduce);

        rig.show(Phase::hidden());
        // The outline is empty as soon as the phase is hidden, while presence reaches 0 only when
        // the leaving motion has ended.
        QCOMPARE(rig.view.outline().isEmpty(), true);
        Snapshot::image(&rig.view, PillView::panelSize, true);
        QCOMPARE(rig.view.presence(), 0.0);
    }

    void withoutCompositorThePillNeverFades_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("composited: it fades") << true;
        QTest::newRow("no compositor: whole until the panel goes") << false;
    }

    // Compares one pixel in the middle of the text with inkOf(true), the tone a dark picture shows
    // where the pill is gone. Presence is set by hand to fix two moments of the exit, 0.5 and 0.
    void withoutCompositorThePillNeverFades()
    {
        QFETCH(bool, composited);
        Rig rig;
        rig.view.setComposited(composited);
        rig.show(Phase::done(QStringLiteral("Inserted"), true));
        // Taken while the pill still has its row; a hidden layout has no text element to find.
        const QPoint centre = rig.view.layout().find(Element::text)->frame.center().toPoint();
        rig.picture();
        rig.show(Phase::hidden());
        QVERIFY(rig.view.outline().isEmpty());
        // A leaving animation still running would write its own values to presence and undo the
        // ones set below.
        rig.picture(); // the leaving motion runs to its end
        // Half way out.
        rig.view.setPresence(0.5);
        const QColor drawn = rig.picture().pixelColor(centre);
        QCOMPARE(close(drawn, inkOf(true), 12), false);
        rig.view.setPresence(0);
        // At presence 0 only a composited pill is gone. Without a compositor it is still drawn in
        // full, so the pixel must not match the bare ground.
        QCOMPARE(close(rig.picture().pixelColor(centre), inkOf(true), 12), composited);
    }

    // The slide of the bars is the exception to reduced motion: even with the setting on, a push
    // must start a running animation of 60 milliseconds. It is recognised by that duration, so a
    // change to the slide's length has to be made here too.
    void waveformKeepsItsShortSlide()
    {
        DivuMotion::setReduceMotion(true);
        Rig rig;
        rig.show(Phase::listening(false, false));
        rig.model.push(0.5f);
        const QList<QVariantAnimation*> animations = rig.view.findChildren<QVariantAnimation*>();
        const bool sliding = std::any_of(animations.begin(), animations.end(), [](const QVariantAnimation* a) {
            return a->state() == QAbstractAnimation::Running && a->duration() == 60;
        });
        QVERIFY(sliding);
    }

    // Writes ten shots in two themes, each on a light and a dark ground, which makes 40 files. It
    // checks that the pictures can be made and saved; what they show is not compared.
    void gallery()
    {
        const QString dir = galleryDir();
        QVERIFY(QDir().mkpath(dir));
        // The defaults describe the usual state, so a shot only spells out what differs. The flags
        // are filled by position: microphone, loading, action.
        struct Shot {
            const char* name;
            Phase phase;
            std::optional<QString> detail;
            bool micReady = true;
            bool loading = false;
            bool action = false;
        };
        const QList<Shot> shots = {
            {"listening", Phase::listening(true, false), {}},
            {"listening-latched", Phase::listening(false, true), {}},
            {"listening-loading", Phase::listening(true, true), {}, true, true},
            {"starting-mic", Phase::listening(false, false), {}, false},
            {"rewriting", Phase::rewriting(QStringLiteral("Friendly")), {}},
            {"transcribing", Phase::transcribing(), {}},
            {"polishing", Phase::polishing(), {}},
            {"done", Phase::done(QStringLiteral("Inserted"), true), {}},
            {"done-copied-action", Phase::done(QStringLiteral("On the clipboard"), false),
             QStringLiteral("The app didn't take the paste."), true, false, true},
            {"failed-long-detail", Phase::failed(QStringLiteral("Couldn't paste")), longDetail, true, false, true},
        };
        for (PillTheme theme : PillThemes::allCases) {
            for (const Shot& shot : shots) {
                for (bool dark : {false, true}) {
                    // A new rig for each picture keeps the clock, the action and any motion of one
                    // shot out of the next.
                    Rig rig;
                    rig.model.setTheme(theme);
                    rig.model.setModeName(QStringLiteral("Email"));
                    rig.model.setModeIcon(QStringLiteral("envelope"));
                    rig.model.setEngine(QStringLiteral("Groq"));
                    rig.model.setMicReady(shot.micReady);
                    rig.model.setLoading(shot.loading);
                    // As many levels as the model starts with, 26, rising and falling like speech,
                    // so the bars show a range of heights.
                    rig.model.setLevels({0.002f, 0.004f, 0.01f, 0.03f, 0.08f, 0.15f, 0.3f, 0.2f, 0.1f, 0.05f, 0.02f,
                                         0.01f, 0.04f, 0.12f, 0.25f, 0.4f, 0.3f, 0.18f, 0.09f, 0.03f, 0.01f, 0.005f,
                                         0.02f, 0.06f, 0.14f, 0.22f});
                    if (shot.action)
                        rig.model.action = PillModel::Action{QStringLiteral("Undo"), [] {}};
                    // The model took its start time when the rig was built, so after 83 seconds a
                    // listening pill reads 1:23.
                    rig.clock.advance(83);
                    rig.show(shot.phase, shot.detail);
                    const auto png = Snapshot::png(&rig.view, PillView::panelSize, dark);
                    QVERIFY(png);
                    // Gives names such as pill-paper-listening-dark.png. Theme, shot and ground
                    // together are unique, so no picture overwrites another from the same run.
                    QFile file(QStringLiteral("%1/pill-%2-%3-%4.png")
                                   .arg(dir, PillThemes::rawValue(theme), QLatin1String(shot.name),
                                        dark ? QLatin1String("dark") : QLatin1String("light")));
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    // A write cut short, by a full disk for instance, returns fewer bytes than the
                    // picture has and fails the test.
                    QCOMPARE(file.write(*png), png->size());
                }
            }
        }
    }
};

// Widgets need a full application object, so this test uses QTEST_MAIN and not the guiless form.
QTEST_MAIN(TestPillView)
#include "TestPillView.moc"

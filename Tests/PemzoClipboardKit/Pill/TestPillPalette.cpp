// Each theme's colours for the pill's parts.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Pill/Felt.h"
#include "PemzoClipboardKit/Pill/PillPalette.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

// Holds a table of expected colours, one row for each theme and part, and compares it with what
// PillPalette::of returns. A row names its part as text, and a lookup turns that name into the
// palette's field, so one test body serves all 24 rows. Opacity is compared on its own, because
// several parts share a colour and differ only in alpha.
Q_DECLARE_METATYPE(pemzo::PillTheme)

namespace {

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// The names here must match those in the data rows. One that isn't in the table gives a default
// QColor, which is invalid, instead of an error at the lookup.
QColor field(const PillPalette& p, const QByteArray& name)
{
    const QHash<QByteArray, QColor> fields{
        {"live", p.live},         {"starting", p.starting}, {"wave", p.wave},         {"spinner", p.spinner},
        {"accent", p.accent},     {"ok", p.ok},             {"bad", p.bad},           {"detail", p.detail},
        {"chipText", p.chipText}, {"chipFill", p.chipFill}, {"buttonFill", p.buttonFill}, {"buttonText", p.buttonText},
    };
    return fields.value(name);
}

} // namespace

class TestPillPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coloursByTheme_data()
    {
        QTest::addColumn<PillTheme>("theme");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QColor>("colour");
        const QColor amber = rgb(1, 138 / 255.0, 61 / 255.0);
        const QColor cream = Felt::cream();
        // Names the row after theme and part, such as "rado live", so a failure tells which colour
        // is off.
        const auto row = [](PillTheme theme, const char* name, const QColor& c) {
            QTest::addRow("%s %s", qPrintable(PillThemes::rawValue(theme)), name) << theme << QByteArray(name) << c;
        };
        const auto rado = [&](const char* name, const QColor& c) { row(PillTheme::rado, name, c); };
        const auto paper = [&](const char* name, const QColor& c) { row(PillTheme::paper, name, c); };
        for (const char* name : {"live", "wave", "spinner", "accent", "buttonFill"})
            rado(name, amber);
        rado("ok", rgb(0.28, 0.79, 0.47));
        rado("bad", rgb(1, 0.42, 0.42));
        rado("starting", rgb(1, 1, 1, 0.55));
        // The pill draws dark: the muted colour's dark value.
        rado("detail", rgb(154 / 255.0, 157 / 255.0, 163 / 255.0));
        rado("chipText", rgb(1, 1, 1, 0.6));
        rado("chipFill", rgb(1, 1, 1, 0.08));
        rado("buttonText", rgb(0, 0, 0, 0.85));
        paper("live", rgb(0.56, 0.97, 0.75));
        paper("ok", rgb(0.56, 0.97, 0.75));
        paper("accent", rgb(0.97, 0.63, 0.49));
        paper("bad", rgb(1, 0.48, 0.42));
        paper("wave", cream);
        paper("spinner", cream);
        paper("buttonFill", cream);
        // This row, detail and chipText have the same red, green and blue and differ only in
        // alpha: 0.7, 0.75 and 0.78.
        paper("starting", rgb(1, 0.9, 0.82, 0.7));
        paper("detail", rgb(1, 0.9, 0.82, 0.75));
        paper("chipText", rgb(1, 0.9, 0.82, 0.78));
        paper("chipFill", rgb(1, 1, 1, 0.11));
        paper("buttonText", rgb(0.08, 0.08, 0.33));
    }

    void coloursByTheme()
    {
        QFETCH(PillTheme, theme);
        QFETCH(QByteArray, name);
        QFETCH(QColor, colour);
        const QColor found = field(PillPalette::of(theme), name);
        QCOMPARE_COLOR(found, colour);
        // The tolerance of 0.005 allows for rounding yet stays well under 0.03, the smallest step
        // between those three.
        QVERIFY2(std::abs(found.alphaF() - colour.alphaF()) < 0.005, qPrintable(describe(found)));
    }

    // These two are plain numbers, not colours, so they can't go through the table above.
    void opacitiesByTheme()
    {
        QCOMPARE(PillPalette::of(PillTheme::paper).liveGlow, 0.9);
        QCOMPARE(PillPalette::of(PillTheme::paper).hairline, 0.16);
        QCOMPARE(PillPalette::of(PillTheme::rado).liveGlow, 0.8);
        QCOMPARE(PillPalette::of(PillTheme::rado).hairline, 0.11);
    }
};

QTEST_GUILESS_MAIN(TestPillPalette)
#include "TestPillPalette.moc"

/*
 * Turns a pill theme into a complete set of colours and strengths, returned by value. The paper
 * set is built from the felt colours; the rado set rests on one amber plus translucent white and
 * black.
 */
#include "PemzoClipboardKit/Pill/PillPalette.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Pill/Felt.h"

namespace pemzo {

namespace {

// The opacity runs from 0 to 1; a low one, as in the chip fills, lets the background show through.
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

PillPalette paper()
{
    PillPalette p;
    p.live = Felt::mint();
    p.liveGlow = 0.9;
    // One cream serves several roles, told apart by opacity: 1 for the wave, 0.78 for chip text,
    // 0.75 for the detail line and 0.7 here.
    p.starting = DivuPalette::withOpacity(Felt::cream(), 0.7);
    p.wave = Felt::cream();
    p.spinner = Felt::cream();
    p.accent = Felt::peach();
    p.ok = Felt::mint();
    p.bad = Felt::coral();
    p.detail = DivuPalette::withOpacity(Felt::cream(), 0.75);
    p.chipText = DivuPalette::withOpacity(Felt::cream(), 0.78);
    p.chipFill = white(0.11);
    p.buttonFill = Felt::cream();
    p.buttonText = Felt::ink();
    p.hairline = 0.16;
    return p;
}

// The pill always draws in the dark scheme, so the dynamic colours take their dark values.
PillPalette rado()
{
    // Resolved to a plain colour here, so the five fields that use it match and do not follow
    // later scheme changes.
    const QColor amber = DivuPalette::amber().resolve(DivuScheme::Value::dark);
    PillPalette p;
    p.live = amber;
    p.liveGlow = 0.8;
    p.starting = white(0.55);
    p.wave = amber;
    p.spinner = amber;
    p.accent = amber;
    p.ok = rgb(0.28, 0.79, 0.47);
    p.bad = rgb(1, 0.42, 0.42);
    p.detail = DivuPalette::muted().resolve(DivuScheme::Value::dark);
    p.chipText = white(0.6);
    p.chipFill = white(0.08);
    p.buttonFill = amber;
    // Slightly clear, so some of the amber button tints the text.
    p.buttonText = black(0.85);
    p.hairline = 0.11;
    return p;
}

} // namespace

PillPalette PillPalette::of(PillTheme theme)
{
    // With no default label, compilers can warn when a new theme has no case. Until it gets one,
    // such a theme falls out of the switch and takes the paper set.
    switch (theme) {
    case PillTheme::rado:
        return rado();
    case PillTheme::paper:
        break;
    }
    return paper();
}

} // namespace pemzo

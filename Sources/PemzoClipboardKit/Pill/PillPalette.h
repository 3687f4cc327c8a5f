#pragma once

#include "PemzoClipboardKit/Pill/PillTheme.h"

#include <QColor>

namespace pemzo {

// The colours the pill's parts are drawn in, one set per theme.
struct PillPalette {
    QColor live;          // the live dot while listening
    double liveGlow = 0;  // opacity of the live dot's own glow
    QColor starting;      // the hollow dot while the microphone starts
    QColor wave;          // the waveform's bars
    QColor spinner;       // the spinner while transcribing
    QColor accent;        // sparkles, and the clipboard of a done phase that is not ok
    QColor ok;            // the check mark of a done phase
    QColor bad;           // the warning sign of a failed phase
    QColor detail;        // the detail line
    QColor chipText;      // the mode chip's symbol and text
    QColor chipFill;      // the mode chip's capsule
    QColor buttonFill;    // the action button's capsule
    QColor buttonText;    // the action button's title
    double hairline = 0;  // opacity of the white outline around the pill

    static PillPalette of(PillTheme theme);
    bool operator==(const PillPalette&) const = default;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuScheme.h"

#include <QColor>

namespace pemzo {

// A colour with a light and a dark value, resolved when drawn.
struct DivuColor {
    QColor light;
    QColor dark;

    QColor resolve(DivuScheme::Value scheme) const { return scheme == DivuScheme::Value::dark ? dark : light; }
    QColor resolve(const QWidget* widget) const { return resolve(DivuScheme::of(widget)); }
    bool isFixed() const { return light == dark; }
    bool operator==(const DivuColor&) const = default;
};

// The shared palette. Each colour is made once, on first use.
class DivuPalette {
public:
    static DivuColor dynamic(const QColor& light, const QColor& dark) { return {light, dark}; }

    static const DivuColor& amber();
    static const DivuColor& amberInk();
    static const DivuColor& teal();
    static const DivuColor& hot();
    static const DivuColor& good();
    static const DivuColor& ink();
    static const DivuColor& surface();
    static const DivuColor& raised();
    static const DivuColor& selection();
    static const DivuColor& hairline();
    static const DivuColor& control();
    static const DivuColor& controlEdge();
    static const DivuColor& text();
    static const DivuColor& muted();
    static const DivuColor& faint();
    // Track of a switch that is off; also the progress bar's track.
    static const DivuColor& offTrack();

    // Adds amount to each sRGB channel, clamped to 1; alpha stays.
    static QColor brightened(const QColor& color, double amount);
    static QColor withOpacity(const QColor& color, double opacity);
};

// The few colours of the transcript reader, which paints its text, matches
// and times itself; values of their own beside the palette's.
class DivuReaderPalette {
public:
    static const DivuColor& text();
    static const DivuColor& faint();
    // The current match's box, the same in both schemes.
    static const DivuColor& amber();
    static const DivuColor& match();
    static const DivuColor& selection();
};

} // namespace pemzo

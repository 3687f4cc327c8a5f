#pragma once

#include "PemzoClipboardKit/Design/DivuSymbolGlyphs.h"

#include <QString>

class QPainter;

namespace pemzo {

// The glyphs of the styles' icons that the other tables don't draw: the whole
// vocabulary a style's icon may name, from the phone or built in.
class DivuStyleGlyphs {
public:
    static bool draws(const QString& name);
    // Draws name's glyph with the painter's round-capped pen; false when name has none here.
    static bool paint(QPainter* painter, const QString& name, const DivuSymbolGlyphs::Frame& frame);
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuSymbolGlyphs.h"

#include <QString>

class QPainter;

namespace pemzo {

// The cloud glyphs of the backups: a cloud outline with a mark inside it
// (the download's cloud is the batch window's, in DivuSymbolGlyphs).
class DivuCloudGlyphs {
public:
    static bool draws(const QString& name);
    // Draws name's glyph with the painter's round-capped pen; false when name has none here.
    static bool paint(QPainter* painter, const QString& name, const DivuSymbolGlyphs::Frame& frame);
};

} // namespace pemzo

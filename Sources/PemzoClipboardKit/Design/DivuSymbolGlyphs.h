#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace pemzo {

// The glyphs of the footer and launcher buttons, the notices, the recording pill and the dictation
// modes and the style rows, drawn for DivuSymbol in its style.
class DivuSymbolGlyphs {
public:
    // The size-by-size square a glyph fills, its stroke width and its ink.
    struct Frame {
        QRectF box;
        qreal stroke = 1;
        QColor color;
    };

    static bool draws(const QString& name);
    // Draws name's glyph with the painter's round-capped pen; false when name has none here.
    static bool paint(QPainter* painter, const QString& name, const Frame& frame);
};

} // namespace pemzo

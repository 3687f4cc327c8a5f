#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace pemzo {

// Simple line glyphs standing in for the named symbol images. A glyph is
// drawn in a square about as large as the font size it is asked at.
class DivuSymbol {
public:
    static void paint(QPainter* painter, const QString& name, const QRectF& frame, const QColor& color, qreal size,
                      QFont::Weight weight = QFont::Normal);
    // Whether a glyph of its own is drawn for this name (others get a plain mark).
    static bool isKnown(const QString& name);
};

} // namespace pemzo

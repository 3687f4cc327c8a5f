#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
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
    // The glyph as a menu icon: drawn at size in a side × side square, sharp at the screen's pixel ratio.
    static QIcon icon(const QString& name, const QColor& color, qreal ratio, int side = 16, qreal size = 12);
};

} // namespace pemzo

#pragma once

#include <QFont>

namespace pemzo {

// Design sizes are points on a 1x display, where one point is one pixel.
class DivuFont {
public:
    enum class Design { standard, rounded, monospaced };

    static QFont system(qreal size, QFont::Weight weight = QFont::Normal, Design design = Design::standard);
    // The design size a font from system() was made with.
    static qreal designSize(const QFont& font);
};

} // namespace pemzo

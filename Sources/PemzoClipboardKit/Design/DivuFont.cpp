#include "PemzoClipboardKit/Design/DivuFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace pemzo {

namespace {
qreal logicalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}
} // namespace

QFont DivuFont::system(qreal size, QFont::Weight weight, Design design)
{
    // No rounded system face on Linux; the rounded design falls back to the default one.
    QFont font = design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                              : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (design == Design::monospaced)
        font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(size * 72.0 / logicalDpi());
    font.setWeight(weight);
    return font;
}

qreal DivuFont::designSize(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

} // namespace pemzo

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <algorithm>

namespace pemzo {

namespace {
QColor hex(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }
} // namespace

// Function-local statics: made once on first use, thread-safe.
const DivuColor& DivuPalette::amber() { static const DivuColor c = dynamic(hex("#FF8A3D"), hex("#FF8A3D")); return c; }
const DivuColor& DivuPalette::amberInk() { static const DivuColor c = dynamic(hex("#C25410"), hex("#FF9A55")); return c; }
const DivuColor& DivuPalette::teal() { static const DivuColor c = dynamic(hex("#0B8A84"), hex("#3FD0C9")); return c; }
const DivuColor& DivuPalette::hot() { static const DivuColor c = dynamic(hex("#D92638"), hex("#FF4D5E")); return c; }
const DivuColor& DivuPalette::good() { static const DivuColor c = dynamic(hex("#1F9D55"), hex("#47C978")); return c; }
const DivuColor& DivuPalette::ink() { static const DivuColor c = dynamic(hex("#F6F6F7"), hex("#0A0B0D")); return c; }
const DivuColor& DivuPalette::surface() { static const DivuColor c = dynamic(white(0.75), white(0.045)); return c; }
const DivuColor& DivuPalette::raised() { static const DivuColor c = dynamic(black(0.045), white(0.055)); return c; }
const DivuColor& DivuPalette::selection() { static const DivuColor c = dynamic(black(0.075), white(0.095)); return c; }
const DivuColor& DivuPalette::hairline() { static const DivuColor c = dynamic(black(0.09), white(0.09)); return c; }
const DivuColor& DivuPalette::control() { static const DivuColor c = dynamic(white(1), white(0.07)); return c; }
const DivuColor& DivuPalette::controlEdge() { static const DivuColor c = dynamic(black(0.13), white(0.13)); return c; }
const DivuColor& DivuPalette::text() { static const DivuColor c = dynamic(hex("#16171A"), hex("#EDEEF0")); return c; }
const DivuColor& DivuPalette::muted() { static const DivuColor c = dynamic(hex("#5C5F66"), hex("#9A9DA3")); return c; }
const DivuColor& DivuPalette::faint() { static const DivuColor c = dynamic(hex("#8C8F96"), hex("#686C73")); return c; }
const DivuColor& DivuPalette::offTrack() { static const DivuColor c = dynamic(black(0.09), white(0.12)); return c; }

const DivuColor& DivuReaderPalette::text() { static const DivuColor c = DivuPalette::dynamic(hex("#16171A"), hex("#E6E7EA")); return c; }
const DivuColor& DivuReaderPalette::faint() { static const DivuColor c = DivuPalette::dynamic(hex("#8C8F96"), hex("#686C73")); return c; }
const DivuColor& DivuReaderPalette::amber() { static const DivuColor c = DivuPalette::dynamic(hex("#FF8A3D"), hex("#FF8A3D")); return c; }
const DivuColor& DivuReaderPalette::match()
{
    static const DivuColor c = DivuPalette::dynamic(DivuPalette::withOpacity(hex("#FF8A3D"), 0.26),
                                                    DivuPalette::withOpacity(hex("#FF8A3D"), 0.24));
    return c;
}
const DivuColor& DivuReaderPalette::selection()
{
    static const DivuColor c = DivuPalette::dynamic(DivuPalette::withOpacity(hex("#FF8A3D"), 0.24),
                                                    DivuPalette::withOpacity(hex("#FF8A3D"), 0.30));
    return c;
}

QColor DivuPalette::brightened(const QColor& color, double amount)
{
    const QColor rgb = color.toRgb();
    auto up = [amount](float channel) { return std::clamp(channel + float(amount), 0.0f, 1.0f); };
    return QColor::fromRgbF(up(rgb.redF()), up(rgb.greenF()), up(rgb.blueF()), rgb.alphaF());
}

QColor DivuPalette::withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace pemzo

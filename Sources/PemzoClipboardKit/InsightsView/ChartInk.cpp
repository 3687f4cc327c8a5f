/*
 * Supplies the charts' two colours: the palette's amber, and one built on first use and kept.
 */
#include "PemzoClipboardKit/InsightsView/ChartInk.h"

namespace pemzo {

const DivuColor& ChartInk::mac() { return DivuPalette::amber(); }

const DivuColor& ChartInk::phone()
{
    static const DivuColor c = DivuPalette::dynamic(QColor(0, 150, 142), QColor(36, 168, 161));
    return c;
}

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

namespace pemzo {

// The two colours of the insights charts.
class ChartInk {
public:
    // Words dictated, and clips copied on this computer.
    static const DivuColor& mac();
    // Clips that came from the phone.
    static const DivuColor& phone();
};

} // namespace pemzo

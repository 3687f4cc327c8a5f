#pragma once

class QScrollBar;

namespace pemzo {

// A thin overlay-like vertical scroll bar: a translucent grey handle on a
// clear track, so it reads on the light and the dark ground alike.
class DivuScrollBar {
public:
    static void quiet(QScrollBar* bar);
};

} // namespace pemzo

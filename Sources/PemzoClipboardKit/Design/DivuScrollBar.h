#pragma once

class QScrollArea;
class QScrollBar;

namespace pemzo {

// A thin overlay-like vertical scroll bar: a translucent grey handle on a
// clear track, so it reads on the light and the dark ground alike.
class DivuScrollBar {
public:
    static void quiet(QScrollBar* bar);
    // A frameless area that scrolls only up and down, with the quiet bar,
    // over its widget resized to fit, the window's background showing through.
    static void quietArea(QScrollArea* area);
};

} // namespace pemzo

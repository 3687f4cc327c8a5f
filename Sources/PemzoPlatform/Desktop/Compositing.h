#pragma once

namespace pemzo {

// Whether the desktop composites windows, so that a window's transparent
// pixels show what lies behind it. Without a compositor X11 draws them black,
// and shaped windows need a mask instead.
namespace Compositing {

// On X11: a compositing manager owns the _NET_WM_CM_S<screen> selection.
// Other platforms compose their windows themselves: true.
bool isActive();

} // namespace Compositing

} // namespace pemzo

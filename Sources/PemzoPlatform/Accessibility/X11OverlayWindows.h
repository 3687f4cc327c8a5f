#pragma once

#include "PemzoPlatform/Accessibility/OverlayWindows.h"

typedef struct _XDisplay Display;

namespace pemzo {

// Input shapes through the X shape extension, the overlay's marks through
// _NET_WM_DESKTOP and _NET_WM_STATE, on Qt's own X connection (so the
// requests keep their order with Qt's mapping of the window, and Qt adds its
// own states to ours when it maps it).
class X11OverlayWindows final : public OverlayWindows {
public:
    // Qt's display when its platform is xcb; without one every call does nothing.
    X11OverlayWindows();

    bool isConnected() const { return m_display != nullptr; }
    // Whether the server has the shape extension with input shapes (version 1.1).
    bool hasInputShapes() const { return m_shapes; }

    void setInputRegion(QWindow* window, const QRegion& region) override;
    void markAsOverlay(QWindow* window) override;
    bool isComposited() override;

private:
    Display* m_display = nullptr;
    bool m_shapes = false;
};

} // namespace pemzo

#pragma once

#include <QRegion>
#include <QtGlobal>

#include <memory>

class QWindow;

namespace pemzo {

// What the window system needs to know about a floating overlay that is
// mostly clear: which part of it takes the mouse, that it shows on every
// workspace and stays out of taskbars and window switching. Main thread only.
class OverlayWindows {
    Q_DISABLE_COPY(OverlayWindows)
public:
    OverlayWindows() = default;
    virtual ~OverlayWindows() = default;

    // Clicks and wheel turns inside the region (the window's own coordinates)
    // reach the window; elsewhere they go to the window below. An empty region
    // lets everything through.
    virtual void setInputRegion(QWindow* window, const QRegion& region) = 0;
    // On every workspace, left out of taskbars, pagers and window switching;
    // called before each time the window shows (a shown one keeps its marks).
    virtual void markAsOverlay(QWindow* window) = 0;
    // Whether a compositing manager blends clear pixels with what is below;
    // without one they show black.
    virtual bool isComposited() = 0;

    // The X11 backing on an X server (XWayland included), else the in-memory
    // one: other platforms have no input shapes to set.
    static std::unique_ptr<OverlayWindows> forPlatform();
};

} // namespace pemzo

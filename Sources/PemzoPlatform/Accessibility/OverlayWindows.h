#pragma once

#include <QRegion>
#include <QtGlobal>

#include <memory>

class QWindow;

namespace pemzo {

// What the window system needs to know about a floating overlay that is
// mostly clear: which part of it takes the mouse, and that it shows on every
// workspace. Main thread only.
class OverlayWindows {
    Q_DISABLE_COPY(OverlayWindows)
public:
    OverlayWindows() = default;
    virtual ~OverlayWindows() = default;

    // Clicks and wheel turns inside the region (the window's own coordinates)
    // reach the window; elsewhere they go to the window below. An empty region
    // lets everything through.
    virtual void setInputRegion(QWindow* window, const QRegion& region) = 0;
    // Keeps the window on every workspace; called before each time it shows.
    virtual void showOnAllWorkspaces(QWindow* window) = 0;

    // The X11 backing on an X server (XWayland included), else the in-memory
    // one: other platforms have no input shapes to set.
    static std::unique_ptr<OverlayWindows> forPlatform();
};

} // namespace pemzo

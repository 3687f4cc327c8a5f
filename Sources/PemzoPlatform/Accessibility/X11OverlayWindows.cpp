/*
 * Shapes the mouse input of overlay windows and marks them for the window manager, on the X
 * connection Qt already holds. The factory picks this backing or the in-memory one by Qt's
 * platform name. The constructor borrows the display and checks the shape extension once, and the
 * later calls return early when what they need is absent. Marks have to be written while the
 * window is hidden, whereas a region may be set at any time.
 */
#include "PemzoPlatform/Accessibility/X11OverlayWindows.h"

#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Desktop/Compositing.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace pemzo {

namespace {

// All desktops, in _NET_WM_DESKTOP's terms.
constexpr unsigned long everyDesktop = 0xFFFFFFFF;

// Null before the application object exists or when Qt doesn't run on X11. Qt owns the connection,
// so it must not be closed here.
Display* qtDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Window coordinates to the server's pixels, rounded outwards so nothing of
// the region is lost.
XRectangle pixels(const QRect& rect, qreal ratio)
{
    // QRect::right() is the last column inside, hence the + 1 to get the outer edge. At ratio 1.5,
    // a rect with left 1 and width 3 has right() 3: left is floor(1.5) = 1, right is ceil(4 * 1.5)
    // = 6, and the width is 5.
    const int left = int(std::floor(rect.left() * ratio));
    const int top = int(std::floor(rect.top() * ratio));
    const int right = int(std::ceil((rect.right() + 1) * ratio));
    const int bottom = int(std::ceil((rect.bottom() + 1) * ratio));
    return XRectangle{short(left), short(top), static_cast<unsigned short>(right - left),
                      static_cast<unsigned short>(bottom - top)};
}

} // namespace

std::unique_ptr<OverlayWindows> OverlayWindows::forPlatform()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11OverlayWindows>();
    return std::make_unique<MemoryOverlayWindows>();
}

X11OverlayWindows::X11OverlayWindows() : m_display(qtDisplay())
{
    if (!m_display)
        return;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Input shapes came with version 1.1 of the extension, so its mere presence isn't enough.
    m_shapes = XShapeQueryExtension(m_display, &event, &error) && XShapeQueryVersion(m_display, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 1));
}

void X11OverlayWindows::setInputRegion(QWindow* window, const QRegion& region)
{
    if (!m_display || !m_shapes || !window)
        return;
    const qreal ratio = window->devicePixelRatio();
    std::vector<XRectangle> rectangles;
    rectangles.reserve(size_t(region.rectCount()));
    for (const QRect& rect : region)
        rectangles.push_back(pixels(rect, ratio));
    // ShapeSet replaces the former shape, and zero rectangles leave an empty one that takes no
    // clicks. Unsorted promises the server nothing about order or overlap, which matters because
    // outward rounding can make neighbouring rectangles overlap.
    XShapeCombineRectangles(m_display, Window(window->winId()), ShapeInput, 0, 0, rectangles.data(),
                            int(rectangles.size()), ShapeSet, Unsorted);
    // Xlib buffers requests; flushing sends them now without waiting for a reply.
    XFlush(m_display);
}

void X11OverlayWindows::markAsOverlay(QWindow* window)
{
    // The window manager reads both when the window maps.
    if (!m_display || !window || window->isVisible())
        return;
    const Window id = Window(window->winId());
    // Xlib takes format-32 data as an array of longs, even where a long has 64 bits, so this must
    // not become a 32-bit integer.
    const unsigned long desktop = everyDesktop;
    XChangeProperty(m_display, id, XInternAtom(m_display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);

    const Atom stateName = XInternAtom(m_display, "_NET_WM_STATE", False);
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The states already on the window are read first because the write below replaces the whole
    // list.
    if (XGetWindowProperty(m_display, id, stateName, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (type == XA_ATOM && format == 32)
            states.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
        XFree(data);
    }
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const Atom state = XInternAtom(m_display, name, False);
        // Adding only missing states keeps the list free of duplicates when the window is marked
        // before each showing.
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    XChangeProperty(m_display, id, stateName, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    XFlush(m_display);
}

bool X11OverlayWindows::isComposited() { return Compositing::isActive(); }

} // namespace pemzo

// Overlay settings as the X server keeps them: the input shape set from a
// region (empty takes nothing), and _NET_WM_DESKTOP for every workspace.

#include "PemzoPlatform/Accessibility/X11OverlayWindows.h"
#include "Support/XvfbSession.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTest>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace pemzo;

namespace {

// Handed to execWithXvfb in main and read in initTestCase, where any text in it skips the whole
// run.
QString g_skipReason;

// Reads the input shape back from the server as QRects, in the server's own order. An empty list
// means that no part of the window takes input.
QList<QRect> inputShape(Display* display, QWindow& window)
{
    // Waits until the server has handled the requests sent so far, or the old shape could be read.
    // False keeps the queued events, which Qt still has to process on this connection.
    XSync(display, False);
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, Window(window.winId()), ShapeInput, &count, &ordering);
    QList<QRect> out;
    for (int i = 0; i < count; ++i)
        out.append(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    if (rects)
        XFree(rects);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(QList<QRect>)

class TestX11OverlayWindows : public QObject {
    Q_OBJECT
private:
    // Borrowed from Qt in initTestCase, so it is not closed here.
    Display* m_display = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        // Qt's own connection, the one the requests go out on, so reading them back waits for them.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        m_display = x11->display();
        QVERIFY(m_display);
        // The factory has to choose the X11 class in this session, since the tests below build
        // that class directly.
        QVERIFY(dynamic_cast<X11OverlayWindows*>(OverlayWindows::forPlatform().get()));
    }

    void inputShapeFollowsTheRegion_data()
    {
        QTest::addColumn<QRegion>("region");
        QTest::addColumn<QList<QRect>>("shape");
        QTest::newRow("one rectangle") << QRegion(10, 6, 200, 36) << QList<QRect>{QRect(10, 6, 200, 36)};
        // The rectangles share no rows (0 to 9 and 30 to 34), so the region isn't cut into more
        // bands and the list can be compared in order from the top.
        QTest::newRow("two rectangles") << (QRegion(0, 0, 20, 10) + QRegion(40, 30, 5, 5))
                                        << QList<QRect>{QRect(0, 0, 20, 10), QRect(40, 30, 5, 5)};
        QTest::newRow("empty takes nothing") << QRegion() << QList<QRect>{};
    }

    void inputShapeFollowsTheRegion()
    {
        QFETCH(QRegion, region);
        QFETCH(QList<QRect>, shape);
        X11OverlayWindows windows;
        QVERIFY(windows.isConnected());
        QVERIFY(windows.hasInputShapes());
        QRasterWindow window;
        window.resize(560, 150);
        // Makes the native window without showing it, since the shape belongs to a window ID that
        // must exist first.
        window.create();
        // The whole window until told otherwise.
        QCOMPARE(inputShape(m_display, window), QList<QRect>{QRect(0, 0, 560, 150)});
        windows.setInputRegion(&window, region);
        QCOMPARE(inputShape(m_display, window), shape);
    }

    void overlayIsOnEveryWorkspaceAndOutOfTheTaskbar()
    {
        X11OverlayWindows windows;
        QRasterWindow window;
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.resize(100, 100);
        window.create();
        // Marked before mapping and read back after it, so the test fails if showing the window
        // loses these settings.
        windows.markAsOverlay(&window);
        // Qt adds its own states to these when it maps the window.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        XSync(m_display, False);
        const Window id = Window(window.winId());
        // All desktops is 0xFFFFFFFF in the window manager hints. Sign-extended to a 64-bit long
        // it becomes 0xFFFFFFFFFFFFFFFF, and the cast to quint32 below cuts it back.
        const QList<unsigned long> desktop = property(id, "_NET_WM_DESKTOP", XA_CARDINAL);
        QCOMPARE(desktop.size(), 1);
        // Xlib hands 32-bit items over as longs, sign and all.
        QCOMPARE(quint32(desktop[0]), 0xFFFFFFFFu);
        const QList<unsigned long> states = property(id, "_NET_WM_STATE", XA_ATOM);
        for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                 "_NET_WM_STATE_ABOVE"})
            QVERIFY2(states.contains(XInternAtom(m_display, name, False)), name);
    }

private:
    // Returns the items of a window property, or an empty list if it is absent or has another
    // type. It asks for up to 1024 units of 32 bits from the start, far more than these properties
    // hold.
    QList<unsigned long> property(Window window, const char* name, Atom type)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QList<unsigned long> out;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 1024, False, type, &actual,
                               &format, &count, &after, &data)
                == Success
            && data) {
            // Items of format 32 arrive as an array of longs, 8 bytes each on 64-bit Linux, so
            // this cast suits only properties of that format.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            out = QList<unsigned long>(items, items + count);
            XFree(data);
        }
        return out;
    }
};

// Stands in for QTEST_MAIN, so that the helper gets the application class and the skip reason
// along with the test class.
int main(int argc, char** argv)
{
    return test::execWithXvfb<TestX11OverlayWindows, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestX11OverlayWindows.moc"

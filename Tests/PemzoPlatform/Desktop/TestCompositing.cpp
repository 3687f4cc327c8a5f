// Whether the desktop composites, on a private X server: none at first, then
// a compositing manager as the window manager's selection names one.

#include "PemzoPlatform/Desktop/Compositing.h"
#include "Support/XvfbSession.h"

#include <QGuiApplication>
#include <QTest>

#include <X11/Xlib.h>

using namespace pemzo;

namespace {

QString g_skipReason;

} // namespace

class TestCompositing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compositorIsTheOwnerOfTheScreensSelection()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QVERIFY(!Compositing::isActive());

        // A compositor of our own: a window that owns _NET_WM_CM_S0.
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
        XSetSelectionOwner(display, selection, window, CurrentTime);
        XSync(display, False);
        QVERIFY(Compositing::isActive());

        XDestroyWindow(display, window);
        XCloseDisplay(display);
        QTRY_VERIFY(!Compositing::isActive());
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestCompositing, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestCompositing.moc"

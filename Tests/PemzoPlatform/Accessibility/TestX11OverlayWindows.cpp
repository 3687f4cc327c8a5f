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

QString g_skipReason;

QList<QRect> inputShape(Display* display, QWindow& window)
{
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
        QVERIFY(dynamic_cast<X11OverlayWindows*>(OverlayWindows::forPlatform().get()));
    }

    void inputShapeFollowsTheRegion_data()
    {
        QTest::addColumn<QRegion>("region");
        QTest::addColumn<QList<QRect>>("shape");
        QTest::newRow("one rectangle") << QRegion(10, 6, 200, 36) << QList<QRect>{QRect(10, 6, 200, 36)};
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
        window.create();
        // The whole window until told otherwise.
        QCOMPARE(inputShape(m_display, window), QList<QRect>{QRect(0, 0, 560, 150)});
        windows.setInputRegion(&window, region);
        QCOMPARE(inputShape(m_display, window), shape);
    }

    void staysOnEveryWorkspace()
    {
        X11OverlayWindows windows;
        QRasterWindow window;
        window.resize(100, 100);
        window.create();
        windows.showOnAllWorkspaces(&window);
        XSync(m_display, False);
        const Atom desktop = XInternAtom(m_display, "_NET_WM_DESKTOP", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QCOMPARE(XGetWindowProperty(m_display, Window(window.winId()), desktop, 0, 1, False, XA_CARDINAL, &type, &format,
                                    &count, &after, &data),
                 Success);
        QCOMPARE(count, 1ul);
        // Xlib hands 32-bit items over as longs, sign and all.
        const quint32 value = quint32(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        QCOMPARE(value, 0xFFFFFFFFu);
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestX11OverlayWindows, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestX11OverlayWindows.moc"

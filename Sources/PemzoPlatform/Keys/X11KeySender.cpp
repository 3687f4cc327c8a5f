#include "PemzoPlatform/Keys/X11KeySender.h"

#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QByteArray>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pemzo {

X11KeySender::X11KeySender(const QByteArray& display)
{
    m_display = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (m_display) {
        int event = 0, error = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
}

X11KeySender::~X11KeySender()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11KeySender::isAvailable()
{
    return m_display && m_hasXTest;
}

bool X11KeySender::press(quint16 macKeyCode, bool control, bool shift)
{
    if (!isAvailable())
        return false;
    const auto key = X11KeyMap::x11Keycode(macKeyCode);
    const KeyCode controlKey = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
    if (!key || (control && !controlKey) || (shift && !shiftKey))
        return false;
    if (control)
        XTestFakeKeyEvent(m_display, controlKey, True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(m_display, KeyCode(*key), True, CurrentTime);
    XTestFakeKeyEvent(m_display, KeyCode(*key), False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(m_display, controlKey, False, CurrentTime);
    XSync(m_display, False);
    return true;
}

} // namespace pemzo

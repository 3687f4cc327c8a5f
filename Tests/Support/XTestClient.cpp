#include "Support/XTestClient.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pemzo::test {

namespace {

bool refused = false;

int noteError(Display*, XErrorEvent*)
{
    refused = true;
    return 0;
}

} // namespace

XTestClient::XTestClient() : m_display(XOpenDisplay(nullptr)) {}

XTestClient::~XTestClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XTestClient::openFocusedWindow()
{
    const Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

QList<XTestClient::KeySeen> XTestClient::keysSeen()
{
    QList<KeySeen> seen;
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress || event.type == KeyRelease)
            seen.append({int(event.xkey.keycode), event.type == KeyPress, event.xkey.state});
    }
    return seen;
}

void XTestClient::key(int keycode, bool down)
{
    XTestFakeKeyEvent(m_display, keycode, down, 0);
    XSync(m_display, False);
}

void XTestClient::chord(const QList<int>& keys)
{
    for (const int keycode : keys)
        key(keycode, true);
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        key(*it, false);
}

bool XTestClient::numLockOn()
{
    XkbStateRec state;
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    return state.locked_mods & Mod2Mask;
}

void XTestClient::grab(int keycode, unsigned int mask)
{
    XGrabKey(m_display, keycode, mask, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
}

bool XTestClient::grabEveryVariant(int keycode, unsigned int mask)
{
    refused = false;
    XSync(m_display, False);
    const auto previous = XSetErrorHandler(&noteError);
    for (const unsigned int variant : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(m_display, keycode, mask | variant, DefaultRootWindow(m_display), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return !refused;
}

void XTestClient::ungrabAll()
{
    XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

} // namespace pemzo::test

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

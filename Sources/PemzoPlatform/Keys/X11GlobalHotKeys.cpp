#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"

#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHotKeys, "app.pemzo.mac.hotkeys")

// Grab errors arrive asynchronously through Xlib's process-wide handler; it
// is swapped in only around one grab, on the main thread, and notes only the
// errors of the connection being grabbed on.
Display* grabbingDisplay = nullptr;
bool grabRefused = false;

int noteGrabError(Display* display, XErrorEvent* error)
{
    if (display == grabbingDisplay && error->request_code == X_GrabKey)
        grabRefused = true;
    return 0;
}

unsigned int modifierMaskOf(Display* display, KeySym keysym)
{
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) {
                mask = 1u << modifier;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

} // namespace

X11GlobalHotKeys::X11GlobalHotKeys(QObject* parent) : GlobalHotKeys(parent)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        qCInfo(lcHotKeys) << "no X display; global hot keys are unavailable";
        return;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    if (!supported)
        qCInfo(lcHotKeys) << "the X server cannot make auto-repeat detectable";
    readMasks();
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalHotKeys::readEvents);
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    if (!m_display)
        return;
    for (const Grab& grab : std::as_const(m_grabs))
        ungrab(grab);
    delete m_notifier;
    XCloseDisplay(m_display);
}

void X11GlobalHotKeys::readMasks()
{
    m_altMask = modifierMaskOf(m_display, XK_Alt_L);
    if (!m_altMask)
        m_altMask = Mod1Mask;
    m_superMask = modifierMaskOf(m_display, XK_Super_L);
    if (!m_superMask)
        m_superMask = Mod4Mask;
    m_numLockMask = modifierMaskOf(m_display, XK_Num_Lock);
}

unsigned int X11GlobalHotKeys::maskFor(quint32 carbonModifiers) const
{
    unsigned int mask = 0;
    if (carbonModifiers & cmdKey)
        mask |= m_superMask;
    if (carbonModifiers & shiftKey)
        mask |= ShiftMask;
    if (carbonModifiers & optionKey)
        mask |= m_altMask;
    if (carbonModifiers & controlKey)
        mask |= ControlMask;
    return mask;
}

QList<unsigned int> X11GlobalHotKeys::lockVariants() const
{
    QList<unsigned int> variants{0, LockMask};
    if (m_numLockMask)
        variants << m_numLockMask << (m_numLockMask | LockMask);
    return variants;
}

GlobalHotKeys::Result X11GlobalHotKeys::registerKey(quint16 macKeyCode, quint32 carbonModifiers)
{
    if (!m_display)
        return {Outcome::unavailable, 0};
    const auto keycode = X11KeyMap::x11Keycode(macKeyCode);
    if (!keycode)
        return {Outcome::unavailable, 0};
    Grab grab;
    grab.keycode = *keycode;
    grab.mask = maskFor(carbonModifiers);
    // X lets a client grab its own combination twice and one ungrab would
    // then end both; a second registration counts as taken instead.
    for (const Grab& existing : std::as_const(m_grabs))
        if (existing.keycode == grab.keycode && existing.mask == grab.mask)
            return {Outcome::taken, 0};

    const Window root = DefaultRootWindow(m_display);
    XSync(m_display, False);
    grabbingDisplay = m_display;
    grabRefused = false;
    const auto previous = XSetErrorHandler(noteGrabError);
    for (const unsigned int variant : lockVariants())
        XGrabKey(m_display, int(grab.keycode), grab.mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    grabbingDisplay = nullptr;

    if (grabRefused) {
        // Some variants may have been granted before one was refused.
        ungrab(grab);
        XSync(m_display, False);
        qCInfo(lcHotKeys) << "a hot key is taken by another application";
        return {Outcome::taken, 0};
    }
    const quint32 id = m_nextId++;
    m_grabs.insert(id, grab);
    // XSync may have queued events that the notifier will not announce.
    QTimer::singleShot(0, this, &X11GlobalHotKeys::readEvents);
    return {Outcome::registered, id};
}

void X11GlobalHotKeys::unregisterKey(quint32 id)
{
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    ungrab(*it);
    m_grabs.erase(it);
    XFlush(m_display);
}

void X11GlobalHotKeys::ungrab(const Grab& grab)
{
    const Window root = DefaultRootWindow(m_display);
    for (const unsigned int variant : lockVariants())
        XUngrabKey(m_display, int(grab.keycode), grab.mask | variant, root);
}

void X11GlobalHotKeys::readEvents()
{
    if (!m_display)
        return;
    const unsigned int relevant = ShiftMask | ControlMask | m_altMask | m_superMask;
    QList<QPair<quint32, bool>> fired;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const auto keycode = quint32(event.xkey.keycode);
        for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
            if (it->keycode != keycode)
                continue;
            if (event.type == KeyPress) {
                // Repeats of a held key come as further presses.
                if (it->down || (event.xkey.state & relevant) != it->mask)
                    continue;
                it->down = true;
                fired.append({it.key(), true});
            } else if (it->down) {
                // The modifiers may already be up when the key is let go.
                it->down = false;
                fired.append({it.key(), false});
            }
        }
    }
    for (const auto& [id, down] : fired) {
        if (down)
            Q_EMIT pressed(id);
        else
            Q_EMIT released(id);
    }
}

} // namespace pemzo

#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"

#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <variant>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHotKeys, "app.pemzo.mac.hotkeys")

// Grab errors arrive asynchronously through Xlib's process-wide handler; it
// is swapped in only around one grab, on the main thread, and notes only the
// errors of the connection being grabbed on.
Display* grabbingDisplay = nullptr;
QSet<unsigned long> refusedSerials;

int noteGrabError(Display* display, XErrorEvent* error)
{
    if (display == grabbingDisplay && error->request_code == X_GrabKey)
        refusedSerials.insert(error->serial);
    return 0;
}

// Every combination of the eight modifier bits.
QList<unsigned int> everyMask()
{
    QList<unsigned int> masks;
    for (unsigned int mask = 0; mask < 256; ++mask)
        masks.append(mask);
    return masks;
}

// A combination as X names it, for the log: "Alt+space".
QString describe(Display* display, quint32 keycode, unsigned int mask)
{
    QString text;
    if (mask & ControlMask)
        text += QStringLiteral("Ctrl+");
    if (mask & Mod1Mask)
        text += QStringLiteral("Alt+");
    if (mask & ShiftMask)
        text += QStringLiteral("Shift+");
    if (mask & Mod4Mask)
        text += QStringLiteral("Super+");
    const char* name = XKeysymToString(XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0));
    return text + (name ? QString::fromLatin1(name) : QStringLiteral("a key without a name"));
}

bool isLevelShift(KeySym keysym)
{
    return keysym == XK_ISO_Level3_Shift || keysym == XK_ISO_Level3_Latch || keysym == XK_ISO_Level3_Lock
        || keysym == XK_ISO_Level5_Shift || keysym == XK_Mode_switch;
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

QList<unsigned int> X11GlobalHotKeys::grabMasks(quint32 keycode, const QList<unsigned int>& masks)
{
    const Window root = DefaultRootWindow(m_display);
    XSync(m_display, False);
    grabbingDisplay = m_display;
    refusedSerials.clear();
    const auto previous = XSetErrorHandler(noteGrabError);
    QHash<unsigned long, unsigned int> serials;
    for (const unsigned int mask : masks) {
        serials.insert(NextRequest(m_display), mask);
        XGrabKey(m_display, int(keycode), mask, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    grabbingDisplay = nullptr;
    QList<unsigned int> refused;
    for (const unsigned long serial : std::as_const(refusedSerials))
        if (serials.contains(serial))
            refused.append(serials.value(serial));
    return refused;
}

GlobalHotKeys::Result X11GlobalHotKeys::keep(Grab grab)
{
    const quint32 id = m_nextId++;
    m_grabs.insert(id, grab);
    // XSync may have queued events that the notifier will not announce.
    QTimer::singleShot(0, this, &X11GlobalHotKeys::readEvents);
    return {Outcome::registered, id};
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
        if (existing.keycode == grab.keycode
            && (existing.kind != Kind::exact || existing.mask == grab.mask))
            return {Outcome::taken, 0};

    for (const unsigned int variant : lockVariants())
        grab.masks.append(grab.mask | variant);
    if (!grabMasks(grab.keycode, grab.masks).isEmpty()) {
        // Some variants may have been granted before one was refused.
        ungrab(grab);
        XSync(m_display, False);
        noteRefusal(grab.keycode, grab.mask);
        return {Outcome::taken, 0};
    }
    m_refusals.remove({grab.keycode, grab.mask});
    return keep(grab);
}

void X11GlobalHotKeys::noteRefusal(quint32 keycode, unsigned int mask)
{
    // Registrations are tried again on every change of the key state: one
    // line until the combination registers.
    if (m_refusals.contains({keycode, mask}))
        return;
    m_refusals.insert({keycode, mask});
    qCInfo(lcHotKeys).noquote() << describe(m_display, keycode, mask) << "is taken by another application";
}

std::variant<X11GlobalHotKeys::Grab, GlobalHotKeys::Result> X11GlobalHotKeys::wholeKey(quint16 macKeyCode,
                                                                                        Kind kind) const
{
    if (!m_display)
        return Result{Outcome::unavailable, 0};
    const auto keycode = X11KeyMap::x11Keycode(macKeyCode);
    if (!keycode)
        return Result{Outcome::unavailable, 0};
    // Grabbed whatever the modifiers: no other registration of the key may share it.
    for (const Grab& existing : std::as_const(m_grabs))
        if (existing.keycode == *keycode)
            return Result{Outcome::taken, 0};
    Grab grab;
    grab.kind = kind;
    grab.keycode = *keycode;
    grab.masks = {AnyModifier};
    return grab;
}

GlobalHotKeys::Result X11GlobalHotKeys::registerKeyUnderAnyModifiers(quint16 macKeyCode)
{
    auto made = wholeKey(macKeyCode, Kind::anyModifiers);
    if (const auto* result = std::get_if<Result>(&made))
        return *result;
    Grab& grab = std::get<Grab>(made);
    if (!grabMasks(grab.keycode, grab.masks).isEmpty()) {
        // Someone holds the key with some modifiers (a window manager's
        // Alt+Esc): take every combination still free.
        const QList<unsigned int> refused = grabMasks(grab.keycode, everyMask());
        grab.masks.clear();
        for (const unsigned int mask : everyMask())
            if (!refused.contains(mask))
                grab.masks.append(mask);
        for (const unsigned int variant : lockVariants())
            if (refused.contains(variant)) {
                ungrab(grab);
                XSync(m_display, False);
                noteRefusal(grab.keycode, 0);
                return {Outcome::taken, 0};
            }
    }
    m_refusals.remove({grab.keycode, 0});
    return keep(grab);
}

GlobalHotKeys::Result X11GlobalHotKeys::holdModifierKey(quint16 macKeyCode)
{
    auto made = wholeKey(macKeyCode, Kind::keyItself);
    if (const auto* result = std::get_if<Result>(&made))
        return *result;
    const Grab& grab = std::get<Grab>(made);
    if (!grabMasks(grab.keycode, grab.masks).isEmpty())
        return {Outcome::taken, 0};
    return keep(grab);
}

bool X11GlobalHotKeys::shiftsLevel(quint16 macKeyCode) const
{
    if (!m_display)
        return false;
    const auto keycode = X11KeyMap::x11Keycode(macKeyCode);
    if (!keycode)
        return false;
    // Asked of the server, so a layout switched a moment ago counts; the
    // first column of each of the first two groups.
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(m_display, KeyCode(*keycode), 1, &perKeycode);
    if (!syms)
        return false;
    bool shifts = false;
    for (int column = 0; column < perKeycode && column <= 2; column += 2)
        shifts = shifts || isLevelShift(syms[column]);
    XFree(syms);
    return shifts;
}

void X11GlobalHotKeys::unregisterKey(quint32 id)
{
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    const Grab gone = *it;
    ungrab(gone);
    m_grabs.erase(it);
    if (gone.keycode == m_heldModifier)
        m_heldModifier = 0;
    XFlush(m_display);
}

void X11GlobalHotKeys::ungrab(const Grab& grab)
{
    const Window root = DefaultRootWindow(m_display);
    for (const unsigned int mask : grab.masks)
        XUngrabKey(m_display, int(grab.keycode), mask, root);
}

void X11GlobalHotKeys::handOn(quint32 keycode, unsigned long time)
{
    // The held modifier lets the keyboard go; the key goes again, through
    // XTest, now to the focused window, with the modifiers that are down. A
    // key that XTest's own device holds (another XTest client typed it)
    // would not go down again: that device lets it go first, while the
    // grab still takes the release.
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    XUngrabKeyboard(m_display, time);
    XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    XFlush(m_display);
    m_heldModifier = 0;
}

void X11GlobalHotKeys::readEvents()
{
    if (!m_display)
        return;
    const unsigned int relevant = ShiftMask | ControlMask | m_altMask | m_superMask;
    QList<QPair<quint32, bool>> fired;
    bool mappingChanged = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            mappingChanged = true;
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const auto keycode = quint32(event.xkey.keycode);
        bool claimed = false; // a hot key's own key, a repeat of one, or the held modifier
        for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
            if (it->keycode != keycode)
                continue;
            if (it->kind == Kind::keyItself) {
                m_heldModifier = event.type == KeyPress ? keycode : 0;
                claimed = true;
                continue;
            }
            if (event.type == KeyPress) {
                // Repeats of a held key come as further presses.
                if (it->down) {
                    claimed = true;
                    continue;
                }
                if (it->kind == Kind::exact && (event.xkey.state & relevant) != it->mask)
                    continue;
                it->down = true;
                claimed = true;
                fired.append({it.key(), true});
            } else if (it->down) {
                // The modifiers may already be up when the key is let go.
                it->down = false;
                fired.append({it.key(), false});
            }
        }
        if (event.type == KeyPress && !claimed && m_heldModifier && keycode != m_heldModifier
            && !IsModifierKey(XkbKeycodeToKeysym(m_display, KeyCode(keycode), 0, 0)))
            handOn(keycode, event.xkey.time);
    }
    if (mappingChanged) {
        readMasks();
        Q_EMIT layoutChanged();
    }
    for (const auto& [id, down] : fired) {
        if (down)
            Q_EMIT pressed(id);
        else
            Q_EMIT released(id);
    }
}

} // namespace pemzo

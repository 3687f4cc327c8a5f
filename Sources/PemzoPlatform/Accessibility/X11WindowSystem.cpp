/*
 * Finds, describes and activates windows over an X connection of its own, and names applications
 * from their desktop entries. Windows are tied to processes by _NET_WM_PID, which the lookups by
 * process and the description of a window both rest on. The window manager's root properties are
 * asked first, with plain Xlib queries as the fallback when they are absent. Finding the active
 * window and activating one run under a temporary error handler, since another program's window
 * can vanish between two requests.
 */
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"

#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pemzo {

namespace {

// With False the atom is created when it doesn't exist yet, so a name always yields an atom that
// can be compared.
Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// One property as raw items; empty when absent or of another format.
QByteArray property(Display* display, Window window, Atom name, Atom type, int format)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length 1024 counts 32-bit units whatever the format: up to 1024 windows or atoms, or
    // 4096 bytes of text.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &actualFormat, &count, &after,
                           &data) != Success
        || !data)
        return {};
    QByteArray out;
    // On a type mismatch Xlib still succeeds and may hand back a buffer, so the type and format
    // are checked here and the buffer is freed either way.
    if (actualType == type && actualFormat == format) {
        // Format-32 items come as longs from Xlib.
        const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
        // Where a long has 8 bytes, three windows make 24 bytes; readers must step by
        // sizeof(long), not by 4.
        out = QByteArray(reinterpret_cast<const char*>(data), int(count) * itemSize);
    }
    XFree(data);
    return out;
}

std::optional<unsigned long> windowProperty(Display* display, Window window, Atom name)
{
    const QByteArray raw = property(display, window, name, XA_WINDOW, 32);
    // An absent property gives an empty array, which must not be dereferenced. A stored 0 passes
    // and is left to the caller to judge.
    if (raw.size() < int(sizeof(long)))
        return std::nullopt;
    return *reinterpret_cast<const unsigned long*>(raw.constData());
}

// The kernel cuts this name to 15 characters and ends it with a newline, which trimmed() removes.
// Empty when the process is gone.
QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {};
}

// Xlib's default handler ends the program on an error such as BadWindow; this one lets the failed
// call return instead.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

X11WindowSystem::X11WindowSystem(const QByteArray& display)
{
    // A null name makes Xlib use the DISPLAY variable. On failure the display stays null;
    // activeWindow() and activate() then give nothing, and application() falls back on the program
    // name alone.
    m_display = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
}

X11WindowSystem::~X11WindowSystem()
{
    if (m_display)
        XCloseDisplay(m_display);
}

qint64 X11WindowSystem::ownPid() const
{
    return qint64(::getpid());
}

bool X11WindowSystem::isRunning(qint64 pid)
{
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
    // user. The pid > 0 test comes first because kill() takes 0 and negative numbers as process
    // groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Needs an open display. Zero or negative values read as absent, so a result is always a positive
// pid.
std::optional<qint64> X11WindowSystem::pidOf(unsigned long window)
{
    const QByteArray raw = property(m_display, window, atom(m_display, "_NET_WM_PID"), XA_CARDINAL, 32);
    if (raw.size() < int(sizeof(long)))
        return std::nullopt;
    const long pid = *reinterpret_cast<const long*>(raw.constData());
    return pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

std::optional<WindowInfo> X11WindowSystem::describe(unsigned long window)
{
    // A focus window may be a child of the window that carries the owner.
    Window current = window;
    // Climbs from the window through its parents to the first one with a pid, looking at no more
    // than 16 windows and stopping below the root. The id returned is that of the window with the
    // pid, which may differ from the one passed in.
    for (int depth = 0; depth < 16 && current; ++depth) {
        if (const auto pid = pidOf(current)) {
            WindowInfo info;
            info.id = current;
            info.pid = *pid;
            XClassHint hint{};
            // Xlib allocates both strings, so each is freed after the class has been copied.
            if (XGetClassHint(m_display, current, &hint)) {
                info.windowClass = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
                if (hint.res_name)
                    XFree(hint.res_name);
                if (hint.res_class)
                    XFree(hint.res_class);
            }
            // Only the UTF-8 title is read; a window without it gets an empty title.
            const QByteArray title = property(m_display, current, atom(m_display, "_NET_WM_NAME"),
                                              atom(m_display, "UTF8_STRING"), 8);
            info.title = QString::fromUtf8(title);
            return info;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &children, &count))
            break;
        // The children aren't needed here, but Xlib allocates the list and the caller has to free
        // it.
        if (children)
            XFree(children);
        if (parent == root)
            break;
        current = parent;
    }
    return std::nullopt;
}

std::optional<WindowInfo> X11WindowSystem::activeWindow()
{
    if (!m_display)
        return std::nullopt;
    // The handler is global to the process, Qt's own connection included, so the previous one is
    // put back before returning.
    auto* previous = XSetErrorHandler(ignoreErrors);
    std::optional<WindowInfo> info;
    const Window root = DefaultRootWindow(m_display);
    if (const auto active = windowProperty(m_display, root, atom(m_display, "_NET_ACTIVE_WINDOW")); active && *active)
        info = describe(*active);
    // Reached when the window manager names no active window, or names one without a pid up its
    // chain.
    if (!info) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        // 0 (no focus) and PointerRoot are special values rather than windows, and the root
        // belongs to no application.
        if (focus != 0 && focus != PointerRoot && focus != root)
            info = describe(focus);
    }
    // Errors arrive asynchronously; the round trip brings in those still pending while they are
    // ignored, before the old handler returns.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return info;
}

std::optional<RunningApp> X11WindowSystem::application(qint64 pid)
{
    if (!isRunning(pid))
        return std::nullopt;
    RunningApp app;
    app.pid = pid;
    const QString program = programOf(pid);
    if (m_display)
        for (unsigned long window : topLevels())
            if (pidOf(window) == pid) {
                if (const auto info = describe(window)) {
                    app.windowClass = info->windowClass;
                    break;
                }
            }
    // Class and program together decide the entry, and the newline keeps the two parts apart. The
    // lookup result is stored even when no entry matched, so a miss isn't searched for again.
    const QString key = app.windowClass + QLatin1Char('\n') + program;
    if (!m_entries.contains(key))
        m_entries.insert(key, DesktopEntries::forWindow(app.windowClass, program));
    if (const auto& entry = m_entries[key]) {
        app.name = entry->name;
        app.appId = entry->id;
    } else {
        // Without an entry the class serves as name, then the program; appId stays unset.
        app.name = !app.windowClass.isEmpty() ? app.windowClass : program;
    }
    return app;
}

// Needs an open display. The window manager's list is preferred because a managed window may be
// wrapped in a frame, so that the root's children are frames without the client's properties.
QList<unsigned long> X11WindowSystem::topLevels()
{
    QList<unsigned long> windows;
    const Window root = DefaultRootWindow(m_display);
    const QByteArray clients = property(m_display, root, atom(m_display, "_NET_CLIENT_LIST"), XA_WINDOW, 32);
    if (!clients.isEmpty()) {
        const auto* items = reinterpret_cast<const unsigned long*>(clients.constData());
        for (qsizetype i = 0; i < clients.size() / qsizetype(sizeof(long)); ++i)
            windows.append(items[i]);
        return windows;
    }
    // Without a window manager the top-level windows are the root's children.
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            windows.append(children[i]);
        if (children)
            XFree(children);
    }
    return windows;
}

bool X11WindowSystem::activate(qint64 pid)
{
    if (!m_display)
        return false;
    auto* previous = XSetErrorHandler(ignoreErrors);
    std::optional<Window> target;
    const QList<unsigned long> windows = topLevels();
    // The last mapped window of the process is its frontmost.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        // Compares as an optional, so windows without a pid are passed over.
        if (pidOf(*it) != pid)
            continue;
        XWindowAttributes attributes{};
        // Viewable means the window and its ancestors are mapped. A process with only unmapped
        // windows therefore gets no target, and the method returns false.
        if (XGetWindowAttributes(m_display, *it, &attributes) && attributes.map_state == IsViewable) {
            target = *it;
            break;
        }
    }
    if (target) {
        const Window root = DefaultRootWindow(m_display);
        const Atom activeAtom = atom(m_display, "_NET_ACTIVE_WINDOW");
        const QByteArray supported = property(m_display, root, atom(m_display, "_NET_SUPPORTED"), XA_ATOM, 32);
        bool managed = false;
        // _NET_SUPPORTED lists what the window manager understands; the request is sent only if
        // activation is among it.
        for (qsizetype i = 0; i < supported.size() / qsizetype(sizeof(long)); ++i)
            managed |= reinterpret_cast<const unsigned long*>(supported.constData())[i] == activeAtom;
        if (managed) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = *target;
            event.xclient.message_type = activeAtom;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2; // from a pager-like tool: the window manager obeys
            event.xclient.data.l[1] = CurrentTime;
            // Sent to the root with the substructure masks, the event reaches the window manager,
            // which selects for them there.
            XSendEvent(m_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            // With no manager to ask, the window is raised and focused directly. RevertToParent
            // passes the focus to the parent if the window goes away.
            XRaiseWindow(m_display, *target);
            XSetInputFocus(m_display, *target, RevertToParent, CurrentTime);
        }
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    // True means a window was found and the request was made, not that the window has the keyboard
    // by now.
    return target.has_value();
}

} // namespace pemzo

#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// A running application as the window system and its .desktop file name it.
struct RunningApp {
    qint64 pid = 0;
    QString name;                // the display name; empty when unknown
    std::optional<QString> appId; // the .desktop file id
    QString windowClass;         // the class of its window (WM_CLASS), for terminals
    bool operator==(const RunningApp&) const = default;
};

struct WindowInfo {
    quint64 id = 0;
    qint64 pid = 0;
    QString windowClass;
    QString title;
    bool operator==(const WindowInfo&) const = default;
};

// The windows of the desktop: which one has the keyboard, who owns it, and
// bringing an application's window to the front. Main thread only.
class WindowSystem {
    Q_DISABLE_COPY(WindowSystem)
public:
    WindowSystem() = default;
    virtual ~WindowSystem() = default;

    // The window that has the keyboard, with its owner's process id.
    virtual std::optional<WindowInfo> activeWindow() = 0;
    // None when no such process runs.
    virtual std::optional<RunningApp> application(qint64 pid) = 0;
    virtual bool isRunning(qint64 pid) = 0;
    // Asks for the process's window to be raised and given the keyboard.
    virtual bool activate(qint64 pid) = 0;
    virtual qint64 ownPid() const = 0;
};

} // namespace pemzo

#pragma once

#include "PemzoPlatform/Desktop/DesktopEntries.h"
#include "PemzoPlatform/Accessibility/WindowSystem.h"

#include <QHash>

#include <QByteArray>
#include <QList>

typedef struct _XDisplay Display;

namespace pemzo {

// The X11 desktop: the active window from _NET_ACTIVE_WINDOW (the input
// focus when no window manager sets it), owners from _NET_WM_PID, names from
// the .desktop files. Has a display connection of its own.
class X11WindowSystem final : public WindowSystem {
public:
    // The DISPLAY environment's server unless another is named.
    explicit X11WindowSystem(const QByteArray& display = {});
    ~X11WindowSystem() override;

    bool isConnected() const { return m_display != nullptr; }

    std::optional<WindowInfo> activeWindow() override;
    std::optional<RunningApp> application(qint64 pid) override;
    bool isRunning(qint64 pid) override;
    bool activate(qint64 pid) override;
    qint64 ownPid() const override;

private:
    std::optional<WindowInfo> describe(unsigned long window);
    std::optional<qint64> pidOf(unsigned long window);
    QList<unsigned long> topLevels();

    Display* m_display = nullptr;
    // .desktop lookups by window class and program; installed entries rarely change.
    QHash<QString, std::optional<DesktopEntry>> m_entries;
};

} // namespace pemzo

/*
 * Simulates a desktop with one window per process id, where activation moves the active process
 * and is logged.
 */
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"

namespace pemzo {

void MemoryWindowSystem::addApp(const RunningApp& app, quint64 window, const QString& title)
{
    // Adding a known pid replaces both its application and its window.
    m_apps.insert(app.pid, app);
    m_windows.insert(app.pid, WindowInfo{window, app.pid, app.windowClass, title});
}

void MemoryWindowSystem::quit(qint64 pid)
{
    m_apps.remove(pid);
    m_windows.remove(pid);
    if (m_active == pid)
        m_active.reset();
}

void MemoryWindowSystem::setActive(qint64 pid)
{
    m_active = pid;
}

std::optional<WindowInfo> MemoryWindowSystem::activeWindow()
{
    // An active pid that was never added has no window to report.
    if (!m_active || !m_windows.contains(*m_active))
        return std::nullopt;
    return m_windows.value(*m_active);
}

std::optional<RunningApp> MemoryWindowSystem::application(qint64 pid)
{
    if (!m_apps.contains(pid))
        return std::nullopt;
    return m_apps.value(pid);
}

bool MemoryWindowSystem::activate(qint64 pid)
{
    m_activations.append(pid);
    const bool taken = m_apps.contains(pid) && !refusesActivation.contains(pid);
    if (taken)
        m_active = pid;
    // Runs after the state has changed, and for refused requests too, so the callback can override
    // the outcome; the returned value was settled before it.
    if (onActivate)
        onActivate(pid);
    return taken;
}

} // namespace pemzo

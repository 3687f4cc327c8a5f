#pragma once

#include "PemzoPlatform/Accessibility/WindowSystem.h"

#include <QHash>
#include <QList>

#include <functional>

namespace pemzo {

// Windows and applications kept in memory for tests. Activating an
// application gives it the keyboard unless it refuses.
class MemoryWindowSystem final : public WindowSystem {
public:
    void addApp(const RunningApp& app, quint64 window, const QString& title = {});
    void quit(qint64 pid);
    void setActive(qint64 pid);
    void clearActive() { m_active.reset(); }
    // The application never comes to the front.
    QList<qint64> refusesActivation;
    // Runs after each activation request, for scripted focus changes.
    std::function<void(qint64 pid)> onActivate;
    const QList<qint64>& activations() const { return m_activations; }
    qint64 self = 1;

    std::optional<WindowInfo> activeWindow() override;
    std::optional<RunningApp> application(qint64 pid) override;
    bool isRunning(qint64 pid) override { return m_apps.contains(pid); }
    bool activate(qint64 pid) override;
    qint64 ownPid() const override { return self; }

private:
    QHash<qint64, RunningApp> m_apps;
    QHash<qint64, WindowInfo> m_windows;
    std::optional<qint64> m_active;
    QList<qint64> m_activations;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Binding.h"
#include "PemzoClipboardKit/Design/DivuBinding.h"

#include <QObject>

#include <functional>

namespace pemzo {

class AppState;

// A state binding as a design control takes it.
inline DivuBinding<bool> divuBinding(const Binding<bool>& binding)
{
    return {binding.get, [set = binding.set](const bool& value) { set(value); }};
}

// Re-reads a settings view's controls in place after a change of the state.
// The state announces a change before the field takes its value, so the
// re-read runs once, queued, whatever number of fields changed meanwhile.
class SettingsSync final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SettingsSync)
public:
    // Owned by `owner`; `sync` runs only while the owner lives.
    SettingsSync(AppState& state, QObject* owner, std::function<void()> sync);

    void schedule();
    bool isQueued() const { return m_queued; }

private:
    std::function<void()> m_sync;
    bool m_queued = false;
};

} // namespace pemzo

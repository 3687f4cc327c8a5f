/*
 * Folds a burst of state changes into one queued call of the given function.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include "PemzoClipboardKit/Controller/AppState.h"

namespace pemzo {

SettingsSync::SettingsSync(AppState& state, QObject* owner, std::function<void()> sync)
    : QObject(owner)
    , m_sync(std::move(sync))
{
    connect(&state, &AppState::objectWillChange, this, &SettingsSync::schedule);
}

void SettingsSync::schedule()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, so a change made by m_sync itself queues another run and
            // isn't lost.
            m_queued = false;
            m_sync();
        },
        Qt::QueuedConnection);
}

} // namespace pemzo

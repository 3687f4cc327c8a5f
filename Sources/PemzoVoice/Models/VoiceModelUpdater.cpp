#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include "PemzoVoice/Models/VoiceModelStore.h"

namespace pemzo {

VoiceModelUpdater::VoiceModelUpdater(VoiceModelStore& store, UserDefaults& defaults)
    : m_store(store), m_defaults(defaults)
{
    m_snapshot.originalReady = m_store.stockReady();
    if (m_snapshot.originalReady)
        m_snapshot.activeDir = m_store.stockDir();
}

bool VoiceModelUpdater::due(const Snapshot& snapshot, qint64 nowMillis)
{
    if (snapshot.status && snapshot.status->training)
        return true;
    if (!snapshot.lastChecked)
        return true;
    return double(nowMillis - *snapshot.lastChecked) / 1000.0 >= checkSpacing;
}

} // namespace pemzo

#include "PemzoVoice/SelfChecks/OwnerModel.h"

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QFileInfo>

namespace pemzo {

std::optional<VoiceModelUpdater::Snapshot> OwnerModel::active(UserDefaults& defaults)
{
    const QString root = VoiceModelStore::defaultRoot();
    // The store would make a missing folder, and there is nothing in it anyway.
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    VoiceModelStore store(root, SpeechBase::parts(Edition::current()));
    const VoiceModelUpdater updater(store, defaults, Clock::system(), Scheduler::main());
    VoiceModelUpdater::Snapshot snapshot = updater.snapshot();
    if (!snapshot.activeDir)
        return std::nullopt;
    return snapshot;
}

} // namespace pemzo

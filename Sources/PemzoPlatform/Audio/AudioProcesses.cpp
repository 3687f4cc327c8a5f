/*
 * Finds sources in one reading of the sound server by scanning its list in order, the first match
 * winning, and hands out the one reader that the whole process shares.
 */
#include "PemzoPlatform/Audio/AudioProcesses.h"

#include "PemzoPlatform/Audio/PulseAudioProcesses.h"

namespace pemzo {

const AudioSourceInfo* AudioServerState::source(const QString& name) const
{
    // The returned pointer points into this state's own list, so it holds only while that list
    // lives unchanged.
    for (const AudioSourceInfo& info : sources)
        if (info.name == name)
            return &info;
    return nullptr;
}

QString AudioServerState::echoCancelSource() const
{
    for (const AudioSourceInfo& info : sources)
        if (info.isEchoCancel && !info.isMonitor)
            return info.name;
    return {};
}

AudioProcesses& AudioProcesses::system()
{
    static PulseAudioProcesses processes;
    return processes;
}

} // namespace pemzo

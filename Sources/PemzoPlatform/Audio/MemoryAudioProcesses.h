#pragma once

#include "PemzoPlatform/Audio/AudioProcesses.h"

#include <QMutex>

namespace pemzo {

// A sound server whose answer the test sets; safe to change while another
// thread reads it.
class MemoryAudioProcesses final : public AudioProcesses {
    Q_DISABLE_COPY(MemoryAudioProcesses)
public:
    MemoryAudioProcesses() = default;

    std::optional<AudioServerState> read() override;

    // None: no server answers.
    void setState(std::optional<AudioServerState> state);
    void setStreams(std::optional<QList<AudioRecordingStream>> streams);
    [[nodiscard]] int reads() const;

private:
    mutable QMutex m_lock;
    std::optional<AudioServerState> m_state = AudioServerState{QList<AudioRecordingStream>{}, {}, {}};
    int m_reads = 0;
};

} // namespace pemzo

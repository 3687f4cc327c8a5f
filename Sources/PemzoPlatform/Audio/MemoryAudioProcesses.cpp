/*
 * Answers each read with a copy of the state the test last set, and counts the reads, including
 * those that find no server.
 */
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"

namespace pemzo {

std::optional<AudioServerState> MemoryAudioProcesses::read()
{
    const QMutexLocker locker(&m_lock);
    ++m_reads;
    return m_state;
}

void MemoryAudioProcesses::setState(std::optional<AudioServerState> state)
{
    const QMutexLocker locker(&m_lock);
    m_state = std::move(state);
}

void MemoryAudioProcesses::setStreams(std::optional<QList<AudioRecordingStream>> streams)
{
    const QMutexLocker locker(&m_lock);
    // Setting streams while no server answers brings one back, with no sources and an empty
    // default source.
    if (!m_state)
        m_state = AudioServerState{};
    m_state->streams = std::move(streams);
}

int MemoryAudioProcesses::reads() const
{
    const QMutexLocker locker(&m_lock);
    return m_reads;
}

} // namespace pemzo

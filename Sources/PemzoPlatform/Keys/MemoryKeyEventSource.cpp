/*
 * Keeps the handler given to start and calls it directly from play, so an event is handled before
 * play returns; a failed start changes nothing.
 */
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"

namespace pemzo {

bool MemoryKeyEventSource::start(Handler handler)
{
    if (m_failsToStart)
        return false;
    ++m_starts;
    m_handler = std::move(handler);
    m_running = true;
    return true;
}

void MemoryKeyEventSource::stop()
{
    m_running = false;
    m_handler = nullptr;
}

bool MemoryKeyEventSource::play(const Event& event)
{
    if (!m_running || !m_handler)
        return false;
    m_handler(event);
    return true;
}

} // namespace pemzo

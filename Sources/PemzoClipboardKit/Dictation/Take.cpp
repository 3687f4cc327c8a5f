#include "PemzoClipboardKit/Dictation/Take.h"

namespace pemzo {

void TakeGate::open()
{
    if (m_open)
        return;
    m_open = true;
    // A resumed waiter may open other gates or end the last holder of this one.
    const std::vector<std::coroutine_handle<>> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
}

} // namespace pemzo

#pragma once

#include "PemzoPlatform/Keys/KeyEventSource.h"

namespace pemzo {

// A key source for tests: events are played by the test on its own thread.
class MemoryKeyEventSource final : public KeyEventSource {
public:
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    // Delivers one event to the handler when running; false otherwise.
    bool play(const Event& event);
    // Makes the next starts fail, as a source without a display would.
    void setFailsToStart(bool fails) { m_failsToStart = fails; }
    // The source died under its owner (the display went away).
    void die() { m_running = false; }
    int startCount() const { return m_starts; }

private:
    Handler m_handler;
    bool m_running = false;
    bool m_failsToStart = false;
    int m_starts = 0;
};

} // namespace pemzo

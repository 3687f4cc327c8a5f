#pragma once

#include <functional>

namespace pemzo {

// How a check waits on the main thread: by running its event loop, so that
// the components' own timers and queued work go on meanwhile.
namespace RunLoop {

// Runs the event loop until `seconds` from now.
void spin(double seconds);

// Tests the condition, running the event loop `step` seconds between tests,
// until it holds or `limit` seconds have passed; at the deadline it is
// tested once more. Gives the last test's answer.
bool waitUntil(double limit, const std::function<bool()>& condition, double step = 0.02);

} // namespace RunLoop

} // namespace pemzo

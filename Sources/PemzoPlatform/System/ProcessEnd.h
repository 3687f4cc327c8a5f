#pragma once

namespace pemzo::ProcessEnd {

// Ends the process with `status` once everything of ours is torn down:
// flushes standard output and error, then leaves without running exit
// handlers or static destructors. Qt Multimedia's PulseAudio engine is such
// a static, and it disconnects its context without holding its loop's lock:
// torn down at exit, it crashes whenever its thread is reading an event
// from the server at that moment.
[[noreturn]] void now(int status);

} // namespace pemzo::ProcessEnd

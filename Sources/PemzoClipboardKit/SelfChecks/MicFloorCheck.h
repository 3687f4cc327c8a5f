#pragma once

#include "PemzoClipboardKit/SelfChecks/MicrophoneAccess.h"

#include <QString>

#include <functional>
#include <memory>

namespace pemzo {

class AudioCapture;
class AudioInput;
class AudioProcesses;
class CheckOutput;

// The microphone itself, outside any dictation: how quiet it is with and
// without voice processing (`run`), whether the dictation's capture lets go
// of it when it stops (`releaseCheck`), and how long a start takes
// (`startTiming`). Each waits by running the main thread's event loop.
namespace MicFloorCheck {

// What the checks record with; empty fields take the system's.
struct Seams {
    MicrophoneAccess::Permission permission;
    // Each plain recording's input, also asked for the default input.
    std::function<std::unique_ptr<AudioInput>()> input;
    AudioProcesses* processes = nullptr;
    // Each capture a check starts.
    std::function<std::unique_ptr<AudioCapture>()> capture;
};

// Recording seconds of each plain recording and capture run.
constexpr double recordSeconds = 2;
constexpr double releaseWait = 0.5;
constexpr int timingTrials = 5;
constexpr double timingRecord = 1.5;
constexpr double timingPause = 0.5;

// A plain recording, as another app would make it, in one line: its format,
// how soon audio came, its background and peak levels; or what kept it from
// measuring. Never throws.
QString listen(bool voiceProcessing, double seconds);
QString listen(bool voiceProcessing, double seconds, const Seams& seams);

// False only when access isn't granted.
bool run();
bool run(const Seams& seams, CheckOutput& out);

// True exactly when it prints "PASS".
bool releaseCheck();
bool releaseCheck(const Seams& seams, CheckOutput& out);

// False when access isn't granted or a start failed.
bool startTiming(bool voiceProcessing);
bool startTiming(bool voiceProcessing, const Seams& seams, CheckOutput& out);

// A plain recording's line shows that the microphone gave sound: it was
// measured, and its peak isn't at the floor (-120 dBFS or below).
bool heardSound(const QString& line);

} // namespace MicFloorCheck

} // namespace pemzo

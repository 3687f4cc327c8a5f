#pragma once

#include <QString>

namespace pemzo {

class AudioInput;
class AudioProcesses;
class BundleInfo;
class CheckOutput;
class WindowSystem;

// The microphone as this application sees it, in one line: the Mic Mode
// chosen and in use, the default input and whether it runs for anyone, and
// every process recording now (this one too). Given seconds, it watches
// that long and prints a timed line whenever the state changes. It records
// nothing itself.
namespace MicModeCheck {

// Where the line is read from; empty fields take the system's.
struct Seams {
    AudioProcesses* processes = nullptr;
    WindowSystem* windows = nullptr;
    // The input whose default source is described.
    AudioInput* input = nullptr;
    const BundleInfo* bundle = nullptr;
};

bool run(double seconds);
bool run(double seconds, const Seams& seams, CheckOutput& out);

QString snapshot();
QString snapshot(const Seams& seams);

} // namespace MicModeCheck

} // namespace pemzo

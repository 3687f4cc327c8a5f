#pragma once

#include <QString>

namespace pemzo {

// The microphone mode a desktop may offer for calls and dictation. Linux
// sound servers have no such system-wide mode, so the mode is always
// standard and there is no picker to open.
namespace MicMode {

enum class Mode { standard, wideSpectrum, voiceIsolation };

// Whether the desktop has a microphone mode the user can choose; false here,
// so no setting points to a panel that doesn't exist.
[[nodiscard]] bool offered();

[[nodiscard]] Mode preferred();
[[nodiscard]] Mode active();
// The preferred mode is voice isolation.
[[nodiscard]] bool isVoiceIsolation();
// "Voice Isolation", "Wide Spectrum", "Standard".
[[nodiscard]] QString name(Mode mode);
// Opens the system's microphone-mode picker; there is none here.
void showPicker();

} // namespace MicMode

} // namespace pemzo

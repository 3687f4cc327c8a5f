#pragma once

#include "PemzoClipboardKit/Keyboard/KeyChord.h"

#include <optional>

namespace pemzo {

// Whether a chord is physically down right now.
namespace KeyState {

// When set, modifiers are read from this flag word instead of the keyboard
// (the dictation self-check plays made-up presses). Main thread only.
extern std::optional<quint64> simulatedFlags;

// Every modifier down in the flag word by the kind-and-side rule, and for a
// chord with a key, that key down on the keyboard.
bool isDown(const KeyChord& chord);
// The modifier flag word of the keys down now.
quint64 liveFlags();

} // namespace KeyState

} // namespace pemzo

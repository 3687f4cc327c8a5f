#pragma once

#include "PemzoClipboardKit/KeyChord.h"

#include <optional>

namespace pemzo {

// A dictation key: one chord, or two chords pressed one after the other.
// Fields only for now: the key model adds labels and the stored form.
struct Hotkey {
    KeyChord first;
    std::optional<KeyChord> then;

    bool operator==(const Hotkey& other) const = default;
};

} // namespace pemzo

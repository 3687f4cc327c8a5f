#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"

namespace pemzo {

// A dictation mode's own key: hold to talk, or press to start and stop.
// Fields only for now: the mode store adds the stored form.
struct ModeShortcut {
    Hotkey hotkey;
    bool hold = false;

    bool operator==(const ModeShortcut& other) const = default;
};

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"

namespace pemzo {

// What the key matcher reports for a dictation action.
struct KeyTrigger {
    enum class Kind : quint8 {
        pressed,     // the key went down (for two chords: the second one, in time)
        released,    // the key was let go
        interrupted, // something else went down while a modifier-only key was held
    };

    Kind kind = Kind::pressed;
    DictationAction action = DictationAction::hold;
    bool clean = false; // released: nothing else went down while held
    double held = 0;    // released: seconds from the press

    static KeyTrigger pressed(DictationAction action) { return {Kind::pressed, action, false, 0}; }
    static KeyTrigger released(DictationAction action, bool clean, double held)
    {
        return {Kind::released, action, clean, held};
    }
    static KeyTrigger interrupted(DictationAction action) { return {Kind::interrupted, action, false, 0}; }

    friend bool operator==(const KeyTrigger&, const KeyTrigger&) = default;
};

} // namespace pemzo

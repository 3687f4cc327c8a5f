#pragma once

#include <QtGlobal>

namespace pemzo {

// A virtual key code with a Carbon-style modifier mask (command 0x100,
// shift 0x200, option 0x800, control 0x1000). Fields only for now: the hot-key
// side adds labels, key names and the stored form.
struct Shortcut {
    quint32 keyCode = 0;
    quint32 modifiers = 0;

    // Control + Option + R, the rewrite picker's key until the user picks another.
    static constexpr Shortcut rewriteDefault() { return Shortcut{15, 0x1800}; }

    bool operator==(const Shortcut& other) const = default;
};

} // namespace pemzo

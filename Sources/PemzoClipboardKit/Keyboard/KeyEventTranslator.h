#pragma once

#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoClipboardKit/Keyboard/RawKeyboardEvent.h"

#include <optional>

namespace pemzo {

// Turns key-down and key-up of single keys, as X11 reports them, into the
// matcher's events: a modifier key changes the flag word, which it builds
// with kind and device bits from the modifiers it has seen go down.
class KeyEventTranslator {
public:
    static constexpr quint16 capsLockKeyCode = 57;
    static constexpr quint64 capsLockFlag = 0x10000;

    // None for events that mean nothing to the matcher (a lock key let go).
    std::optional<RawKeyboardEvent> translate(bool down, quint16 keyCode, bool isRepeat, double time);

    quint64 flags() const;
    ModifierSet held() const { return m_held; }
    void reset();

    // The flag word of a set of modifiers held.
    static quint64 flagsOf(ModifierSet held);

private:
    ModifierSet m_held;
    bool m_capsLock = false;
};

} // namespace pemzo

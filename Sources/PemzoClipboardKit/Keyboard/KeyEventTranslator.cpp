#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"

namespace pemzo {

quint64 KeyEventTranslator::flagsOf(ModifierSet held)
{
    quint64 flags = 0;
    for (const ModifierKey key : held.toList())
        flags |= ModifierKeys::flagMask(key) | ModifierKeys::deviceMask(key);
    return flags;
}

quint64 KeyEventTranslator::flags() const
{
    return flagsOf(m_held) | (m_capsLock ? capsLockFlag : 0);
}

void KeyEventTranslator::reset()
{
    m_held = {};
    m_capsLock = false;
}

std::optional<RawKeyboardEvent> KeyEventTranslator::translate(bool down, quint16 keyCode, bool isRepeat,
                                                              double time)
{
    if (keyCode == capsLockKeyCode) {
        // Caps Lock changes the flags once per press, as a lock does.
        if (!down || isRepeat)
            return std::nullopt;
        m_capsLock = !m_capsLock;
        return RawKeyboardEvent{RawKeyboardEvent::Kind::flagsChanged, keyCode, flags(), false, time};
    }
    if (const auto modifier = ModifierKeys::forKeyCode(keyCode)) {
        if (down && (isRepeat || m_held.contains(*modifier)))
            return std::nullopt;
        if (down)
            m_held.insert(*modifier);
        else
            m_held.remove(*modifier);
        return RawKeyboardEvent{RawKeyboardEvent::Kind::flagsChanged, keyCode, flags(), false, time};
    }
    return RawKeyboardEvent{down ? RawKeyboardEvent::Kind::keyDown : RawKeyboardEvent::Kind::keyUp, keyCode,
                            flags(), down && isRepeat, time};
}

} // namespace pemzo

#include "PemzoClipboardKit/Keyboard/KeyState.h"

#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"
#include "PemzoPlatform/Keys/Keyboard.h"

namespace pemzo {

std::optional<quint64> KeyState::simulatedFlags;

quint64 KeyState::liveFlags()
{
    Keyboard* keyboard = Keyboard::current();
    if (!keyboard)
        return 0;
    ModifierSet held;
    const QSet<quint16> pressed = keyboard->pressedKeys();
    for (const ModifierKey key : ModifierKeys::allCases)
        if (pressed.contains(ModifierKeys::keyCode(key)))
            held.insert(key);
    return KeyEventTranslator::flagsOf(held);
}

bool KeyState::isDown(const KeyChord& chord)
{
    const quint64 flags = simulatedFlags ? *simulatedFlags : liveFlags();
    for (const ModifierKey key : chord.modifiers.toList())
        if (!ModifierKeys::isDown(key, flags))
            return false;
    if (!chord.key)
        return true;
    Keyboard* keyboard = Keyboard::current();
    return keyboard && keyboard->pressedKeys().contains(*chord.key);
}

} // namespace pemzo

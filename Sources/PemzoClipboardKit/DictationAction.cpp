#include "PemzoClipboardKit/DictationAction.h"

namespace pemzo {

namespace {

constexpr quint16 spaceKey = 49;
constexpr quint16 escapeKey = 53;

} // namespace

const QMap<DictationAction, Hotkey>& dictationActionDefaults()
{
    static const QMap<DictationAction, Hotkey> defaults{
        {DictationAction::hold, Hotkey{KeyChord{{ModifierKey::rightOption}, std::nullopt}, std::nullopt}},
        {DictationAction::toggle, Hotkey{KeyChord{{ModifierKey::leftOption}, spaceKey}, std::nullopt}},
        {DictationAction::cancel, Hotkey{KeyChord{{}, escapeKey}, std::nullopt}},
        {DictationAction::switchMode,
         Hotkey{KeyChord{{ModifierKey::leftOption, ModifierKey::leftShift}, spaceKey}, std::nullopt}},
    };
    return defaults;
}

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace pemzo {

// What a dictation key does.
enum class DictationAction : quint8 {
    hold,
    toggle,
    stop,
    stopRaw,
    cancel,
    reinsert,
    switchMode,
};

inline size_t qHash(DictationAction action, size_t seed = 0) noexcept
{
    return ::qHash(quint8(action), seed);
}

// Bindings of actions to keys; an action without an entry has no key.
using DictationBindings = QMap<DictationAction, Hotkey>;

namespace DictationActions {

inline constexpr std::array<DictationAction, 7> allCases{
    DictationAction::hold,     DictationAction::toggle,   DictationAction::stop,      DictationAction::stopRaw,
    DictationAction::cancel,   DictationAction::reinsert, DictationAction::switchMode,
};

QString rawValue(DictationAction action); // also the id
std::optional<DictationAction> fromRawValue(const QString& raw);
// Keys of these actions count only while a dictation listens.
bool onlyWhileListening(DictationAction action);
// Shown first; the others are listed under "More shortcuts".
bool everyday(DictationAction action);
// Right Option alone, Left Option + Space, Esc, Left Option + Left Shift + Space.
const DictationBindings& defaults();

// The stored form under "dictation.bindings": an object with a member per
// action, holding a key or null for a key the user cleared.
QByteArray encodeBindings(const DictationBindings& bindings);
// Starts from the defaults; members naming an action replace its key (null
// removes it), others are ignored. None when the data does not decode.
std::optional<DictationBindings> decodeBindings(const QByteArray& data);

} // namespace DictationActions

} // namespace pemzo

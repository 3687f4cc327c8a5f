#pragma once

#include "PemzoClipboardKit/Hotkey.h"

#include <QHashFunctions>
#include <QMap>

namespace pemzo {

// What a dictation key does. The key model adds raw values and the per-action
// flags; the dictation controller decides what each one does.
enum class DictationAction { hold, toggle, stop, stopRaw, cancel, reinsert, switchMode };

inline size_t qHash(DictationAction action, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(action), seed);
}

// The keys a fresh installation starts with; actions without an entry have no key.
const QMap<DictationAction, Hotkey>& dictationActionDefaults();

} // namespace pemzo

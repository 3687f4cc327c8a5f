#pragma once

#include "PemzoClipboardKit/Keyboard/KeyChord.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace pemzo {

// A dictation key: one chord, or two chords pressed one after the other.
struct Hotkey {
    KeyChord first;
    std::optional<KeyChord> then;

    static Hotkey modifier(ModifierKey key);
    // The key code must lie in 0 to 65535.
    static Hotkey combo(int keyCode, ModifierSet modifiers);

    QString label() const;
    // A second chord, no key or fn: only the keyboard watch sees such a key,
    // never a global hot key.
    bool needsEventTap() const;

    QJsonObject toJson() const;
    static std::optional<Hotkey> fromJson(const QJsonObject& object);

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

inline size_t qHash(const Hotkey& hotkey, size_t seed = 0) noexcept
{
    return qHash(hotkey.first, hotkey.then ? qHash(*hotkey.then, seed) : seed);
}

} // namespace pemzo

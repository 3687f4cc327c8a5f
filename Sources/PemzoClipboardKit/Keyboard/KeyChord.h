#pragma once

#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace pemzo {

// Modifier keys held together, with or without one ordinary key (a Mac
// virtual key code).
struct KeyChord {
    ModifierSet modifiers;
    std::optional<quint16> key;

    bool isModifierOnly() const { return !key && !modifiers.isEmpty(); }
    // The chord as a global hot key: none without a key or with fn, which
    // never reaches software on Linux.
    std::optional<Shortcut> shortcut() const;

    QString label() const;

    QJsonObject toJson() const;
    static std::optional<KeyChord> fromJson(const QJsonObject& object);

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

inline size_t qHash(const KeyChord& chord, size_t seed = 0) noexcept
{
    return ::qHash((quint64(chord.modifiers.bits()) << 32) | (chord.key ? 0x10000u | *chord.key : 0u), seed);
}

} // namespace pemzo

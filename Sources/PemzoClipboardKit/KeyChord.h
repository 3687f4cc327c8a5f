#pragma once

#include "PemzoClipboardKit/ModifierKey.h"

#include <QSet>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// Modifiers held with an optional non-modifier key (a virtual key code).
// Fields only for now: the key model adds labels and the stored form.
struct KeyChord {
    QSet<ModifierKey> modifiers;
    std::optional<quint16> key;

    bool operator==(const KeyChord& other) const = default;
};

} // namespace pemzo

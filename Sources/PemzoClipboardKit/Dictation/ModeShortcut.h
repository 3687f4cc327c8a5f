#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace pemzo {

// A dictation mode's own key: hold to talk, or press to start and stop.
struct ModeShortcut {
    Hotkey hotkey;
    bool hold = false;

    QJsonObject toJson() const;
    // Both "hotkey" and "hold" are required.
    static std::optional<ModeShortcut> fromJson(const QJsonValue& value);

    bool operator==(const ModeShortcut& other) const = default;
};

} // namespace pemzo

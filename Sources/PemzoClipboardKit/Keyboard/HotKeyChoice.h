#pragma once

#include "PemzoClipboardKit/Keyboard/Shortcut.h"

#include <QString>

#include <array>
#include <optional>

namespace pemzo {

// The user's choice of the key that opens the clipboard history, stored as
// its raw value under "hotKey".
enum class HotKeyChoice : quint8 {
    controlCommandV,
    shiftCommandV,
    optionCommandV,
    off,
};

namespace HotKeyChoices {

inline constexpr std::array<HotKeyChoice, 4> allCases{
    HotKeyChoice::controlCommandV, HotKeyChoice::shiftCommandV, HotKeyChoice::optionCommandV, HotKeyChoice::off};

inline constexpr HotKeyChoice fallback = HotKeyChoice::controlCommandV;

QString rawValue(HotKeyChoice choice); // also the id
std::optional<HotKeyChoice> fromRawValue(const QString& raw);
QString label(HotKeyChoice choice);
// None for off.
std::optional<Shortcut> shortcut(HotKeyChoice choice);

} // namespace HotKeyChoices

} // namespace pemzo

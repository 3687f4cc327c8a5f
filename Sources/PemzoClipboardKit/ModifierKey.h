#pragma once

#include <QHashFunctions>

namespace pemzo {

// One modifier key with its side; the order of the cases is the order in
// which modifiers are sorted and listed. Fields only for now: the key model
// adds masks, glyphs and labels.
enum class ModifierKey {
    leftControl,
    rightControl,
    leftOption,
    rightOption,
    leftShift,
    rightShift,
    leftCommand,
    rightCommand,
    fn,
};

inline size_t qHash(ModifierKey key, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(key), seed);
}

} // namespace pemzo

#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace pemzo {

// The nine modifier keys, by side. The order of the cases is the order in
// which modifiers are sorted and listed everywhere.
enum class ModifierKey : quint8 {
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

namespace ModifierKeys {

inline constexpr std::array<ModifierKey, 9> allCases{
    ModifierKey::leftControl, ModifierKey::rightControl, ModifierKey::leftOption,
    ModifierKey::rightOption, ModifierKey::leftShift,    ModifierKey::rightShift,
    ModifierKey::leftCommand, ModifierKey::rightCommand, ModifierKey::fn,
};

// Flag bits of a modifier flag word: the kind bits (set while either key of a
// pair is down) and the device bits that tell the sides apart.
inline constexpr quint64 controlFlag = 0x40000;
inline constexpr quint64 optionFlag = 0x80000;
inline constexpr quint64 shiftFlag = 0x20000;
inline constexpr quint64 commandFlag = 0x100000;
inline constexpr quint64 fnFlag = 0x800000;
inline constexpr quint64 allDeviceBits = 0x207F;

QString rawValue(ModifierKey key);
std::optional<ModifierKey> fromRawValue(const QString& raw);
bool isRight(ModifierKey key);
quint16 keyCode(ModifierKey key);
quint64 flagMask(ModifierKey key);
quint64 deviceMask(ModifierKey key); // 0 for fn
quint32 carbonMask(ModifierKey key); // 0 for fn
QString glyph(ModifierKey key);
// The first modifier, in case order, whose key code this is.
std::optional<ModifierKey> forKeyCode(quint16 code);
// The kind bit is set and, unless the key is fn or the word carries no device
// bit at all, the key's own device bit too: a word without device bits is
// trusted for the kind only.
bool isDown(ModifierKey key, quint64 flags);

} // namespace ModifierKeys

// A set of modifier keys, iterated in case order.
class ModifierSet {
public:
    constexpr ModifierSet() = default;
    ModifierSet(std::initializer_list<ModifierKey> keys)
    {
        for (const ModifierKey key : keys)
            insert(key);
    }

    static constexpr ModifierSet fromBits(quint16 bits) { return ModifierSet(bits); }
    constexpr quint16 bits() const { return m_bits; }

    constexpr bool contains(ModifierKey key) const { return m_bits & bit(key); }
    constexpr void insert(ModifierKey key) { m_bits |= bit(key); }
    constexpr void remove(ModifierKey key) { m_bits &= quint16(~bit(key)); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    int size() const { return qPopulationCount(m_bits); }
    constexpr bool isSubsetOf(ModifierSet other) const { return (m_bits & ~other.m_bits) == 0; }
    constexpr ModifierSet united(ModifierSet other) const { return ModifierSet(quint16(m_bits | other.m_bits)); }
    constexpr ModifierSet minus(ModifierSet other) const { return ModifierSet(quint16(m_bits & ~other.m_bits)); }
    QList<ModifierKey> toList() const;
    // The kinds present as flag masks (sides merged, fn a kind of its own).
    quint64 kinds() const;

    friend constexpr bool operator==(ModifierSet, ModifierSet) = default;

private:
    constexpr explicit ModifierSet(quint16 bits) : m_bits(bits) {}
    static constexpr quint16 bit(ModifierKey key) { return quint16(1u << quint8(key)); }

    quint16 m_bits = 0;
};

inline size_t qHash(ModifierSet set, size_t seed = 0) noexcept
{
    return ::qHash(set.bits(), seed);
}

} // namespace pemzo

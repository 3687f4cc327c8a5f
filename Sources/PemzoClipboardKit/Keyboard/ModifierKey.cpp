#include "PemzoClipboardKit/Keyboard/ModifierKey.h"

namespace pemzo {

namespace {

struct Info {
    const char* raw;
    bool right;
    quint16 keyCode;
    quint64 flagMask;
    quint64 deviceMask;
    quint32 carbonMask;
    const char16_t* glyph;
};

constexpr Info infos[] = {
    {"leftControl", false, 59, 0x40000, 0x1, 0x1000, u"Ctrl"},
    {"rightControl", true, 62, 0x40000, 0x2000, 0x1000, u"Ctrl"},
    {"leftOption", false, 58, 0x80000, 0x20, 0x800, u"Alt"},
    {"rightOption", true, 61, 0x80000, 0x40, 0x800, u"Alt"},
    {"leftShift", false, 56, 0x20000, 0x2, 0x200, u"Shift"},
    {"rightShift", true, 60, 0x20000, 0x4, 0x200, u"Shift"},
    {"leftCommand", false, 55, 0x100000, 0x8, 0x100, u"Super"},
    {"rightCommand", true, 54, 0x100000, 0x10, 0x100, u"Super"},
    {"fn", false, 63, 0x800000, 0, 0, u"fn"},
};

const Info& info(ModifierKey key)
{
    return infos[quint8(key)];
}

} // namespace

QString ModifierKeys::rawValue(ModifierKey key)
{
    return QLatin1String(info(key).raw);
}

std::optional<ModifierKey> ModifierKeys::fromRawValue(const QString& raw)
{
    for (const ModifierKey key : allCases)
        if (raw == QLatin1String(info(key).raw))
            return key;
    return std::nullopt;
}

bool ModifierKeys::isRight(ModifierKey key)
{
    return info(key).right;
}

quint16 ModifierKeys::keyCode(ModifierKey key)
{
    return info(key).keyCode;
}

quint64 ModifierKeys::flagMask(ModifierKey key)
{
    return info(key).flagMask;
}

quint64 ModifierKeys::deviceMask(ModifierKey key)
{
    return info(key).deviceMask;
}

quint32 ModifierKeys::carbonMask(ModifierKey key)
{
    return info(key).carbonMask;
}

QString ModifierKeys::glyph(ModifierKey key)
{
    return QString::fromUtf16(info(key).glyph);
}

std::optional<ModifierKey> ModifierKeys::forKeyCode(quint16 code)
{
    for (const ModifierKey key : allCases)
        if (info(key).keyCode == code)
            return key;
    return std::nullopt;
}

bool ModifierKeys::isDown(ModifierKey key, quint64 flags)
{
    if ((flags & flagMask(key)) == 0)
        return false;
    if (key == ModifierKey::fn || (flags & allDeviceBits) == 0)
        return true;
    return (flags & deviceMask(key)) != 0;
}

QList<ModifierKey> ModifierSet::toList() const
{
    QList<ModifierKey> keys;
    for (const ModifierKey key : ModifierKeys::allCases)
        if (contains(key))
            keys.append(key);
    return keys;
}

quint64 ModifierSet::kinds() const
{
    quint64 kinds = 0;
    for (const ModifierKey key : ModifierKeys::allCases)
        if (contains(key))
            kinds |= ModifierKeys::flagMask(key);
    return kinds;
}

} // namespace pemzo

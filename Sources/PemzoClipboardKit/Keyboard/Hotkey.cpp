#include "PemzoClipboardKit/Keyboard/Hotkey.h"

namespace pemzo {

Hotkey Hotkey::modifier(ModifierKey key)
{
    return Hotkey{KeyChord{ModifierSet{key}, std::nullopt}, std::nullopt};
}

Hotkey Hotkey::combo(int keyCode, ModifierSet modifiers)
{
    Q_ASSERT(keyCode >= 0 && keyCode <= 0xffff);
    return Hotkey{KeyChord{modifiers, quint16(keyCode)}, std::nullopt};
}

bool Hotkey::needsEventTap() const
{
    return then.has_value() || !first.key.has_value() || first.modifiers.contains(ModifierKey::fn);
}

QString Hotkey::label() const
{
    if (!then)
        return first.label();
    if (*then == first && !first.key && first.modifiers.size() == 1) {
        const ModifierKey key = first.modifiers.toList().first();
        if (key == ModifierKey::fn)
            return QStringLiteral("fn fn");
        return ModifierKeys::glyph(key) + QLatin1Char(' ') + ModifierKeys::glyph(key);
    }
    return first.label() + QStringLiteral(" \u2192 ") + then->label();
}

QJsonObject Hotkey::toJson() const
{
    QJsonObject object{{QStringLiteral("first"), first.toJson()}};
    if (then)
        object.insert(QStringLiteral("then"), then->toJson());
    return object;
}

std::optional<Hotkey> Hotkey::fromJson(const QJsonObject& object)
{
    const QJsonValue firstValue = object.value(QStringLiteral("first"));
    if (!firstValue.isObject())
        return std::nullopt;
    const auto first = KeyChord::fromJson(firstValue.toObject());
    if (!first)
        return std::nullopt;
    Hotkey hotkey{*first, std::nullopt};
    // A null member reads as an absent one.
    const QJsonValue thenValue = object.value(QStringLiteral("then"));
    if (!thenValue.isUndefined() && !thenValue.isNull()) {
        const auto then = thenValue.isObject() ? KeyChord::fromJson(thenValue.toObject()) : std::nullopt;
        if (!then)
            return std::nullopt;
        hotkey.then = then;
    }
    return hotkey;
}

} // namespace pemzo

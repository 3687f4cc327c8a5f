#include "PemzoClipboardKit/Keyboard/KeyChord.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

namespace pemzo {

namespace {

QString sideLabel(ModifierKey key)
{
    if (key == ModifierKey::fn)
        return QStringLiteral("fn");
    return (ModifierKeys::isRight(key) ? QStringLiteral("Right ") : QStringLiteral("Left "))
        + ModifierKeys::glyph(key);
}

} // namespace

std::optional<Shortcut> KeyChord::shortcut() const
{
    if (!key || modifiers.contains(ModifierKey::fn))
        return std::nullopt;
    quint32 carbon = 0;
    for (const ModifierKey modifier : modifiers.toList())
        carbon |= ModifierKeys::carbonMask(modifier);
    return Shortcut{*key, carbon};
}

QString KeyChord::label() const
{
    if (!key) {
        QStringList parts;
        for (const ModifierKey modifier : modifiers.toList())
            parts.append(sideLabel(modifier));
        return parts.join(QStringLiteral(" + "));
    }
    const quint64 kinds = modifiers.kinds();
    QString text = Shortcut::modifierPrefix(kinds & ModifierKeys::controlFlag, kinds & ModifierKeys::optionFlag,
                                            kinds & ModifierKeys::shiftFlag, kinds & ModifierKeys::commandFlag);
    if (modifiers.contains(ModifierKey::fn))
        text += QStringLiteral("fn ");
    return text + Shortcut::keyName(*key);
}

QJsonObject KeyChord::toJson() const
{
    QJsonArray names;
    for (const ModifierKey modifier : modifiers.toList())
        names.append(ModifierKeys::rawValue(modifier));
    QJsonObject object{{QStringLiteral("modifiers"), names}};
    if (key)
        object.insert(QStringLiteral("key"), int(*key));
    return object;
}

std::optional<KeyChord> KeyChord::fromJson(const QJsonObject& object)
{
    const QJsonValue names = object.value(QStringLiteral("modifiers"));
    if (!names.isArray())
        return std::nullopt;
    KeyChord chord;
    for (const QJsonValue& name : names.toArray()) {
        const auto modifier = name.isString() ? ModifierKeys::fromRawValue(name.toString()) : std::nullopt;
        if (!modifier)
            return std::nullopt;
        chord.modifiers.insert(*modifier);
    }
    // A null member reads as an absent one.
    const QJsonValue key = object.value(QStringLiteral("key"));
    if (!key.isUndefined() && !key.isNull()) {
        if (!key.isDouble())
            return std::nullopt;
        const double number = key.toDouble();
        if (number != std::floor(number) || number < 0 || number > 65535)
            return std::nullopt;
        chord.key = quint16(key.toInteger());
    }
    return chord;
}

} // namespace pemzo

/*
 * Turns a mode's shortcut into a JSON object and back, refusing the whole value when a part is
 * missing or has the wrong type.
 */
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"

namespace pemzo {

namespace {

const QString hotkeyKey = QStringLiteral("hotkey");
const QString holdKey = QStringLiteral("hold");

} // namespace

QJsonObject ModeShortcut::toJson() const
{
    return QJsonObject{{hotkeyKey, hotkey.toJson()}, {holdKey, hold}};
}

std::optional<ModeShortcut> ModeShortcut::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue hotkey = object.value(hotkeyKey);
    const QJsonValue hold = object.value(holdKey);
    // Checked by type first, since `toBool` would quietly read a missing or non-boolean "hold" as
    // false.
    if (!hotkey.isObject() || !hold.isBool())
        return std::nullopt;
    const auto key = Hotkey::fromJson(hotkey.toObject());
    if (!key)
        return std::nullopt;
    return ModeShortcut{*key, hold.toBool()};
}

} // namespace pemzo

/*
 * Converts a profile to and from JSON. Reading requires name and instruction as strings, lets the
 * other members be absent or null, and refuses the whole value when a member it reads has the
 * wrong type, so no half-read profile comes back. Unknown members are ignored.
 */
#include "PemzoSyncCore/AI/AIProfile.h"

#include <QUuid>

namespace pemzo {

namespace {

const QString idKey = QStringLiteral("id");
const QString nameKey = QStringLiteral("name");
const QString emojiKey = QStringLiteral("emoji");
const QString instructionKey = QStringLiteral("instruction");
const QString temperatureKey = QStringLiteral("temperature");
const QString iconKey = QStringLiteral("icon");

bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// The string of a member that may be left out: none when absent, false when
// it holds another type.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return true;
    if (!value.isString())
        return false;
    // An absent member returned earlier with out untouched, so the caller's default stands.
    out = value.toString();
    return true;
}

} // namespace

QJsonObject AIProfile::toJson() const
{
    QJsonObject object{
        {idKey, id},
        {nameKey, name},
        {emojiKey, emoji},
        {instructionKey, instruction},
        {temperatureKey, temperature},
    };
    // Left out when unset, which fromJson() reads back as unset.
    if (icon)
        object.insert(iconKey, *icon);
    return object;
}

std::optional<AIProfile> AIProfile::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(nameKey);
    const QJsonValue instruction = object.value(instructionKey);
    if (!name.isString() || !instruction.isString())
        return std::nullopt;

    AIProfile style;
    style.name = name.toString();
    style.instruction = instruction.toString();

    std::optional<QString> id;
    std::optional<QString> emoji;
    if (!optionalString(object, idKey, id) || !optionalString(object, emojiKey, emoji)
        || !optionalString(object, iconKey, style.icon))
        return std::nullopt;
    // A missing id gets a fresh one on each read, so the result has to be saved to keep it stable;
    // an empty string counts as present.
    style.id = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    style.emoji = emoji.value_or(QString());

    const QJsonValue temperature = object.value(temperatureKey);
    if (!absent(temperature)) {
        // A number in quotes, such as "0.7", is refused too.
        if (!temperature.isDouble())
            return std::nullopt;
        style.temperature = temperature.toDouble();
    }
    return style;
}

} // namespace pemzo

/*
 * Reads and writes one rule as JSON. Reading starts from a default rule and overwrites the fields
 * that have the right type.
 */
#include "PemzoSyncCore/AI/NeverRule.h"

#include <QUuid>

namespace pemzo {

QString NeverRule::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

std::optional<NeverRule> NeverRule::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // The defaults include a fresh random id, so decoding the same object without an "id" twice
    // gives two rules that are not equal. An id that is an empty string is kept as it is.
    NeverRule rule;
    const QJsonValue id = object.value(QLatin1String("id"));
    if (id.isString())
        rule.id = id.toString();
    const QJsonValue text = object.value(QLatin1String("text"));
    if (text.isString())
        rule.text = text.toString();
    const QJsonValue on = object.value(QLatin1String("on"));
    if (on.isBool())
        rule.on = on.toBool();
    return rule;
}

QJsonObject NeverRule::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("text"), text}, {QStringLiteral("on"), on}};
}

} // namespace pemzo

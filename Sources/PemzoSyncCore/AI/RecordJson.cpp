#include "PemzoSyncCore/AI/RecordJson.h"

#include <QJsonArray>

#include <limits>

namespace pemzo::RecordJson {

bool missing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

std::optional<qint64> integral(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toInteger();
    // toInteger answers 0 for a fraction or a number out of range.
    if (value.toDouble() != static_cast<double>(number))
        return std::nullopt;
    return number;
}

std::optional<int> integer(const QJsonValue& value)
{
    const std::optional<qint64> number = integral(value);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*number);
}

std::optional<QStringList> strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace pemzo::RecordJson

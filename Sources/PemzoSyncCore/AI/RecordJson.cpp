/*
 * Strict readers for JSON values: a value of the wrong kind gives none rather than a converted
 * one.
 */
#include "PemzoSyncCore/AI/RecordJson.h"

#include "PemzoPlatform/Settings/JsonNumbers.h"

#include <QJsonArray>

#include <limits>

namespace pemzo::RecordJson {

bool missing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

std::optional<int> integer(const QJsonValue& value)
{
    const std::optional<qint64> number = JsonNumbers::integral(value);
    // The range is checked while the number is still 64 bits wide; 2147483648 gives none instead
    // of wrapping to a negative int.
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*number);
}

std::optional<QStringList> strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    // An empty array gives an empty list, which is not the same as none.
    QStringList list;
    for (const QJsonValue item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace pemzo::RecordJson

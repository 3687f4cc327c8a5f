#include "PemzoPlatform/Settings/JsonNumbers.h"

namespace pemzo::JsonNumbers {

std::optional<qint64> integral(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toInteger();
    // QJsonValue answers 0 for a fraction or an out-of-range number.
    if (value.toDouble() != static_cast<double>(number))
        return std::nullopt;
    return number;
}

} // namespace pemzo::JsonNumbers

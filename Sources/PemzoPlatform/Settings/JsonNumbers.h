#pragma once

#include <QJsonValue>

#include <optional>

namespace pemzo::JsonNumbers {

// A whole number within qint64. QJsonValue keeps every number as a double,
// so 1.5, 1e300 and "1" give none.
[[nodiscard]] std::optional<qint64> integral(const QJsonValue& value);

} // namespace pemzo::JsonNumbers

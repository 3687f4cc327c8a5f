#pragma once

#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace pemzo::RecordJson {

// The readers the phone's records share. A key that is absent or holds null
// counts as missing.
[[nodiscard]] bool missing(const QJsonValue& value);
// A whole number within int; 1.5 and "1" give none.
[[nodiscard]] std::optional<int> integer(const QJsonValue& value);
// A list made only of strings; anything else gives none.
[[nodiscard]] std::optional<QStringList> strings(const QJsonValue& value);

} // namespace pemzo::RecordJson

#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// The appearance of the application's windows, stored under "appearance" by
// its raw value.
enum class AppearanceChoice { system, light, dark };

// All cases, in their listing order.
const QList<AppearanceChoice>& appearanceChoices();
QString rawValue(AppearanceChoice choice);
// Exact match on the raw value; case matters, anything else gives none.
std::optional<AppearanceChoice> appearanceChoice(const QString& raw);
// The raw value with its first letter capitalised.
QString label(AppearanceChoice choice);

} // namespace pemzo

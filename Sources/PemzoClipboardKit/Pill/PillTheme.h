#pragma once

#include <QString>

#include <array>
#include <optional>

namespace pemzo {

// The recording pill's colour theme: the felt look or the dark one.
enum class PillTheme { paper, rado };

namespace PillThemes {

inline constexpr std::array<PillTheme, 2> allCases{PillTheme::paper, PillTheme::rado};

QString rawValue(PillTheme theme); // also the id
std::optional<PillTheme> fromRawValue(const QString& raw);
// The name shown for the theme.
QString label(PillTheme theme);

} // namespace PillThemes

} // namespace pemzo

#pragma once

#include <QString>

#include <array>
#include <optional>

namespace pemzo {

// The engine that rewrites a mode's text. `auto_` is the case stored as
// "auto": the polisher chooses.
enum class PolishEngine { auto_, groq, local };

namespace PolishEngines {

inline constexpr std::array<PolishEngine, 3> allCases{PolishEngine::auto_, PolishEngine::groq, PolishEngine::local};

QString rawValue(PolishEngine engine); // also the id
std::optional<PolishEngine> fromRawValue(const QString& raw);
// The name the mode editor shows.
QString label(PolishEngine engine);

} // namespace PolishEngines

} // namespace pemzo

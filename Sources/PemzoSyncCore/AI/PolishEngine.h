#pragma once

namespace pemzo {

// The engine that rewrites a mode's text. `auto_` is the case stored as
// "auto"; the modes add raw values and labels.
enum class PolishEngine { auto_, groq, local };

} // namespace pemzo

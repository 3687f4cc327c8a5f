#pragma once

namespace pemzo {

// What polishes dictated text. `auto_` is the case stored as "auto" (the
// keyword can't be a name); the polisher adds the raw values and parsing.
enum class PolishWith { auto_, groq, local, off };

} // namespace pemzo

#pragma once

namespace pemzo {

// The dictation pill's colour theme. The pill adds the raw values (equal to
// the case names) and the palettes.
enum class PillTheme { paper, rado };

} // namespace pemzo

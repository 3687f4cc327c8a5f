#pragma once

namespace pemzo {

// How long kept dictations stay. `forever_` is the case stored as "forever"
// (Qt keeps that word as a macro). The dictation history adds the raw values
// (equal to the case names) and the pruning each case stands for.
enum class DictationRetention { week, month, quarter, count500, forever_ };

} // namespace pemzo

#pragma once

namespace pemzo {

// The key that opens the clipboard history. The hot-key side adds raw values,
// labels and the key each case stands for.
enum class HotKeyChoice { controlCommandV, shiftCommandV, optionCommandV, off };

} // namespace pemzo

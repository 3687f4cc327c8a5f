#pragma once

namespace pemzo::PolishLabels {

// The associated data of this computer's own sealed word file. Files already
// written carry it, so it never changes.
inline constexpr char wordsFile[] = "pemzo-local-words-v1";

} // namespace pemzo::PolishLabels

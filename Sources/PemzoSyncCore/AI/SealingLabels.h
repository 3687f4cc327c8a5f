#pragma once

namespace pemzo::SealingLabels {

// The associated data of the blobs the phone and this computer seal for each
// other with the link key. The phone uses the very same values, so none of
// them may change once released.

// The phone's AI settings record.
inline constexpr char aiSettings[] = "pemzo-ai-settings";
// This computer's word list.
inline constexpr char macWords[] = "pemzo-words-mac";

} // namespace pemzo::SealingLabels

#pragma once

namespace pemzo::VoiceLabels {

// The labels of the voice-training data. The server-side trainer must use
// the very same values, so none of them may change once released.

// HKDF info of the voice key: 23 ASCII bytes naming voice training, version 1.
inline constexpr char keyInfo[] = "pemzo-voice-training-v1";

} // namespace pemzo::VoiceLabels

#pragma once

#include <QString>

namespace pemzo::VoiceLabels {

// The labels of the voice-training data. The server-side trainer must use
// the very same values, so none of them may change once released.

// HKDF info of the voice key: 23 ASCII bytes naming voice training, version 1.
inline constexpr char keyInfo[] = "pemzo-voice-training-v1";

// The associated data the trainer seals its status and the user's version
// names with.
inline constexpr char trainerStatus[] = "pemzo-voice-trainer-status";
inline constexpr char modelNames[] = "pemzo-voice-model-names";
// Each object of a trained version: this prefix, the version's key, "/" and
// the object's name ("manifest", or a piece's name).
inline constexpr char modelObjectPrefix[] = "pemzo-voice-model:";

inline QString modelObject(const QString& key, const QString& object)
{
    return QLatin1String(modelObjectPrefix) + key + u'/' + object;
}

// The settings blob that holds the sealed version names.
inline constexpr char modelNamesBlob[] = "voice-model-names";

} // namespace pemzo::VoiceLabels

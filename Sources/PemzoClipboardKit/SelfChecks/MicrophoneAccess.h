#pragma once

#include "PemzoVoice/Capture/AudioCapture.h"

#include <QString>

#include <functional>

namespace pemzo {

// Whether a check may record from the microphone: the capture's permission,
// or a test's own answer in its place.
namespace MicrophoneAccess {

inline const QString refusal = QStringLiteral("the microphone isn't allowed for this app");

using Permission = std::function<AudioCapture::Permission()>;

// Only a granted permission counts; none asks the capture.
[[nodiscard]] bool granted(const Permission& permission = {});

} // namespace MicrophoneAccess

} // namespace pemzo

#pragma once

#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"

#include <QString>

#include <memory>

namespace pemzo {

// The shipped noise settings, and the one builder of the voice-activity
// detector that dictation, reprocessing and the voice checks use.
namespace NoiseReduction {

// The denoiser model's file name among the resources.
inline constexpr const char* model = "gtcrn_simple.onnx";
// Live dictation gets no denoiser, even with the user's noise reduction on.
inline constexpr bool useDenoiser = false;
// Denoised audio never replaces the audio that is decoded.
inline constexpr bool forModel = false;
// Input gain is applied when the user's noise reduction is on.
inline constexpr bool gain = true;
inline constexpr float vadThreshold = 0.3f;
// Seconds.
inline constexpr float vadMaxSpeech = 12;
inline constexpr float vadMinSilence = 0.45f;
inline constexpr float vadMinSpeech = 0.2f;
inline constexpr float vadBufferSeconds = 120;

SpeechDenoiser::Model denoiser(const QString& path);

// A fresh silero detector over the model file. Throws
// OfflineRecognizer::Failure when the library can't create it.
std::shared_ptr<VoiceActivityDetector> vad(const QString& path, std::shared_ptr<const Sherpa> sherpa);

} // namespace NoiseReduction

} // namespace pemzo

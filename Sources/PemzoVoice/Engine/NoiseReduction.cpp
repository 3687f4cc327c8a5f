/*
 * Builds the denoiser's model description and the voice-activity detector from the header's
 * settings, so that callers supply only the file path and, for the detector, the library.
 */
#include "PemzoVoice/Engine/NoiseReduction.h"

namespace pemzo::NoiseReduction {

SpeechDenoiser::Model denoiser(const QString& path)
{
    return SpeechDenoiser::Model::gtcrnModel(path);
}

std::shared_ptr<VoiceActivityDetector> vad(const QString& path, std::shared_ptr<const Sherpa> sherpa)
{
    return std::make_shared<VoiceActivityDetector>(path, std::move(sherpa), vadThreshold, vadMinSilence,
                                                   vadMinSpeech, vadMaxSpeech, vadBufferSeconds);
}

} // namespace pemzo::NoiseReduction

#pragma once

#include "PemzoVoice/Engine/Sherpa.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pemzo {

// The library's streaming speech denoiser (GTCRN or DPDFNet models), used
// from one queue at a time.
class SpeechDenoiser final {
    Q_DISABLE_COPY(SpeechDenoiser)
public:
    struct Model {
        enum Kind { gtcrn, dpdfnet };

        static Model gtcrnModel(const QString& path) { return {gtcrn, path, 0}; }
        // The attenuation limit is in dB.
        static Model dpdfnetModel(const QString& path, float limit) { return {dpdfnet, path, limit}; }

        Kind kind = gtcrn;
        QString path;
        float limit = 0;

        bool operator==(const Model& other) const = default;
    };

    // Throws Sherpa::LoadError when the library has no denoiser, and
    // OfflineRecognizer::Failure when it refuses the model.
    SpeechDenoiser(const Model& model, std::shared_ptr<const Sherpa> sherpa, int32_t threads);
    ~SpeechDenoiser();

    // The streaming step: the cleaned samples available so far.
    std::vector<float> process(std::span<const float> samples);
    // The samples still held inside.
    std::vector<float> flush();
    // Cleans a whole buffer at once; the result is exactly as long as the input.
    std::vector<float> run(std::span<const float> samples);

    int frameShift() const { return m_frameShift; }

private:
    std::vector<float> take(const sherpa_c::DenoisedAudio* audio);

    std::shared_ptr<const Sherpa> m_sherpa;
    const sherpa_c::Denoiser* m_handle = nullptr;
    int m_frameShift = 256;
};

} // namespace pemzo

#pragma once

#include "PemzoVoice/Engine/Sherpa.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

// The library's silero voice-activity detector, fed 16 kHz audio in windows
// of 512 samples from one queue at a time.
class VoiceActivityDetector final {
    Q_DISABLE_COPY(VoiceActivityDetector)
public:
    static constexpr int32_t window = 512;

    struct Segment {
        // The index of its first sample, counted from the first sample fed.
        int64_t start = 0;
        std::vector<float> samples;

        bool operator==(const Segment& other) const = default;
    };

    // Durations in seconds. Throws OfflineRecognizer::Failure when the library
    // refuses the model.
    VoiceActivityDetector(const QString& model, std::shared_ptr<const Sherpa> sherpa, float threshold,
                          float minSilence, float minSpeech, float maxSpeech, float bufferSeconds);
    ~VoiceActivityDetector();

    void accept(std::span<const float> samples);
    // No finished segment is waiting.
    bool isEmpty() const;
    // Speech is going on now.
    bool isSpeech() const;
    // The oldest finished segment, taken out of the detector.
    std::optional<Segment> pop();
    // Ends the stream: speech still going on becomes a finished segment.
    void flush();

private:
    std::shared_ptr<const Sherpa> m_sherpa;
    const sherpa_c::Vad* m_handle = nullptr;
};

} // namespace pemzo

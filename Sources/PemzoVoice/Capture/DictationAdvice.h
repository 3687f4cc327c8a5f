#pragma once

#include <span>

namespace pemzo {

// After a dictation: whether to advise the user to move closer to the
// microphone or to turn on Voice Isolation, from the recording's levels.
struct DictationAdvice {
    enum Value { none, moveCloser, voiceIsolation };

    // dB and seconds.
    static constexpr float farVoice = -39;
    static constexpr float farGap = 19;
    static constexpr float farVoiceProcessed = -38;
    static constexpr float noisyFloor = -46;
    static constexpr double minSeconds = 2;

    struct Levels {
        // The 10th and 90th percentiles of the 512-sample window levels, dB.
        float floor = -140;
        float voice = -140;
        double seconds = 0;

        Levels() = default;
        Levels(float floor, float voice, double seconds) : floor(floor), voice(voice), seconds(seconds) {}
        // Measures 16 kHz mono samples; a last part window is left out.
        explicit Levels(std::span<const float> samples);

        [[nodiscard]] float gap() const { return voice - floor; }

        bool operator==(const Levels& other) const = default;
    };

    // `isolationOn`: Voice Isolation is the preferred microphone mode.
    [[nodiscard]] static Value after(const Levels& levels, bool voiceProcessing, bool isolationOn);
};

} // namespace pemzo

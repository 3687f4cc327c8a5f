#pragma once

#include <QtGlobal>

#include <span>
#include <vector>

namespace pemzo {

// Automatic input gain: lifts quiet input towards a fixed loudness before it
// is cut into pieces and decoded. A value; each user keeps its own copy.
struct InputGain {
    struct Settings {
        // The RMS level aimed for (linear, full scale 1.0).
        float target = 0.07f;
        float maxGain = 16;
        // The fraction of the way to the wanted gain covered per step.
        float speed = 0.05f;
        float startGain = 1;

        static const Settings standard;

        bool operator==(const Settings& other) const = default;
    };

    static constexpr float target = 0.07f;
    static constexpr float maxGain = 16;

    explicit InputGain(Settings settings = Settings::standard);

    // One step over a frame: follows its level, moves the gain, and returns
    // the frame scaled by the new gain, limited to ±0.99.
    std::vector<float> apply(std::span<const float> frame);

    // A whole recording, stepped window by window with one state.
    static std::vector<float> run(std::span<const float> samples, qsizetype window, Settings settings);

    float gain = 1;
    // The followed RMS level of the input.
    float level = 0.003f;
    Settings settings;

    bool operator==(const InputGain& other) const = default;
};

} // namespace pemzo

/*
 * Raises quiet audio by a gain that is carried from frame to frame. For each frame the followed
 * level moves towards the measured RMS, the level sets a wanted gain, and the gain goes part of
 * the way there before it scales the samples. Frames must therefore arrive in recording order,
 * through one instance.
 */
#include "PemzoVoice/Capture/InputGain.h"

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

constexpr float startLevel = 0.003f;
// The level follows a louder input fast and a quieter one slowly.
constexpr float attack = 0.3f;
constexpr float release = 0.01f;
constexpr float quietestLevel = 0.00001f;
constexpr float clip = 0.99f;

} // namespace

const InputGain::Settings InputGain::Settings::standard{InputGain::target, InputGain::maxGain, 0.05f, 1};

InputGain::InputGain(Settings settings)
    : gain(settings.startGain), level(startLevel), settings(settings)
{
}

std::vector<float> InputGain::apply(std::span<const float> frame)
{
    double squares = 0;
    for (const float sample : frame)
        squares += double(sample) * sample;
    const float rms = frame.empty() ? 0.0f : float(std::sqrt(squares / double(frame.size())));

    // From 0.003, a frame at 0.103 lifts the level by 0.3 of the difference, to 0.033; a fall
    // covers only 0.01 of it, so short pauses hardly raise the gain.
    level += (rms - level) * (level < rms ? attack : release);
    float wanted = settings.target / std::max(level, quietestLevel);
    // Negated so that a NaN also ends up as 1, which a plain "less than 1" test would let through.
    if (!(wanted >= 1))
        wanted = 1;
    wanted = std::min(wanted, settings.maxGain);
    // A level of 0.01 wants a gain of 7 for the target 0.07; at speed 0.05 a gain of 1 moves to
    // 1.3.
    gain += (wanted - gain) * settings.speed;

    std::vector<float> out(frame.size());
    std::transform(frame.begin(), frame.end(), out.begin(),
                   [this](float sample) { return std::clamp(gain * sample, -clip, clip); });
    return out;
}

std::vector<float> InputGain::run(std::span<const float> samples, qsizetype window, Settings settings)
{
    InputGain state(settings);
    std::vector<float> out;
    out.reserve(samples.size());
    // A step of 0 would keep the loop from advancing.
    const size_t step = size_t(std::max<qsizetype>(window, 1));
    for (size_t at = 0; at < samples.size(); at += step) {
        const std::vector<float> part = state.apply(samples.subspan(at, std::min(step, samples.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace pemzo

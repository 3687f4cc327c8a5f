/*
 * Reduces a recording to a background level, a voice level and a length, then picks at most one
 * piece of advice from them.
 */
#include "PemzoVoice/Capture/DictationAdvice.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pemzo {

namespace {

constexpr size_t window = 512;
constexpr double rate = 16000;
// A voice level at or below this is digital silence.
constexpr float silence = -120;

} // namespace

DictationAdvice::Levels::Levels(std::span<const float> samples)
{
    std::vector<float> levels;
    levels.reserve(samples.size() / window);
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double squares = 0;
        for (const float sample : samples.subspan(at, window))
            squares += double(sample) * sample;
        // The lower bound keeps log10 away from zero: an all-zero window measures -140 dB, which
        // after() takes for silence.
        levels.push_back(float(10 * std::log10(std::max(squares / double(window), 1e-14))));
    }
    std::sort(levels.begin(), levels.end());
    if (!levels.empty()) {
        // With 50 windows these are sorted entries 5 and 45; with a single window both are entry
        // 0, so the gap is 0.
        floor = levels[levels.size() / 10];
        voice = levels[levels.size() * 9 / 10];
    }
    seconds = double(samples.size()) / rate;
}

DictationAdvice::Value DictationAdvice::after(const Levels& levels, bool voiceProcessing, bool isolationOn)
{
    if (levels.seconds < minSeconds || levels.voice <= silence)
        return none;
    // Both tests must hold: voice -42 over floor -55 has a gap of 13 and is too far, while over
    // floor -65 the gap of 23 lets it pass.
    if (!voiceProcessing && levels.voice < farVoice && levels.gap() < farGap)
        return moveCloser;
    if (voiceProcessing && levels.voice < farVoiceProcessed)
        return moveCloser;
    if (levels.floor > noisyFloor && !isolationOn)
        return voiceIsolation;
    return none;
}

} // namespace pemzo

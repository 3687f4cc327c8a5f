/*
 * Makes interleaved float test signals and measures their level.
 */
#include "Support/AudioSignals.h"

#include <cmath>
#include <numbers>

namespace pemzo::test {

// The phase counts from startFrame, so blocks made one after another join without a jump. At rate
// 48000 and frequency 12000, frame 1 is a quarter turn and gives the full amplitude.
QList<float> sine(double frequency, float amplitude, double rate, int channels, qsizetype frames, qsizetype startFrame)
{
    QList<float> samples;
    samples.reserve(frames * channels);
    for (qsizetype i = 0; i < frames; ++i) {
        const float value = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(startFrame + i) / rate));
        for (int c = 0; c < channels; ++c)
            samples.append(value);
    }
    return samples;
}

QList<float> constant(const QList<float>& channelValues, qsizetype frames)
{
    QList<float> samples;
    samples.reserve(frames * channelValues.size());
    for (qsizetype i = 0; i < frames; ++i)
        samples.append(channelValues);
    return samples;
}

float rms(const QList<float>& samples)
{
    // Avoids dividing by zero.
    if (samples.isEmpty())
        return 0;
    // Summed in double to limit rounding over long signals.
    double sum = 0;
    for (const float sample : samples)
        sum += double(sample) * sample;
    return float(std::sqrt(sum / double(samples.size())));
}

} // namespace pemzo::test

#pragma once

#include <QList>

namespace pemzo::test {

// Interleaved samples of a sine, the same on every channel; `startFrame`
// continues an earlier call's phase.
QList<float> sine(double frequency, float amplitude, double rate, int channels, qsizetype frames,
                  qsizetype startFrame = 0);
// Interleaved samples holding one value per channel.
QList<float> constant(const QList<float>& channelValues, qsizetype frames);
// The root mean square of the samples; 0 for none.
float rms(const QList<float>& samples);

} // namespace pemzo::test

/*
 * Keeps running measurements of microphone input and turns them into one sentence for the user.
 * Each added window updates the clip count, the loudest peak and a limited history of levels, from
 * which the background level is taken anew. The verdict reads only these results, so it can be
 * asked for between any two windows.
 */
#include "PemzoVoice/Capture/InputLevels.h"

#include "PemzoVoice/Capture/MicMode.h"

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

constexpr int fewestWindows = 10;
constexpr float quietPeak = -40;
constexpr float noisyFloor = -45;

} // namespace

void InputLevels::add(std::span<const float> window)
{
    double squares = 0;
    float largest = 0;
    for (const float sample : window) {
        const float magnitude = std::abs(sample);
        // Counts samples, not windows; add() never lowers this count or the peak, so one clipped
        // sample keeps deciding the verdict.
        if (magnitude >= clipLevel)
            ++clipped;
        squares += double(sample) * sample;
        largest = std::max(largest, magnitude);
    }
    // An empty window counts as silence: it enters the history at -140 dB and can pull the
    // background down.
    const double meanSquare = window.empty() ? 0 : squares / double(window.size());
    level = float(10 * std::log10(std::max(meanSquare, 1e-14)));
    peak = std::max(peak, float(20 * std::log10(std::max(double(largest), 1e-7))));
    m_history.append(level);
    if (m_history.size() > historyLimit)
        m_history.remove(0, m_history.size() - historyLimit);
    // Sorts a copy because the history has to stay in order of arrival for the oldest levels to be
    // dropped first.
    QList<float> sorted = m_history;
    std::sort(sorted.begin(), sorted.end());
    // The 10th percentile: with 30 levels this is sorted entry 3, so brief speech doesn't pass for
    // background.
    floor = sorted[sorted.size() / 10];
    ++windows;
}

QString InputLevels::verdict() const
{
    // Without a microphone mode on the desktop there is nothing to turn on:
    // a noisy room is then only described.
    return verdict(MicMode::isVoiceIsolation() || !MicMode::offered());
}

QString InputLevels::verdict(bool voiceIsolation) const
{
    if (windows < fewestWindows)
        return QStringLiteral("Listening…");
    // The order sets the priority: clipping is reported before a low peak, and both before noise.
    if (clipped > 0)
        return QStringLiteral("Too loud: it clips. Lower the input volume in the sound settings.");
    if (peak < quietPeak)
        return QStringLiteral("Very quiet: speak up, come closer, or raise the input volume in the sound settings.");
    if (floor > noisyFloor && !voiceIsolation)
        return QString::asprintf("Noisy here (background at %.0f dB): turn on Voice Isolation.", double(floor));
    // A floor above the limit gets here only when voiceIsolation is true, so the noise is
    // described without advice.
    const QString label = floor > noisyFloor ? QStringLiteral("Noisy here") : QStringLiteral("Good");
    return label + QString::asprintf(": background at %.0f dB, loudest %.0f dB.", double(floor), double(peak));
}

} // namespace pemzo

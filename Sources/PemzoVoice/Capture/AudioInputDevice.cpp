/*
 * Asks an audio input for its default source's description and format, puts usable values where
 * these are missing or out of range, and renders the result as one line of text.
 */
#include "PemzoVoice/Capture/AudioInputDevice.h"

#include "PemzoPlatform/Audio/QtAudioInput.h"

#include <cmath>

namespace pemzo {

std::optional<AudioInputDevice> AudioInputDevice::current(AudioInput& input)
{
    const std::optional<QString> description = input.description(QString());
    if (!description)
        return std::nullopt;
    const AudioFormat format = input.format(QString());
    AudioInputDevice device;
    device.name = description->isEmpty() ? QStringLiteral("Microphone") : *description;
    // A NaN or infinite rate would turn the remainder in summary() into NaN; as 0 it takes the
    // whole-number branch and prints "0 kHz".
    device.sampleRate = std::isfinite(format.sampleRate) && format.sampleRate > 0 ? format.sampleRate : 0;
    device.channels = std::max(format.channels, 1);
    return device;
}

std::optional<AudioInputDevice> AudioInputDevice::current()
{
    QtAudioInput input;
    return current(input);
}

QString AudioInputDevice::summary() const
{
    // 48000 leaves no remainder and gives "48 kHz"; 44100 leaves 100 and gives "44.1 kHz".
    const QString rate = std::fmod(sampleRate, 1000) == 0
        ? QString::number(qint64(sampleRate / 1000)) + QStringLiteral(" kHz")
        : QString::asprintf("%.1f kHz", sampleRate / 1000);
    const QString layout = channels == 1 ? QStringLiteral("mono") : QString::number(channels) + QStringLiteral(" channels");
    return name + QStringLiteral(" · ") + rate + QStringLiteral(" · ") + layout;
}

} // namespace pemzo

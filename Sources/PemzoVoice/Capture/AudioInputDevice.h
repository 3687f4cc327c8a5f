#pragma once

#include <QString>

#include <optional>

namespace pemzo {

class AudioInput;

// The sound server's default input, as the settings window and the
// self-checks describe it.
struct AudioInputDevice {
    // "Microphone" when the source has no description.
    QString name;
    // Hz; 0 when it can't be read.
    double sampleRate = 0;
    // At least 1.
    int channels = 1;

    // Absent when there is no default source.
    [[nodiscard]] static std::optional<AudioInputDevice> current(AudioInput& input);
    // The same through the system's sound server.
    [[nodiscard]] static std::optional<AudioInputDevice> current();

    // "USB Mic · 44.1 kHz · 2 channels", "Microphone · 48 kHz · mono".
    [[nodiscard]] QString summary() const;

    bool operator==(const AudioInputDevice& other) const = default;
};

} // namespace pemzo

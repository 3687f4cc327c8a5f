#pragma once

#include <QString>

namespace pemzo {

// Speaks a text into a WAV file of 16 kHz mono 32-bit float samples, for
// the checks that need speech without a person. "[[slnc N]]" in the text is
// N milliseconds of silence.
class SpeechSynthesiser {
public:
    virtual ~SpeechSynthesiser() = default;

    // Blocks until the file is written; false when the synthesiser is
    // missing or fails, and then the file may be missing.
    [[nodiscard]] virtual bool speak(const QString& text, const QString& wavPath) = 0;

    // The system's synthesiser.
    static SpeechSynthesiser& system();
};

} // namespace pemzo

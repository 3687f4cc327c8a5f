#pragma once

#include <exception>

namespace pemzo {

// Offline voice isolation of a finished 16 kHz recording. Linux has no
// system effect for it, so the isolator is never available and can't be made.
class VoiceIsolator final {
public:
    class Unavailable : public std::exception {
    public:
        const char* what() const noexcept override { return "voice isolation is unavailable"; }
    };

    static constexpr double processingRate = 48000;

    [[nodiscard]] static bool isAvailable() { return false; }

    // Throws Unavailable.
    VoiceIsolator(float mix, bool highQuality);

    [[nodiscard]] float mix() const { return m_mix; }
    [[nodiscard]] bool highQuality() const { return m_highQuality; }
    [[nodiscard]] double rate() const { return m_rate; }

private:
    float m_mix;
    bool m_highQuality;
    double m_rate = processingRate;
};

} // namespace pemzo

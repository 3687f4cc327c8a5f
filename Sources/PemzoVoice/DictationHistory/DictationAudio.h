#pragma once

#include "PemzoPlatform/Audio/AudioInput.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace pemzo {

// The codec of the dictation history's recordings: 16 kHz mono samples to
// the compressed Core Audio Format bytes a recording is stored as, and back;
// the waveform peaks a record carries; the silence and lossless tests.
// Stateless and in memory throughout, so any thread may call it at once.
class DictationAudio {
public:
    DictationAudio() = delete;

    // 32-bit float samples, one channel, 16 kHz.
    static constexpr AudioFormat format{16000, 1};
    // The AAC bit rate the history stores recordings at.
    static constexpr int bitRate = 24000;
    // The encoder is handed at most this many frames (10 seconds) at once.
    static constexpr qsizetype writeFrames = 160000;

    struct Codec {
        enum class Kind { aac, lossless };
        Kind kind = Kind::aac;
        int bitRate = 0; // AAC only, bits per second

        static Codec aac(int bitRate) { return {Kind::aac, bitRate}; }
        static Codec lossless() { return {Kind::lossless, 0}; }
    };

    // CAF holding AAC at the codec's bit rate, or Apple Lossless (16-bit);
    // nothing on any failure. No samples give a valid file without audio.
    [[nodiscard]] static std::optional<QByteArray> encode(const QList<float>& samples, Codec codec);
    // The bytes without their "free" chunks; anything that isn't whole CAF
    // comes back unchanged.
    [[nodiscard]] static QByteArray withoutPadding(const QByteArray& bytes);
    // CAF, or MPEG-4 audio ("ftyp" at bytes 4 to 7), of 16 kHz mono only, to
    // exactly the frames the file declares; nothing for anything else.
    [[nodiscard]] static std::optional<QList<float>> decode(const QByteArray& bytes);
    // What a recording holds, found without decoding it whole.
    struct Probe {
        qint64 frames = 0; // at 16 kHz

        bool operator==(const Probe&) const = default;
    };
    // Checks what decode checks before it decodes: CAF (its packet table
    // against its data) or MPEG-4 audio of 16 kHz mono, whose first packets
    // decode; its length is the frames the file declares. Nothing for a file
    // decode refuses from its start, and for one without audio or without a
    // declared length.
    [[nodiscard]] static std::optional<Probe> probe(const QByteArray& bytes);
    // One value per bucket of samples: 0 at −50 dB or below, 255 at full scale.
    [[nodiscard]] static QByteArray peaks(const QList<float>& samples, int count);
    // Only digital silence, or nothing at all.
    [[nodiscard]] static bool isSilent(const QList<float>& samples);
    // CAF whose format is Apple Lossless.
    [[nodiscard]] static bool isLossless(const QByteArray& bytes);
};

} // namespace pemzo

#pragma once

#include "PemzoVoice/Engine/VoiceActivityDetector.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

// Cuts a stream of 16 kHz mono audio, fed in frames of 512 samples, into
// speech pieces for the engine. The detector's finished segments give the
// pieces; a level meter of its own catches speech the detector missed and
// finds the quietest point for cutting long speech. Every position is an
// absolute sample index: sample 0 is the first sample ever accepted.
// Used from one queue at a time; nothing is locked.
class VoiceSegmenter final {
    Q_DISABLE_COPY(VoiceSegmenter)
public:
    static constexpr int64_t block = VoiceActivityDetector::window;
    static constexpr int64_t rate = 16000;
    // Audio in front of a piece, for the recognizer's context.
    static constexpr int64_t contextSamples = 3 * rate;
    // How many levels the noise floor and the speech gap look back over (about 10 s).
    static constexpr qsizetype levelWindow = 312;

    struct Piece {
        // The context followed by the piece itself.
        std::vector<float> samples;
        // Seconds at the head of samples that are context only.
        double keepFrom = 0;
        // The piece's place on the time line, in seconds.
        double start = 0;
        double end = 0;

        bool operator==(const Piece& other) const = default;
    };

    struct Options {
        // Longest piece in seconds; keep it above 5 so every long cut moves on.
        std::optional<double> maxPiece;
        bool catchMissed = false;
        // dB above the noise floor that count as loud.
        float aboveFloor = 9;
        // Pieces come from the denoised copy while the speech gap is below this.
        std::optional<float> cleanBelowGap;

        static Options standard() { return {20.0, true, 9, std::nullopt}; }
        static Options legacy() { return {std::nullopt, false, 9, std::nullopt}; }

        bool operator==(const Options& other) const = default;
    };

    // The detector must not have been fed yet, so that its sample positions
    // are ours.
    VoiceSegmenter(std::shared_ptr<VoiceActivityDetector> vad, Options options);

    // One frame of 512 samples. `heard` (empty: none) is what the detector and
    // the level meter listen to instead, for example the frame after gain;
    // `cleaned` (empty: none) a denoised copy kept beside the audio. Both
    // have the frame's length.
    void accept(std::span<const float> samples, std::span<const float> heard = {},
                std::span<const float> cleaned = {});
    // The pieces cut so far, handed over.
    [[nodiscard]] QList<Piece> take();
    // Ends the recording: flushes the detector and cuts the last pieces.
    void finish();

    int64_t total() const { return m_total; }
    bool heardSpeech() const { return m_heardSpeech; }
    bool heardByLevel() const { return m_heardByLevel; }
    const QList<Piece>& pending() const { return m_pending; }
    int longCuts() const { return m_longCuts; }
    int caught() const { return m_caught; }
    int cleanedPieces() const { return m_cleanedPieces; }
    const Options& options() const { return m_options; }
    qsizetype bufferedSamples() const { return qsizetype(m_audio.size()); }
    // The detector hears speech now, or the level has been loud for 8 frames.
    bool isSpeech() const;

    // Over the last levelWindow levels: the 10th percentile, never below
    // -70 dB (-90 with no levels), and the spread from it to the 90th
    // percentile (99 with fewer than 16 levels).
    float noiseFloor() const;
    float speechGap() const;

private:
    int64_t maxSamples() const;
    double loudSeconds(int64_t from, int64_t to) const;
    bool enoughLoud(int64_t from, int64_t to) const;
    int64_t quietestPoint(int64_t from, int64_t to) const;
    std::vector<float> slice(int64_t from, int64_t to);
    void append(int64_t from, int64_t to);
    void cutWithLongCuts(int64_t from, int64_t to);
    void cutSegment(int64_t start, int64_t length);
    void forcedCut();
    void tail();
    void trim();

    std::shared_ptr<VoiceActivityDetector> m_vad;
    Options m_options;
    std::vector<float> m_audio;
    int64_t m_offset = 0;
    std::vector<float> m_levels;
    int64_t m_total = 0;
    int64_t m_done = 0;
    bool m_speech = false;
    bool m_heardSpeech = false;
    QList<Piece> m_pending;
    int m_longCuts = 0;
    int m_caught = 0;
    int m_loudRun = 0;
    bool m_heardByLevel = false;
    std::vector<float> m_cleanAudio;
    int m_cleanedPieces = 0;
};

} // namespace pemzo

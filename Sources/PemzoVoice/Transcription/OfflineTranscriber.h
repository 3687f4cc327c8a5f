#pragma once

#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

class SpeechDenoiser;
class VoiceEngine;

// Turns a whole recording, or a long stream of audio read in chunks, into
// text with timed segments: the segmenter and detector of live dictation cut
// it into pieces, an engine (or a pool of workers, each with its own engine)
// decodes them, and the texts are taken in spoken order.
namespace OfflineTranscriber {

struct Segment {
    // Seconds from the start of the audio.
    double start = 0;
    double end = 0;
    // Trimmed, never empty.
    QString text;

    bool operator==(const Segment& other) const = default;
};

struct Result {
    QString text;
    // The pieces that gave text, in order of time.
    QList<Segment> segments;
    // The audio's length.
    double seconds = 0;

    bool operator==(const Result& other) const = default;
};

// The caller's cancel test said so, or no worker of a pool is left to decode.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "The transcription was cancelled."; }
};

// The next chunk of 16 kHz mono samples, or nothing at the end; may throw.
using Next = std::function<std::optional<std::vector<float>>()>;
// Seconds of audio done.
using Progress = std::function<void(double)>;
// Must be safe to call from every thread of a transcription. Empty: never.
using CancelTest = std::function<bool()>;
// Makes one engine; called on the thread that will decode with it, may throw.
using EngineFactory = std::function<std::shared_ptr<const VoiceEngine>()>;

// How one cut piece becomes text, its context's words dropped and trimmed.
using PieceDecoder = std::function<QString(const VoiceSegmenter::Piece&)>;

// A recording in memory, on the calling thread. With `gain` the standard
// input gain runs over it first; `cleaner` is used only when the options
// take pieces from a denoised copy. Never fails.
Result transcribe(const VoiceEngine& engine, std::shared_ptr<VoiceActivityDetector> vad,
                  std::span<const float> samples, bool cleanUp, const QString& before,
                  const VoiceSegmenter::Options& options, bool gain, SpeechDenoiser* cleaner);
// The same with the pieces decoded by `decode`; throws what it throws.
Result transcribe(const PieceDecoder& decode, std::shared_ptr<VoiceActivityDetector> vad,
                  std::span<const float> samples, bool cleanUp, const QString& before,
                  const VoiceSegmenter::Options& options, bool gain, SpeechDenoiser* cleaner);

// A stream decoded on the calling thread. Throws what `next` throws, and
// Cancelled.
Result transcribe(const VoiceEngine& engine, std::shared_ptr<VoiceActivityDetector> vad, bool cleanUp,
                  const QString& before, const VoiceSegmenter::Options& options, const Next& next,
                  const Progress& progress, const CancelTest& cancelled = {});

// A stream decoded by one worker thread per factory (one factory: on the
// calling thread). Throws what `next` throws, a worker's load failure once
// every worker has failed, and Cancelled.
Result transcribe(const QList<EngineFactory>& workers, std::shared_ptr<VoiceActivityDetector> vad, bool cleanUp,
                  const QString& before, const VoiceSegmenter::Options& options, const Next& next,
                  const Progress& progress, const CancelTest& cancelled);

// One piece's text, decoded without its context and trimmed; empty when it
// gives none.
QString pieceText(const VoiceEngine& engine, const VoiceSegmenter::Piece& piece);

} // namespace OfflineTranscriber

} // namespace pemzo

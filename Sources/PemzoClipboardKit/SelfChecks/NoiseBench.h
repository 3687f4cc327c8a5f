#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

class CheckOutput;
class Sherpa;

// The noise bench: the owner's recorded takes put into listening conditions
// (seeded test noise, the owner's own room background, a bank of noise
// recordings), decoded by several pipeline variants and scored by word error
// rate. The conditions, scores and variant tables are pure and any thread;
// the run is main thread only.
namespace NoiseBench {

// One test take: 16 kHz mono samples and what was said.
struct Take {
    QString id;
    std::vector<float> samples;
    QString text;
};

// Noise recordings by key; a key may hold no samples.
using Bank = QHash<QString, std::vector<float>>;

// The key of the owner's room noise in the bank.
inline const QString roomKey = QStringLiteral("ROOM");
// The recordings' keys, in loading order; each is read from "<key>.wav".
const QStringList& recordingKeys();

// The environment variable that picks the condition set.
inline constexpr const char* setVariable = "PEMZO_BENCH_SET";

// `count` samples of brown noise for the kind "brown", pink for any other,
// from a 64-bit generator: one kind, count and seed give one output.
std::vector<float> noise(const QString& kind, qsizetype count, uint64_t seed);

// The owner's room background: the quiet stretches of the newest kept
// recordings, joined with short cross-fades, at their own level; empty when
// none qualifies. Only reads. Throws when the detector can't be made.
std::vector<float> roomNoise(std::shared_ptr<const Sherpa> sherpa, const QString& vad);
std::vector<float> roomNoise(OwnerData& owner, std::shared_ptr<const Sherpa> sherpa, const QString& vad);

// The four recordings of the folder; a missing or unreadable one, or one the
// WAV reader refuses, gives no samples under its key.
Bank loadBank(const QString& folder);

// The take's samples in the named condition: "clean", "quiet" (20 dB down),
// "<source>@<dB>" (noise added at that signal-to-noise ratio; the source is
// "brown", "pink" or a bank key) or "quiet+<source>@<dB>". `index` is the
// take's place in the bench, which picks its noise.
std::vector<float> condition(const QString& name, const Take& take, qsizetype index, const Bank& bank);

// The conditions a set value names, "clean" first; any unknown value names
// the first set.
QStringList conditionSet(const QString& value);
// The set chosen by the environment.
QStringList conditions();

// Errors of a take (the word edit distance) and the words of its reference.
struct Score {
    qint64 errors = 0;
    qint64 words = 0;

    bool operator==(const Score&) const = default;
};

// The hypothesis scored against the reference, word by word, with case,
// punctuation and spacing left out.
Score wer(const QString& reference, const QString& hypothesis);

// The reference's words the hypothesis left out, the words it added, and
// those it got wrong (a replaced word counts once, as wrong).
struct Breakdown {
    qint64 leftOut = 0;
    qint64 added = 0;
    qint64 wrong = 0;

    bool operator==(const Breakdown&) const = default;
};

Breakdown breakdown(const QString& reference, const QString& hypothesis);

// One condition with one variant, summed over the takes.
struct Cell {
    Score score;
    Breakdown breakdown; // counted only when asked for

    void add(const QString& reference, const QString& hypothesis, bool withBreakdown);
    // In percent: 100 × errors / the words, at least 1.
    double rate() const;
};

// The mean of the rates over every condition but "clean"; 0 for none.
double noisyMean(const QStringList& conditions, const QList<double>& rates);

// The bench's own automatic gain control: blocks of 512 samples raised
// towards an RMS of 0.07, never attenuated, by at most 16, clamped to ±0.99.
std::vector<float> agc(std::span<const float> samples);
// Half of each, over the shorter.
std::vector<float> blend(std::span<const float> denoised, std::span<const float> undenoised);

// What turns a piece into text: its samples and the seconds of context at its head.
using Decoder = std::function<QString(std::span<const float> samples, double keepFrom)>;
// A whole buffer through a denoiser: one sample out for each in.
using Denoise = std::function<std::vector<float>(std::span<const float> samples)>;

// How a denoiser's output is used.
enum class Use { model, blend, detector, gap };

// The signal a variant decodes, and the one its detector hears instead
// (empty: the same).
struct Heard {
    std::vector<float> decoded;
    std::vector<float> heard;
};

// Below this gap between voice and floor the "gap" use denoises.
constexpr float denoiseBelowGap = 12;

Heard denoised(Use use, std::vector<float> front, const Denoise& denoise);

// The run's detector model and speech library.
struct Detector {
    QString model;
    std::shared_ptr<const Sherpa> sherpa;
};

// The segmented pipeline: detector at `threshold` and `maxSpeech` seconds,
// segmenter, decoder and the dictation text rules. Throws when the detector
// can't be made.
QString pipeline(std::span<const float> samples, const Decoder& decode, const VoiceSegmenter::Options& options,
                 std::span<const float> heard, float threshold, float maxSpeech, const Detector& detector);
// The whole take in 20 s windows overlapping by 2 s, no detector, texts
// joined with single spaces.
QString whole(std::span<const float> samples, const Decoder& decode);
// The application's own detector and cuts, the pieces' texts joined with
// single spaces without the text rules. Throws when the detector can't be made.
QString raw(std::span<const float> samples, const VoiceSegmenter::Options& options, const Detector& detector,
            const Decoder& decode);
// whole, its text then through the dictation text rules at once.
QString wholeCleanedUp(std::span<const float> samples, const Decoder& decode);

// The recognizers a run makes, named by their work folders.
enum class Engine { beam, greedy, oneBeam, shipped, stock };
QString engineName(Engine engine);

enum class Front { none, gain, agc };
enum class Denoiser { none, gtcrn, dpdfnet, dpdfnet18, dpdfnet12 };
// pipeline, raw or whole as above; wholeCleanUp: whole, then the text rules.
enum class Shape { pipeline, raw, whole, wholeCleanUp };

// One column of the report.
struct Variant {
    QString label;
    Engine engine = Engine::shipped;
    Front front = Front::gain;
    Denoiser denoiser = Denoiser::none;
    Use use = Use::model;
    float threshold = 0.3f;
    float maxSpeech = 12;
    VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
    Shape shape = Shape::pipeline;
};

// The variants of the set value, in column order; any unknown value gives
// the first list. `activeLabel` names the active voice model.
QList<Variant> variants(const QString& set, const QString& activeLabel);

// The denoisers and the engines besides the beam and greedy ones that the
// variants use, in the order a run makes them.
QList<Denoiser> denoisersUsed(const QList<Variant>& variants);
QList<Engine> laterEngines(const QList<Variant>& variants);

// One take of the manifest.
struct Entry {
    QString id;
    QString audio; // absolute, or relative to the manifest's folder
    QString text;
    qint64 durationMs = 0;
};

// The manifest of a noise folder: "owner/manifest.jsonl" two levels above it.
QString manifestPath(const QString& noiseFolder);
// The usable entries of a manifest's JSON lines, sorted by id: each line an
// object with string "id", "audio" and "text" and a whole "durationMs" of
// 1 to 15,000; any other line is passed over.
QList<Entry> entries(const QByteArray& manifest);
// `count` takes spread evenly over the entries, read from their WAV files;
// one that can't be read is skipped, and none is picked in its place.
QList<Take> pick(const QList<Entry>& entries, qint64 count, const QString& manifestFolder);
// Consecutive threes joined with 1.5 s of silence; one or two left over are dropped.
QList<Take> longTakes(const QList<Take>& takes);

struct Seams {
    OwnerData::Seams owner;
    // The speech library; none: the process's.
    std::function<std::shared_ptr<const Sherpa>()> sherpa;
    // In place of the engines' decoding (tests): the engine's name, the
    // piece and its seconds of context.
    std::function<QString(const QString& engine, std::span<const float> samples, double keepFrom)> decode;
    // Told after each engine or denoiser is made, by its name (tests).
    std::function<void(const QString& made)> made;
};

inline const QString badTakes = QStringLiteral("the number of takes must be 1 or more");

// Prints the table of word error rates; true when all of it was printed.
// `demand`: the folder of noise recordings; `denoisers`: of denoiser models.
bool run(qint64 takes, const QString& demand, const QString& denoisers);
bool run(qint64 takes, const QString& demand, const QString& denoisers, const Seams& seams, CheckOutput& out);

} // namespace NoiseBench

} // namespace pemzo

#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace pemzo {

class CheckOutput;

// Speech recorded away from the microphone, decoded by the live dictation
// chain (input gain, detector, segmenter, engine with hotwords and the
// vocabulary fixer) in several named ways, optionally with the owner's room
// background mixed in, into JSON rows scored elsewhere. Also the copy of a
// bench set through voice isolation. Main thread only.
namespace FarBench {

// A bundle of the chain's settings.
struct Way {
    // "stock", "personal", or "personal-x" and a hotword scale.
    QString engine = QStringLiteral("personal");
    std::optional<InputGain::Settings> gain = InputGain::Settings::standard; // none: no gain
    float vad = 0.3f;                                                         // detector threshold
    float maxSpeech = 12;                                                     // seconds
    VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
    // Decode whole recordings at once, which this bench doesn't offer.
    bool whole = false;

    bool operator==(const Way&) const = default;
};

// The way of that name, matched exactly; none for a name not in the table.
std::optional<Way> way(const QString& name);

// How the engine of an engine name is made.
struct EngineSettings {
    QString modelDir;
    bool personal = true;
    bool hotwords = true;
    float hotwordScale = 0.5f;

    bool operator==(const EngineSettings&) const = default;
};

// `model`: the run's model folder; "stock" decodes the store's stock model
// whatever version is active.
EngineSettings engineSettings(const QString& engine, const QString& model);

// One recording of a bench set, as "inputs.json" lists it.
struct Input {
    QString cond;
    QString id;
    QString file; // relative to the bench folder
    QString ref;  // for the scoring only
};

struct PieceOut {
    double start = 0;
    double keepFrom = 0;
    qint64 count = 0;
    QString text;

    QJsonObject toJson() const;
};

struct Row {
    QString cond;
    QString id;
    QString way;
    QString hyp;
    QList<PieceOut> pieces;
    double seconds = 0;
    float floor = 0;
    float voice = 0;
    QString advice;

    QJsonObject toJson() const;
};

// Shard `index` of `count`: the recordings at positions index, index + count, …
struct Shard {
    qint64 index = 0;
    qint64 count = 1;
};

// A failure of the bench's own, as "failed: " prints it.
struct Error : std::runtime_error {
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline const QString inputsFile = QStringLiteral("inputs.json");

// The records of an "inputs.json"; throws Error for anything else, or for a
// file that is absolute or climbs out with "..".
QList<Input> inputs(const QByteArray& json);
// A headerless recording of little-endian 32-bit floats; a last partial
// float is dropped. Throws FileError.
std::vector<float> readRecording(const QString& path);
// The recording at `position` of the shard with the room background, already
// at its level, added and clamped.
std::vector<float> withRoom(std::span<const float> samples, std::span<const float> background, qsizetype position);

// Isolates a recording; throws when it can't.
using Isolator = std::function<std::vector<float>(std::span<const float> samples)>;

struct Seams {
    OwnerData::Seams owner;
    // Told of each engine just before it is made (tests).
    std::function<void(const QString& engine, const EngineSettings& settings)> creating;
    // The owner's room background; none: from the kept dictations.
    std::function<std::vector<float>(std::shared_ptr<const Sherpa> sherpa, const QString& vad)> room;
    // Prepares isolation; none: the system's, which Linux doesn't have.
    std::function<Isolator(float mix, bool highQuality)> isolator;
};

// True when the rows were written. `vocab`: "none", "owner" or a vocabulary
// file; `room`: dBFS of room noise to add; `out`: relative to `dir`;
// `model`: a model folder for the personal engines.
bool run(const QString& dir, const QStringList& ways, const QString& vocab, std::optional<float> room, Shard shard,
         const QString& out, const std::optional<QString>& model);
bool run(const QString& dir, const QStringList& ways, const QString& vocab, std::optional<float> room, Shard shard,
         const QString& out, const std::optional<QString>& model, const Seams& seams, CheckOutput& output);

// Writes the set of `dir` into `out` with every recording isolated, and its
// "inputs.json" last; true when all of it was written.
bool isolate(const QString& dir, const QString& out, float mix, bool highQuality);
bool isolate(const QString& dir, const QString& out, float mix, bool highQuality, const Seams& seams,
             CheckOutput& output);

} // namespace FarBench

} // namespace pemzo

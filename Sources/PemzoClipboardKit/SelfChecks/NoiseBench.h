#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace pemzo {

class OwnerData;
class Sherpa;

// What puts a recorded take into a listening condition for the noise bench:
// seeded test noise, the owner's own room background, the bank of noise
// recordings, and the mixing rule of a condition's name. Pure but for the
// room noise; any thread.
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

} // namespace NoiseBench

} // namespace pemzo

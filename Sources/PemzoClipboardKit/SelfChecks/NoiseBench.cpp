#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <span>

namespace pemzo {

namespace {

constexpr uint64_t multiplier = 6364136223846793005ULL;
constexpr uint64_t increment = 1442695040888963407ULL;

constexpr size_t frame = 512;
// Recordings of 3 s or less, or from a room quieter than this, give no room noise.
constexpr size_t shortestRecording = 48'000;
constexpr float quietestRoom = -47;
// A frame within this of the floor is room noise.
constexpr float quietMargin = 1.5f;
// Runs of quiet frames shorter than this (192 ms) are passed over.
constexpr size_t shortestRun = 6;
constexpr size_t longestFade = 256;
constexpr qsizetype newestRecords = 60;

constexpr float quieter = 0.1f;          // 20 dB
constexpr float tenDecibels = 3.1622777f; // for a level that isn't a number
const QString quietPrefix = QStringLiteral("quiet+");
// A bank recording is repeated until it is this much longer than the take.
constexpr qsizetype bankSpare = 16'000;
constexpr qsizetype bankStride = 48'611;

// Appends the piece, its head blended into the tail of what is there.
void appendFaded(std::vector<float>& room, std::span<const float> piece)
{
    const size_t fade = std::min(piece.size() / 4, longestFade);
    if (fade == 0 || room.size() < fade) {
        room.insert(room.end(), piece.begin(), piece.end());
        return;
    }
    const size_t n = room.size();
    for (size_t k = 0; k < fade; ++k) {
        const float t = float(k) / float(fade);
        room[n - fade + k] = (1 - t) * room[n - fade + k] + t * piece[k];
    }
    room.insert(room.end(), piece.begin() + qsizetype(fade), piece.end());
}

// The quiet stretches of one recording where the detector hears no speech.
void appendQuiet(std::vector<float>& room, std::span<const float> samples, const QString& vad,
                 const std::shared_ptr<const Sherpa>& sherpa)
{
    const std::vector<float> levels = DictationAudit::frameLevels(samples);
    const float floor = DictationAudit::percentile(levels, 0.1);
    if (!(floor > quietestRoom))
        return;
    VoiceActivityDetector detector(vad, sherpa, 0.5f, 0.45f, 0.2f, 12.0f, 120.0f);
    std::vector<bool> quiet(levels.size());
    bool speech = false;
    for (size_t f = 0; f < levels.size(); ++f) {
        // A last short frame isn't heard; it keeps the decision before it.
        if ((f + 1) * frame <= samples.size()) {
            detector.accept(samples.subspan(f * frame, frame));
            speech = detector.isSpeech();
            while (detector.pop()) {
            }
        }
        quiet[f] = !speech && levels[f] <= floor + quietMargin;
    }
    for (size_t i = 0; i < quiet.size();) {
        if (!quiet[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < quiet.size() && quiet[j])
            ++j;
        if (j - i >= shortestRun) {
            const size_t start = i * frame;
            appendFaded(room, samples.subspan(start, std::min(j * frame, samples.size()) - start));
        }
        i = j;
    }
}

// Square root of the mean square, over the samples that aren't exactly 0
// when `skipZeros`; 0 for none.
float rms(std::span<const float> samples, bool skipZeros)
{
    double squares = 0;
    size_t counted = 0;
    for (const float sample : samples) {
        if (skipZeros && sample == 0)
            continue;
        squares += double(sample) * sample;
        ++counted;
    }
    return counted == 0 ? 0 : float(std::sqrt(squares / double(counted)));
}

void scale(std::vector<float>& samples, float factor)
{
    for (float& sample : samples)
        sample *= factor;
}

// The n samples of bank noise a take at `index` gets.
std::vector<float> bankNoise(std::vector<float> recording, qsizetype n, qsizetype index)
{
    while (qsizetype(recording.size()) <= n + bankSpare) {
        const size_t size = recording.size();
        recording.resize(2 * size);
        std::copy_n(recording.begin(), size, recording.begin() + qsizetype(size));
    }
    const qsizetype offset = qsizetype((quint64(index) * quint64(bankStride)) % quint64(qsizetype(recording.size()) - n));
    return std::vector<float>(recording.begin() + offset, recording.begin() + offset + n);
}

} // namespace

const QStringList& NoiseBench::recordingKeys()
{
    static const QStringList keys{QStringLiteral("DWASHING"), QStringLiteral("TCAR"), QStringLiteral("PCAFETER"),
                                  QStringLiteral("DLIVING")};
    return keys;
}

std::vector<float> NoiseBench::noise(const QString& kind, qsizetype count, uint64_t seed)
{
    std::vector<float> samples(size_t(std::max<qsizetype>(count, 0)));
    uint64_t state = seed * multiplier + increment;
    const auto white = [&state] {
        state = state * multiplier + increment;
        return float((state >> 11) % 2'000'000) / 1'000'000.0f - 1;
    };
    if (kind == QLatin1String("brown")) {
        float b = 0;
        for (float& sample : samples) {
            b = (b + 0.02f * white()) * 0.998f;
            sample = b;
        }
        return samples;
    }
    // Paul Kellet's refined pink filter.
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& sample : samples) {
        const float w = white();
        b0 = 0.99886f * b0 + 0.0555179f * w;
        b1 = 0.99332f * b1 + 0.0750759f * w;
        b2 = 0.969f * b2 + 0.153852f * w;
        b3 = 0.8665f * b3 + 0.3104856f * w;
        b4 = 0.55f * b4 + 0.5329522f * w;
        b5 = -0.7616f * b5 - 0.016898f * w;
        sample = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w;
        b6 = 0.115926f * w;
    }
    return samples;
}

std::vector<float> NoiseBench::roomNoise(std::shared_ptr<const Sherpa> sherpa, const QString& vad)
{
    OwnerData owner;
    return roomNoise(owner, std::move(sherpa), vad);
}

std::vector<float> NoiseBench::roomNoise(OwnerData& owner, std::shared_ptr<const Sherpa> sherpa, const QString& vad)
{
    std::vector<float> room;
    const QList<DictationRecord> records = owner.records();
    for (qsizetype i = 0; i < std::min(records.size(), newestRecords); ++i) {
        const std::optional<OwnerData::Recording> recording = owner.recording(records[i]);
        if (recording && recording->samples.size() > shortestRecording)
            appendQuiet(room, recording->samples, vad, sherpa);
    }
    return room;
}

NoiseBench::Bank NoiseBench::loadBank(const QString& folder)
{
    Bank bank;
    for (const QString& key : recordingKeys()) {
        std::vector<float>& samples = bank[key];
        QFile file(QDir(folder).filePath(key + QStringLiteral(".wav")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        try {
            samples = WAV::samples(file.readAll());
        } catch (const WAV::Unsupported&) {
            samples.clear();
        }
    }
    return bank;
}

std::vector<float> NoiseBench::condition(const QString& name, const Take& take, qsizetype index, const Bank& bank)
{
    std::vector<float> samples = take.samples;
    if (name == QLatin1String("clean"))
        return samples;
    if (name == QLatin1String("quiet")) {
        scale(samples, quieter);
        return samples;
    }

    const QStringList parts = name.split(u'@', Qt::SkipEmptyParts);
    bool isNumber = false;
    const float level = (parts.size() > 1 ? parts[1] : QStringLiteral("10")).toFloat(&isNumber);
    const float factor = isNumber ? std::pow(10.0f, level / 20) : tenDecibels;
    const QString source = QString(parts.value(0)).remove(quietPrefix);

    const qsizetype n = qsizetype(samples.size());
    std::vector<float> noise;
    if (source == QLatin1String("brown") || source == QLatin1String("pink")) {
        noise = NoiseBench::noise(source, n, uint64_t(index) + 1);
    } else {
        const auto recording = bank.constFind(source);
        if (recording == bank.cend() || recording->empty())
            return samples;
        noise = bankNoise(*recording, n, index);
    }

    // Silences joined into a take don't count towards its speech level.
    const float gain = rms(samples, true) / std::max(rms(noise, false), 1e-9f) / factor;
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::clamp(samples[i] + gain * noise[i], -1.0f, 1.0f);
    if (name.startsWith(quietPrefix))
        scale(samples, quieter);
    return samples;
}

QStringList NoiseBench::conditionSet(const QString& value)
{
    static const QHash<QString, QStringList> sets{
        {QStringLiteral("2"),
         {"clean", "brown@5", "pink@10", "DWASHING@5", "PCAFETER@10", "quiet", "quiet+brown@10", "quiet+brown@5",
          "quiet+DWASHING@10"}},
        {QStringLiteral("3"), {"clean", "brown@5", "quiet+brown@10"}},
        {QStringLiteral("4"), {"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet", "quiet+ROOM@5", "DLIVING@5", "brown@0"}},
        {QStringLiteral("5"), {"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet+ROOM@5", "quiet+ROOM@0", "DLIVING@0"}},
        {QStringLiteral("6"), {"clean", "ROOM@10", "ROOM@5"}},
        {QStringLiteral("7"), {"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet+ROOM@5", "DLIVING@5"}},
    };
    static const QStringList first{"clean",      "brown@10",   "brown@5", "pink@10", "DWASHING@10",
                                   "DWASHING@5", "TCAR@5",     "PCAFETER@10", "quiet", "quiet+brown@10"};
    return sets.value(value, first);
}

QStringList NoiseBench::conditions()
{
    return conditionSet(qEnvironmentVariable(setVariable));
}

} // namespace pemzo

/*
 * Turns recorded takes into noisy test signals, runs them through variants of the dictation path
 * and scores the text they give. A take goes through condition, which mixes in made noise or a
 * stretch of a bank recording, then optionally through agc and denoised, and on to pipeline, raw
 * or whole, whose decoder is passed in by the caller. The resulting text meets the reference in
 * wer, and a Cell adds the counts up over the takes. Nothing random or timed enters the signals:
 * noise depends on the kind, the length and the take's index, so the same takes and bank give the
 * same conditions again.
 */
#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <span>

namespace pemzo {

namespace {

// One step of the generator is state * multiplier + increment, modulo 2^64 through the wrap of
// unsigned arithmetic. Changing either number changes all the made noise, and rates measured
// before no longer compare with those after.
constexpr uint64_t multiplier = 6364136223846793005ULL;
constexpr uint64_t increment = 1442695040888963407ULL;

// 32 ms at 16 kHz. appendQuiet takes level f to belong to the samples from f * 512 on, so this has
// to agree with the frames of DictationAudit::frameLevels.
constexpr size_t frame = 512;
// Recordings of 3 s or less, or from a room quieter than this, give no room noise.
constexpr size_t shortestRecording = 48'000;
constexpr float quietestRoom = -47;
// A frame within this of the floor is room noise.
constexpr float quietMargin = 1.5f;
// Runs of quiet frames shorter than this (192 ms) are passed over.
constexpr size_t shortestRun = 6;
constexpr size_t longestFade = 256;
// Counted from the head of the list, so these are the newest only as long as OwnerData gives its
// records newest first.
constexpr qsizetype newestRecords = 60;

constexpr float quieter = 0.1f;          // 20 dB
constexpr float tenDecibels = 3.1622777f; // for a level that isn't a number
const QString quietPrefix = QStringLiteral("quiet+");
// A bank recording is repeated until it is this much longer than the take.
constexpr qsizetype bankSpare = 16'000;
// About 3 s at 16 kHz: the step between the places where neighbouring takes start in a bank
// recording, so that they don't get the same stretch of noise.
constexpr qsizetype bankStride = 48'611;

// Appends the piece, its head blended into the tail of what is there.
void appendFaded(std::vector<float>& room, std::span<const float> piece)
{
    // At most 256 samples (16 ms) and at most a quarter of the piece. The first piece finds the
    // room empty and goes in whole, as there is no tail to blend with.
    const size_t fade = std::min(piece.size() / 4, longestFade);
    if (fade == 0 || room.size() < fade) {
        room.insert(room.end(), piece.begin(), piece.end());
        return;
    }
    // The fade overlaps the old tail instead of following it, so the room grows by less than the
    // piece: 3,072 samples with a fade of 256 add 2,816. Without the blend each joint would be a
    // step in the signal, heard as a click.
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
    // The level that a tenth of the frames stay under stands for the room. The negated comparison
    // also turns away a floor that isn't a number.
    const std::vector<float> levels = DictationAudit::frameLevels(samples);
    const float floor = DictationAudit::percentile(levels, 0.1);
    if (!(floor > quietestRoom))
        return;
    // Made anew for each recording, so that speech at the end of one can't mark the start of the
    // next.
    VoiceActivityDetector detector(vad, sherpa, 0.5f, 0.45f, 0.2f, 12.0f, 120.0f);
    std::vector<bool> quiet(levels.size());
    bool speech = false;
    for (size_t f = 0; f < levels.size(); ++f) {
        // A last short frame isn't heard; it keeps the decision before it.
        if ((f + 1) * frame <= samples.size()) {
            detector.accept(samples.subspan(f * frame, frame));
            speech = detector.isSpeech();
            // Finished segments are dropped as they come; only the running decision is wanted
            // here.
            while (detector.pop()) {
            }
        }
        // Both tests are needed: the detector can miss faint speech, and a loud thud isn't speech.
        // With a floor of -42 a frame counts up to -40.5.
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
        // i and j bound a run of quiet frames, j excluded. The last frame may be short, so the end
        // is held to the recording's length; otherwise subspan would reach past it.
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
    // The recording must not be empty, as doubling nothing would never end the loop; condition
    // sees to that. It is doubled, not padded: 160,000 samples for a take of 240,000 become
    // 320,000.
    while (qsizetype(recording.size()) <= n + bankSpare) {
        const size_t size = recording.size();
        recording.resize(2 * size);
        std::copy_n(recording.begin(), size, recording.begin() + qsizetype(size));
    }
    // The loop above leaves more than 16,000 samples to spare, so the divisor is never 0 and
    // offset + n stays inside. With 320,000 samples, a take of 240,000 and index 2, the offset is
    // 97,222 mod 80,000 = 17,222.
    const qsizetype offset = qsizetype((quint64(index) * quint64(bankStride)) % quint64(qsizetype(recording.size()) - n));
    return std::vector<float>(recording.begin() + offset, recording.begin() + offset + n);
}

// The automatic gain control's constants.
constexpr float agcTarget = 0.07f;
constexpr float agcMaxGain = 16;
// The level assumed before the first block. It is low enough that 0.07 / 0.003 exceeds the
// greatest gain, so the control starts out expecting a quiet voice.
constexpr float agcStartLevel = 0.003f;
constexpr float agcSilent = 0.00001f;
constexpr float agcAttack = 0.3f;
constexpr float agcRelease = 0.01f;
constexpr float agcSpeed = 0.05f;
constexpr float agcLimit = 0.99f;

// Has to equal the overlap of the windows from OwnerData::wholePieces: it tells the decoder how
// much of a window's head is context from the window before.
constexpr double wholeContext = 2.0; // seconds

// The decoded pieces of a segmenter fed whole frames from the start, then
// finished, each handed on in order.
void segment(VoiceSegmenter& segmenter, std::span<const float> samples, std::span<const float> heard,
             const NoiseBench::Decoder& decode, const std::function<void(const QString&)>& add)
{
    const auto decodeTaken = [&] {
        for (const VoiceSegmenter::Piece& piece : segmenter.take())
            add(decode(piece.samples, piece.keepFrom));
    };
    // Only whole frames are fed, so up to 511 samples at the end go unheard. Where the detector's
    // signal is missing or too short, an empty frame is passed, which stands for the decoded
    // signal itself.
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        const std::span<const float> heardFrame =
            at + frame <= heard.size() ? heard.subspan(at, frame) : std::span<const float>();
        segmenter.accept(samples.subspan(at, frame), heardFrame);
        decodeTaken();
    }
    // finish closes the piece still open, so the pieces have to be taken once more after it or the
    // last words would be lost.
    segmenter.finish();
    decodeTaken();
}

// Shared by pipeline and wholeCleanedUp, so that both apply the same text rules. Each take gets a
// new one, and no text carries over.
Dictation cleanUp()
{
    return Dictation(QString(), [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
}

} // namespace

// Edit distance with one row in place of the table: row[j] is the cost of turning the reference
// words so far into the first j words heard. For "a b c" against "a x c d" the row ends as 3 2 2 1
// 2, so 2 errors in 3 words. An empty reference leaves the starting row, and each word heard is an
// error.
NoiseBench::Score NoiseBench::wer(const QString& reference, const QString& hypothesis)
{
    const QStringList r = DictationAudit::words(reference);
    const QStringList h = DictationAudit::words(hypothesis);
    std::vector<qint64> row(size_t(h.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = qint64(j);
    for (qsizetype i = 1; i <= r.size(); ++i) {
        qint64 aboveLeft = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= h.size(); ++j) {
            const qint64 above = row[size_t(j)];
            // The three ways to get here: a reference word left out, a word added, or the two
            // words paired, free when equal. aboveLeft keeps the value that row[j - 1] had before
            // this pass overwrote it.
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, aboveLeft + (r[i - 1] == h[j - 1] ? 0 : 1)});
            aboveLeft = above;
        }
    }
    return {row.back(), r.size()};
}

NoiseBench::Breakdown NoiseBench::breakdown(const QString& reference, const QString& hypothesis)
{
    const QStringList r = DictationAudit::words(reference);
    const QStringList h = DictationAudit::words(hypothesis);
    const qint64 left = DictationAudit::missing(r, h).size();
    const qint64 added = DictationAudit::missing(h, r).size();
    // A word missing on each side is paired off as one wrong word: 3 missing and 2 extra give 2
    // wrong, 1 left out and 0 added.
    const qint64 wrong = std::min(left, added);
    return {left - wrong, added - wrong, wrong};
}

void NoiseBench::Cell::add(const QString& reference, const QString& hypothesis, bool withBreakdown)
{
    const Score take = wer(reference, hypothesis);
    // Counts are summed, not rates averaged, so a long take weighs more: 1 error in 5 words and
    // none in 15 make 5 %, not 10 %.
    score.errors += take.errors;
    score.words += take.words;
    if (withBreakdown) {
        const Breakdown parts = NoiseBench::breakdown(reference, hypothesis);
        breakdown.leftOut += parts.leftOut;
        breakdown.added += parts.added;
        breakdown.wrong += parts.wrong;
    }
}

double NoiseBench::Cell::rate() const
{
    // Added words count as errors too, so the rate can pass 100.
    return 100.0 * double(score.errors) / double(std::max<qint64>(score.words, 1));
}

double NoiseBench::noisyMean(const QStringList& conditions, const QList<double>& rates)
{
    double sum = 0;
    qsizetype counted = 0;
    for (qsizetype i = 0; i < std::min(conditions.size(), rates.size()); ++i) {
        if (conditions[i] == QLatin1String("clean"))
            continue;
        sum += rates[i];
        ++counted;
    }
    return counted == 0 ? 0 : sum / double(counted);
}

std::vector<float> NoiseBench::agc(std::span<const float> samples)
{
    std::vector<float> out(samples.begin(), samples.end());
    float level = agcStartLevel;
    float gain = 1;
    for (size_t start = 0; start < out.size(); start += frame) {
        const std::span<float> block = std::span<float>(out).subspan(start, std::min(frame, out.size() - start));
        float squares = 0;
        for (const float sample : block)
            squares += sample * sample;
        const float rms = std::sqrt(squares / float(block.size()));
        // The level follows the input before any gain, by 30 % of the difference upwards but 1 %
        // downwards, so a pause between words hardly raises the gain. A first block at RMS 0.07
        // moves it from 0.003 to 0.0231; the target is then 3.03 and the gain 1.10.
        level += (rms - level) * (level < rms ? agcAttack : agcRelease);
        // The lower bound of 1 is what keeps loud input from being turned down. The silent case
        // avoids dividing by a level near 0.
        const float target = level <= agcSilent ? agcMaxGain : std::clamp(agcTarget / level, 1.0f, agcMaxGain);
        gain += (target - gain) * agcSpeed;
        for (float& sample : block)
            sample = std::clamp(sample * gain, -agcLimit, agcLimit);
    }
    return out;
}

std::vector<float> NoiseBench::blend(std::span<const float> denoised, std::span<const float> undenoised)
{
    std::vector<float> out(std::min(denoised.size(), undenoised.size()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * denoised[i] + 0.5f * undenoised[i];
    return out;
}

NoiseBench::Heard NoiseBench::denoised(Use use, std::vector<float> front, const Denoise& denoise)
{
    switch (use) {
    case Use::model:
        return {denoise(front), {}};
    case Use::blend:
        return {blend(denoise(front), front), {}};
    case Use::detector: {
        // Denoised before front is moved out on the next line; the other way round the denoiser
        // would get an emptied buffer.
        std::vector<float> heard = denoise(front);
        return {std::move(front), std::move(heard)};
    }
    case Use::gap:
        break;
    }
    const std::vector<float> levels = DictationAudit::frameLevels(front);
    // The 90th percentile stands for the voice and the 10th for the floor. Levels of -30 and -40
    // leave a gap of 10 and are denoised; -30 and -45 leave 15 and stay as they are.
    const float gap = DictationAudit::percentile(levels, 0.9) - DictationAudit::percentile(levels, 0.1);
    if (gap < denoiseBelowGap)
        return {denoise(front), {}};
    return {std::move(front), {}};
}

QString NoiseBench::pipeline(std::span<const float> samples, const Decoder& decode,
                             const VoiceSegmenter::Options& options, std::span<const float> heard, float threshold,
                             float maxSpeech, const Detector& detector)
{
    // A new detector and segmenter for each call, so that one take's speech state can't reach the
    // next.
    VoiceSegmenter segmenter(std::make_shared<VoiceActivityDetector>(detector.model, detector.sherpa, threshold, 0.45f,
                                                                     0.2f, maxSpeech, 120.0f),
                             options);
    Dictation text = cleanUp();
    segment(segmenter, samples, heard, decode, [&text](const QString& piece) { text.add(piece); });
    return text.text();
}

QString NoiseBench::whole(std::span<const float> samples, const Decoder& decode)
{
    if (samples.empty())
        return {};
    QStringList texts;
    for (const OwnerData::Piece& piece : OwnerData::wholePieces(qsizetype(samples.size())))
        texts.append(decode(samples.subspan(size_t(piece.start), size_t(piece.end - piece.start)),
                            piece.start == 0 ? 0 : wholeContext));
    return texts.join(u' ');
}

QString NoiseBench::raw(std::span<const float> samples, const VoiceSegmenter::Options& options,
                        const Detector& detector, const Decoder& decode)
{
    // Uses the detector that NoiseReduction sets up, so a variant's own threshold and longest
    // piece have no effect here.
    VoiceSegmenter segmenter(NoiseReduction::vad(detector.model, detector.sherpa), options);
    QStringList texts;
    segment(segmenter, samples, {}, decode, [&texts](const QString& piece) { texts.append(piece); });
    return texts.join(u' ');
}

QString NoiseBench::wholeCleanedUp(std::span<const float> samples, const Decoder& decode)
{
    Dictation text = cleanUp();
    text.add(whole(samples, decode));
    return text.text();
}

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
        // The low bits of such a generator repeat after short periods, so 11 are dropped. The rest
        // maps to -1 up to just under 1: a remainder of 1,500,000 gives 0.5.
        state = state * multiplier + increment;
        return float((state >> 11) % 2'000'000) / 1'000'000.0f - 1;
    };
    if (kind == QLatin1String("brown")) {
        float b = 0;
        for (float& sample : samples) {
            // A running sum of white noise; the factor 0.998 pulls it back towards 0, or it would
            // drift without bound. The result may pass ±1, which does no harm as condition scales
            // noise by its RMS.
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
        // Set after the sum, so each sample gets the white value of the one before it.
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
        // The entry is made before the read, so each key is present even when its file gives
        // nothing. Exceptions other than the two caught below go on to the caller.
        std::vector<float>& samples = bank[key];
        try {
            samples = WAV::read(QDir(folder).filePath(key + QStringLiteral(".wav")));
        } catch (const WAV::Unsupported&) {
            samples.clear();
        } catch (const FileError&) {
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

    // "quiet+brown@5" splits into "quiet+brown" and "5", and the source becomes "brown". Without
    // an "@" the level is 10 dB. The factor is an amplitude ratio: 20 dB gives 10, and 0 dB gives
    // 1.
    const QStringList parts = name.split(u'@', Qt::SkipEmptyParts);
    bool isNumber = false;
    const float level = (parts.size() > 1 ? parts[1] : QStringLiteral("10")).toFloat(&isNumber);
    const float factor = isNumber ? std::pow(10.0f, level / 20) : tenDecibels;
    const QString source = QString(parts.value(0)).remove(quietPrefix);

    const qsizetype n = qsizetype(samples.size());
    std::vector<float> noise;
    if (source == QLatin1String("brown") || source == QLatin1String("pink")) {
        // Seeded by the take's place alone, so a take meets the same noise at each level and in
        // each variant, and two takes get different noise.
        noise = NoiseBench::noise(source, n, uint64_t(index) + 1);
    } else {
        const auto recording = bank.constFind(source);
        // Without noise to add, the take goes back untouched, also under a "quiet+" name, so such
        // a row measures the clean take.
        if (recording == bank.cend() || recording->empty())
            return samples;
        noise = bankNoise(*recording, n, index);
    }

    // Silences joined into a take don't count towards its speech level.
    const float gain = rms(samples, true) / std::max(rms(noise, false), 1e-9f) / factor;
    // With speech at RMS 0.05, noise at 0.1 and 10 dB (factor 3.16), the gain is 0.158 and the
    // noise lands at 0.0158.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::clamp(samples[i] + gain * noise[i], -1.0f, 1.0f);
    // Turned down after mixing, so voice and noise drop together and their ratio stays as named.
    if (name.startsWith(quietPrefix))
        scale(samples, quieter);
    return samples;
}

QStringList NoiseBench::conditionSet(const QString& value)
{
    // Each name has to be one that condition can read, with a source of brown, pink or a bank key.
    // ROOM isn't among recordingKeys; the run puts it into the bank itself.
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

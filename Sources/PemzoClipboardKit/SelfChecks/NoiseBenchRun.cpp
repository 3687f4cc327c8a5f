/*
 * Runs the bench and prints its table: conditions as rows, variants as columns, word error rates
 * in the cells. The value of one environment variable picks both the conditions and the variants.
 * The run makes the beam and greedy engines, reads the takes and the noise bank, then makes the
 * denoisers and other engines that the variants ask for, and wraps them as functions in a Bench.
 * For each condition the takes are mixed once, and Bench::decode then sends them through each
 * variant's front, denoiser and shape. An exception on the way ends the run and is reported
 * through the output.
 */
#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

namespace pemzo {

using NoiseBench::Denoiser;
using NoiseBench::Engine;
using NoiseBench::Entry;
using NoiseBench::Front;
using NoiseBench::Shape;
using NoiseBench::Take;
using NoiseBench::Use;
using NoiseBench::Variant;

namespace {

constexpr qsizetype frame = 512;
constexpr double rate = VoiceEngine::sampleRate;
constexpr int32_t engineThreads = 2;
constexpr int32_t denoiserThreads = 1;
constexpr qint64 longestTake = 15'000; // ms
constexpr size_t longGap = 24'000;     // 1.5 s of silence between joined takes
constexpr qsizetype longJoin = 3;
constexpr qsizetype paddedName = 15;
// Keeps the logarithm in dBFS finite: silence, or no samples at all, reads as -140.
constexpr double quietestRms = 1e-7;

const QString gtcrnFile = QStringLiteral("gtcrn_simple.onnx");
const QString dpdfnetFile = QStringLiteral("dpdfnet_baseline.onnx");

using Options = VoiceSegmenter::Options;

// Options for the rows that vary how far over the floor a sound must be to be decoded. The
// "everything decoded" row passes -200, a bar far beneath the floor.
Options caught(float aboveFloor)
{
    return {20.0, true, aboveFloor, std::nullopt};
}

// Here and in the tables below, a field that isn't named keeps its Variant default: shipped
// engine, input gain, no denoiser, threshold 0.3, pieces to 12 s, standard options, pipeline.
// Changing a default therefore changes rows that don't mention it. The named fields must stay in
// the order Variant declares them, or the code doesn't compile.
QList<Variant> setSeven(const QString& activeLabel)
{
    return {{.label = activeLabel + QStringLiteral(" (as shipped)")},
            {.label = QStringLiteral("the original model"), .engine = Engine::stock}};
}

// Takes the shipped path apart: without the text rules, then without the detector, then with gain
// and text rules put back. The whole-recording rows use no detector, so threshold, maxSpeech and
// options mean nothing in them.
QList<Variant> setSix()
{
    return {{.label = QStringLiteral("as shipped")},
            {.label = QStringLiteral("as shipped, without the clean-up"), .shape = Shape::raw},
            {.label = QStringLiteral("whole recording, no VAD"), .front = Front::none, .shape = Shape::whole},
            {.label = QStringLiteral("whole recording, input gain"), .shape = Shape::whole},
            {.label = QStringLiteral("whole recording, input gain, clean-up"), .shape = Shape::wholeCleanUp}};
}

// The second row is the one to hold the later rows against: they also allow pieces of 20 s and
// change the catch level, the threshold or the gain.
QList<Variant> setFive()
{
    return {{.label = QStringLiteral("0.8.1 as shipped (VAD 0.3, speech-like 9 dB over the floor decoded too)")},
            {.label = QStringLiteral("9 dB, VAD pieces to 20 s"), .maxSpeech = 20},
            {.label = QStringLiteral("6 dB"), .maxSpeech = 20, .options = caught(6)},
            {.label = QStringLiteral("3 dB"), .maxSpeech = 20, .options = caught(3)},
            {.label = QStringLiteral("everything decoded"), .maxSpeech = 20, .options = caught(-200)},
            {.label = QStringLiteral("VAD 0.15"), .threshold = 0.15f, .maxSpeech = 20},
            {.label = QStringLiteral("no input gain"), .front = Front::none, .maxSpeech = 20}};
}

// From the third row on, a denoiser is added to the second row's settings. The DPDFNet rows differ
// in its limit or in how its output is used, as NoiseBench::denoised tells them apart.
QList<Variant> setFour()
{
    return {{.label = QStringLiteral("0.8.1 as shipped")},
            {.label = QStringLiteral("VAD pieces to 20 s"), .maxSpeech = 20},
            {.label = QStringLiteral("+ DPDFNet to the model"), .denoiser = Denoiser::dpdfnet, .maxSpeech = 20},
            {.label = QStringLiteral("+ DPDFNet max 12 dB to the model"), .denoiser = Denoiser::dpdfnet12,
             .maxSpeech = 20},
            {.label = QStringLiteral("+ GTCRN to the model"), .denoiser = Denoiser::gtcrn, .maxSpeech = 20},
            {.label = QStringLiteral("+ DPDFNet half-blend to the model"), .denoiser = Denoiser::dpdfnet,
             .use = Use::blend, .maxSpeech = 20},
            {.label = QStringLiteral("+ DPDFNet for the VAD only"), .denoiser = Denoiser::dpdfnet, .use = Use::detector,
             .maxSpeech = 20},
            {.label = QStringLiteral("+ DPDFNet to the model when the gap is under 12 dB"),
             .denoiser = Denoiser::dpdfnet, .use = Use::gap, .maxSpeech = 20}};
}

// The rows differ in the engine alone, which means in the hotwords and beams that run gives
// makeEngine: true and 4, false and 1, true and 1.
QList<Variant> setThree()
{
    return {{.label = QStringLiteral("beam ×4 + hotwords, new cuts"), .engine = Engine::beam},
            {.label = QStringLiteral("greedy + fixer, new cuts"), .engine = Engine::greedy},
            {.label = QStringLiteral("1 beam + hotwords, new cuts"), .engine = Engine::oneBeam}};
}

// The first four rows cross two engines with the old and new cuts at threshold 0.45. From the
// fifth on the threshold is left out, which is how they get 0.3.
QList<Variant> setTwo()
{
    const Options legacy = Options::legacy();
    return {{.label = QStringLiteral("before (0.8.0)"), .engine = Engine::beam, .front = Front::none,
             .threshold = 0.45f, .options = legacy},
            {.label = QStringLiteral("greedy, old cuts"), .engine = Engine::greedy, .front = Front::none,
             .threshold = 0.45f, .options = legacy},
            {.label = QStringLiteral("beam, new cuts"), .engine = Engine::beam, .front = Front::none,
             .threshold = 0.45f},
            {.label = QStringLiteral("greedy, new cuts"), .engine = Engine::greedy, .front = Front::none,
             .threshold = 0.45f},
            {.label = QStringLiteral("+ VAD 0.3"), .engine = Engine::greedy, .front = Front::none},
            {.label = QStringLiteral("+ AGC + VAD 0.3"), .engine = Engine::greedy, .front = Front::agc},
            {.label = QStringLiteral("+ AGC + VAD 0.3, GTCRN for the VAD"), .engine = Engine::greedy,
             .front = Front::agc, .denoiser = Denoiser::gtcrn, .use = Use::detector},
            {.label = QStringLiteral("+ AGC + VAD 0.3, 6 dB catch"), .engine = Engine::greedy, .front = Front::agc,
             .options = caught(6)}};
}

// A plus in a label adds to the second row, not to the row above: "+ VAD 0.3" runs without gain
// control. The labels go through fromUtf8 because some hold a character outside ASCII.
QList<Variant> firstSet()
{
    const auto greedy = [](const char* label, Front front, Denoiser denoiser, Use use, float threshold) {
        return Variant{.label = QString::fromUtf8(label), .engine = Engine::greedy, .front = front,
                       .denoiser = denoiser, .use = use, .threshold = threshold};
    };
    return {{.label = QStringLiteral("before (0.8.0)"), .engine = Engine::beam, .front = Front::none,
             .threshold = 0.45f, .options = Options::legacy()},
            greedy("greedy, new cuts", Front::none, Denoiser::none, Use::model, 0.45f),
            greedy("+ AGC", Front::agc, Denoiser::none, Use::model, 0.45f),
            greedy("+ VAD 0.3", Front::none, Denoiser::none, Use::model, 0.3f),
            greedy("+ GTCRN", Front::none, Denoiser::gtcrn, Use::model, 0.45f),
            greedy("GTCRN for the VAD only", Front::none, Denoiser::gtcrn, Use::detector, 0.45f),
            greedy("+ DPDFNet", Front::none, Denoiser::dpdfnet, Use::model, 0.45f),
            greedy("+ DPDFNet ≤18 dB", Front::none, Denoiser::dpdfnet18, Use::model, 0.45f),
            greedy("DPDFNet for the VAD only", Front::none, Denoiser::dpdfnet, Use::detector, 0.45f),
            greedy("+ AGC + DPDFNet ≤18 dB", Front::agc, Denoiser::dpdfnet18, Use::model, 0.45f)};
}

// The denoisers and engines a run makes after the takes and the bank, in order.
using Made = std::variant<Denoiser, Engine>;
// The beam and greedy engines are absent because run makes them first, for every set. Any other
// engine or denoiser that a variant names must be listed here: one left out is never made, and
// Bench::decode then throws at its map lookup.
const QList<Made>& creationOrder()
{
    static const QList<Made> order{Denoiser::gtcrn,   Denoiser::dpdfnet, Denoiser::dpdfnet18, Engine::oneBeam,
                                   Denoiser::dpdfnet12, Engine::shipped, Engine::stock};
    return order;
}

// The denoisers or engines of the creation order that some variant uses.
template <typename Kind>
QList<Kind> usedInOrder(const QList<Variant>& variants, Kind Variant::*field)
{
    // The result follows the creation order, not the columns, and names each kind once. The
    // variants of set 4 name DPDFNet, its 12 dB form and GTCRN in that order, and this gives
    // GTCRN, DPDFNet, DPDFNet 12 dB.
    QList<Kind> used;
    for (const Made& made : creationOrder()) {
        const Kind* kind = std::get_if<Kind>(&made);
        if (kind && std::any_of(variants.cbegin(), variants.cend(), [&](const Variant& v) { return v.*field == *kind; }))
            used.append(*kind);
    }
    return used;
}

QString denoiserName(Denoiser denoiser)
{
    switch (denoiser) {
    case Denoiser::gtcrn:
        return QStringLiteral("GTCRN");
    case Denoiser::dpdfnet:
        return QStringLiteral("DPDFNet");
    case Denoiser::dpdfnet18:
        return QStringLiteral("DPDFNet 18 dB");
    case Denoiser::dpdfnet12:
        return QStringLiteral("DPDFNet 12 dB");
    case Denoiser::none:
        break;
    }
    return QStringLiteral("none");
}

// The DPDFNet kinds share one model file and differ in the limit passed with it: 18, 12 or 0. The
// none case would also end at 0, but it isn't in the creation order and so isn't asked for.
SpeechDenoiser::Model denoiserModel(Denoiser denoiser, const QString& folder)
{
    const QDir dir(folder);
    const auto dpdfnet = [&](float limit) { return SpeechDenoiser::Model::dpdfnetModel(dir.filePath(dpdfnetFile), limit); };
    switch (denoiser) {
    case Denoiser::gtcrn:
        return SpeechDenoiser::Model::gtcrnModel(dir.filePath(gtcrnFile));
    case Denoiser::dpdfnet18:
        return dpdfnet(18);
    case Denoiser::dpdfnet12:
        return dpdfnet(12);
    case Denoiser::dpdfnet:
    case Denoiser::none:
        break;
    }
    return dpdfnet(0);
}

// The largest file of a bench set: half an hour of float samples.
constexpr qint64 mostFileBytes = qint64(256) << 20;

QByteArray readAll(const QString& path)
{
    return readWhole(path, mostFileBytes);
}

// A whole number of milliseconds; 0 for anything else.
qint64 milliseconds(const QJsonValue& value)
{
    // JSON numbers arrive as doubles. 1500 is kept, while 1500.5 and the string "1500" give 0,
    // which entries refuses as too short. The bound of 1e15 keeps the conversion to an integer
    // exact and in range.
    const double ms = value.toDouble(0);
    return value.isDouble() && std::isfinite(ms) && std::trunc(ms) == ms && std::abs(ms) < 1e15 ? qint64(ms) : 0;
}

double dBFS(std::span<const float> samples)
{
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * sample;
    const double rms = samples.empty() ? 0 : std::sqrt(squares / double(samples.size()));
    return 20 * std::log10(std::max(rms, quietestRms));
}

// What a run holds while it measures.
struct Bench {
    NoiseBench::Detector detector;
    // Functions around bare pointers to the engines and denoisers that run owns, so they may be
    // called only while those live.
    std::map<Engine, NoiseBench::Decoder> decoders;
    std::map<Denoiser, NoiseBench::Denoise> denoisers;

    // Front, then denoiser, then detector and decoder: a denoiser gets the signal after the gain,
    // as the detector does. The conditioned samples are only read, so one buffer serves all the
    // variants.
    QString decode(const Variant& variant, std::span<const float> samples) const
    {
        // Throws when the variant's engine was never made, which ends the run instead of leaving a
        // column with wrong numbers.
        const NoiseBench::Decoder& decoder = decoders.at(variant.engine);
        std::vector<float> front;
        switch (variant.front) {
        case Front::none:
            front.assign(samples.begin(), samples.end());
            break;
        case Front::gain:
            front = InputGain::run(samples, frame, InputGain::Settings::standard);
            break;
        case Front::agc:
            front = NoiseBench::agc(samples);
            break;
        }
        // These shapes return before the denoiser is looked at, so naming one in such a variant
        // has no effect.
        switch (variant.shape) {
        case Shape::raw:
            return NoiseBench::raw(front, variant.options, detector, decoder);
        case Shape::whole:
            return NoiseBench::whole(front, decoder);
        case Shape::wholeCleanUp:
            return NoiseBench::wholeCleanedUp(front, decoder);
        case Shape::pipeline:
            break;
        }
        // An empty second signal means that the detector hears what is decoded. This stays so
        // unless the variant's use is detector.
        NoiseBench::Heard heard{std::move(front), {}};
        if (variant.denoiser != Denoiser::none)
            heard = NoiseBench::denoised(variant.use, std::move(heard.decoded), denoisers.at(variant.denoiser));
        return NoiseBench::pipeline(heard.decoded, decoder, variant.options, heard.heard, variant.threshold,
                                    variant.maxSpeech, detector);
    }
};

} // namespace

// Each name is also the engine's folder inside the work folder and what a test's decode function
// is told, so no two engines may share one.
QString NoiseBench::engineName(Engine engine)
{
    switch (engine) {
    case Engine::beam:
        return QStringLiteral("beam");
    case Engine::greedy:
        return QStringLiteral("greedy");
    case Engine::oneBeam:
        return QStringLiteral("beam1");
    case Engine::shipped:
        return QStringLiteral("shipped");
    case Engine::stock:
        break;
    }
    return QStringLiteral("original");
}

// The values here have to go with those of conditionSet, because one value picks the rows there
// and the columns here. A value unknown to both gives the first list in each.
QList<Variant> NoiseBench::variants(const QString& set, const QString& activeLabel)
{
    if (set == QLatin1String("7"))
        return setSeven(activeLabel);
    if (set == QLatin1String("6"))
        return setSix();
    if (set == QLatin1String("5"))
        return setFive();
    if (set == QLatin1String("4"))
        return setFour();
    if (set == QLatin1String("3"))
        return setThree();
    if (set == QLatin1String("2"))
        return setTwo();
    return firstSet();
}

QList<Denoiser> NoiseBench::denoisersUsed(const QList<Variant>& variants)
{
    return usedInOrder<Denoiser>(variants, &Variant::denoiser);
}

QList<Engine> NoiseBench::laterEngines(const QList<Variant>& variants)
{
    return usedInOrder<Engine>(variants, &Variant::engine);
}

QString NoiseBench::manifestPath(const QString& noiseFolder)
{
    // Cleaned first, as a slash at the end would otherwise use up one of the two steps.
    // "/bench/noise/bank" leads to "/bench/owner/manifest.jsonl".
    QString folder = QDir::cleanPath(noiseFolder);
    for (int up = 0; up < 2; ++up)
        folder = QFileInfo(folder).path();
    return QDir(folder).filePath(QStringLiteral("owner/manifest.jsonl"));
}

QList<Entry> NoiseBench::entries(const QByteArray& manifest)
{
    QList<Entry> kept;
    for (const QByteArray& line : manifest.split('\n')) {
        if (line.isEmpty())
            continue;
        // Each line is parsed by itself, so a broken one costs just that entry.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue audio = object.value(QLatin1String("audio"));
        const QJsonValue text = object.value(QLatin1String("text"));
        if (!id.isString() || !audio.isString() || !text.isString())
            continue;
        const qint64 ms = milliseconds(object.value(QLatin1String("durationMs")));
        if (ms >= 1 && ms <= longestTake)
            kept.append({id.toString(), audio.toString(), text.toString(), ms});
    }
    // The order decides which takes pick chooses, and a take's place decides its noise. Sorting by
    // id makes both independent of the order of lines; entries with equal ids stay in file order.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return kept;
}

QList<Take> NoiseBench::pick(const QList<Entry>& entries, qint64 count, const QString& manifestFolder)
{
    QList<Take> takes;
    // Also keeps the division below from dividing by 0.
    if (count <= 0)
        return takes;
    // Rounded down, so the end of the list may go unused: 100 entries and a count of 30 give a
    // step of 3 and the indexes 0 to 87. With fewer entries than asked for, the step is 1 and all
    // are visited.
    const qint64 step = std::max<qint64>(entries.size() / count, 1);
    qint64 visited = 0;
    // Visited entries are counted, not takes read, so an unreadable file makes the result shorter
    // and leaves the other choices as they were.
    for (qint64 at = 0; at < entries.size() && visited < count; at += step, ++visited) {
        const Entry& entry = entries[qsizetype(at)];
        const QString path =
            entry.audio.startsWith(u'/') ? entry.audio : QDir(manifestFolder).filePath(entry.audio);
        try {
            takes.append({entry.id, WAV::read(path), entry.text});
        } catch (const WAV::Unsupported&) {
        } catch (const FileError&) {
        }
    }
    return takes;
}

QList<Take> NoiseBench::longTakes(const QList<Take>& takes)
{
    QList<Take> joined;
    // Eight takes give two joined ones, and the last two are dropped. Each joined take carries the
    // id of its first.
    for (qsizetype first = 0; first + longJoin <= takes.size(); first += longJoin) {
        Take take{takes[first].id, {}, {}};
        QStringList texts;
        for (qsizetype k = first; k < first + longJoin; ++k) {
            // The gap has to be exactly 0: the mixing in condition skips such samples when it
            // measures the speech level. Any other filler would lower that level, and with it the
            // noise.
            if (k > first)
                take.samples.insert(take.samples.end(), longGap, 0.0f);
            take.samples.insert(take.samples.end(), takes[k].samples.begin(), takes[k].samples.end());
            texts.append(takes[k].text);
        }
        take.text = texts.join(u' ');
        joined.append(std::move(take));
    }
    return joined;
}

bool NoiseBench::run(qint64 takes, const QString& demand, const QString& denoisers)
{
    CheckOutput out;
    return run(takes, demand, denoisers, Seams{}, out);
}

bool NoiseBench::run(qint64 takes, const QString& demand, const QString& denoisers, const Seams& seams,
                     CheckOutput& out)
{
    // Checked before the owner's data or a model is touched.
    if (takes <= 0) {
        out.notRun(badTakes);
        return false;
    }
    OwnerData owner(seams.owner);
    try {
        const std::shared_ptr<const Sherpa> sherpa = seams.sherpa ? seams.sherpa() : owner.sherpa();
        const std::optional<QString> vad = owner.vadModel();
        if (!vad)
            return false;
        const std::optional<VoiceModelUpdater::Snapshot>& snapshot = owner.model();
        if (!snapshot || !snapshot->activeDir)
            return false;
        // Declared before the engines, so it outlives them: they are given folders inside it.
        const WorkFolder work(QStringLiteral("pemzo-noise-"));
        const QList<VocabEntry> vocab = owner.vocabulary();

        std::map<Engine, std::unique_ptr<VoiceEngine>> engines;
        // The stock engine is loaded from its own folder under the default root, and its third
        // argument is always false. The other engines load the active model and differ in
        // hotwords, beams and work folder.
        const auto makeEngine = [&](Engine engine, bool hotwords, int32_t beams) {
            const bool stock = engine == Engine::stock;
            const QString name = engineName(engine);
            engines[engine] = std::make_unique<VoiceEngine>(
                stock ? QDir(VoiceModelStore::defaultRoot()).filePath(QStringLiteral("stock")) : *snapshot->activeDir,
                vocab, !stock && snapshot->activeKey.has_value(), engineThreads, work.filePath(name), sherpa,
                [](const QString& word) { return WordLists::isLowercase(word); }, hotwords, beams, std::nullopt);
            if (seams.made)
                seams.made(name);
        };
        // Made for every set, even one without a column for them, and before the takes are read.
        makeEngine(Engine::beam, true, 4);
        makeEngine(Engine::greedy, false, 1);

        const QString manifest = manifestPath(demand);
        QList<Take> picked = pick(entries(readAll(manifest)), takes, QFileInfo(manifest).path());
        const QString set = qEnvironmentVariable(setVariable);
        // These two sets test cuts and whole recordings, which needs takes longer than the
        // manifest's 15 s. Joining turns 30 picked takes into 10, and the counts printed below are
        // those after joining.
        const bool isLong = set == QLatin1String("5") || set == QLatin1String("6");
        const bool withBreakdown = set == QLatin1String("6");
        if (isLong)
            picked = longTakes(picked);
        size_t total = 0;
        for (const Take& take : std::as_const(picked))
            total += take.samples.size();
        out.line(QString::asprintf("%d takes, %.0f s; model ", int(picked.size()), double(total) / rate) +
                 snapshot->activeLabel() + QStringLiteral("; %1 words").arg(vocab.size()));

        Bank bank = loadBank(demand);
        const std::vector<float> room = roomNoise(owner, sherpa, *vad);
        out.line(QString::asprintf("room noise: %.0f s from the owner's dictations, at %.0f dBFS",
                                   double(room.size()) / rate, dBFS(room)));
        // Stored even when empty; the ROOM conditions then leave the takes without added noise.
        bank[roomKey] = room;

        const QStringList conditionNames = conditionSet(set);
        const QList<Variant> columns = variants(set, snapshot->activeLabel());
        Bench bench{{*vad, sherpa}, {}, {}};
        std::map<Denoiser, std::unique_ptr<SpeechDenoiser>> made;
        const QList<Denoiser> usedDenoisers = denoisersUsed(columns);
        const QList<Engine> usedEngines = laterEngines(columns);
        // A single pass over the shared order, so denoisers and engines are made in turn as listed
        // there, not one kind after the other.
        for (const auto& next : creationOrder()) {
            if (const Denoiser* denoiser = std::get_if<Denoiser>(&next); denoiser && usedDenoisers.contains(*denoiser)) {
                const SpeechDenoiser::Model model = denoiserModel(*denoiser, denoisers);
                // The library ends the process on a file it can't open.
                if (!QFileInfo(model.path).isFile())
                    throw FileError(model.path, QStringLiteral("no such file"));
                made[*denoiser] = std::make_unique<SpeechDenoiser>(model, sherpa, denoiserThreads);
                if (seams.made)
                    seams.made(denoiserName(*denoiser));
            }
            // The later engines all get hotwords and one beam; what sets them apart is the model
            // folder and the name.
            if (const Engine* engine = std::get_if<Engine>(&next); engine && usedEngines.contains(*engine))
                makeEngine(*engine, true, 1);
        }
        // Wrapped only now that all engines exist. The pointer is copied into the function, and
        // the engine stays in its map until the run ends. A test's decode function takes
        // precedence on each call.
        for (const auto& [kind, engine] : engines) {
            const QString name = engineName(kind);
            const VoiceEngine* decoder = engine.get();
            bench.decoders[kind] = [&seams, name, decoder](std::span<const float> samples, double keepFrom) {
                return seams.decode ? seams.decode(name, samples, keepFrom) : decoder->decode(samples, keepFrom);
            };
        }
        for (const auto& [kind, denoiser] : made) {
            SpeechDenoiser* cleaner = denoiser.get();
            bench.denoisers[kind] = [cleaner](std::span<const float> samples) { return cleaner->run(samples); };
        }

        // Started after the models are made, so loading isn't counted. It isn't restarted between
        // conditions: the seconds printed on a row are those since the first one began.
        QElapsedTimer clock;
        clock.start();
        // One list for each column, filled in the order of the conditions. noisyMean needs that
        // order to match rates with names and leave out "clean".
        QList<QList<double>> rates(columns.size());
        for (const QString& name : conditionNames) {
            // Mixed once for each condition, so all the variants get the same samples and their
            // rates can be compared. The index picks the noise, so it must be the take's place in
            // this list.
            QList<std::vector<float>> conditioned;
            for (qsizetype i = 0; i < picked.size(); ++i)
                conditioned.append(condition(name, picked[i], i, bank));
            QStringList row;
            for (qsizetype v = 0; v < columns.size(); ++v) {
                Cell cell;
                for (qsizetype i = 0; i < picked.size(); ++i)
                    cell.add(picked[i].text, bench.decode(columns[v], conditioned[i]), withBreakdown);
                // Printed while the row is still being gathered, so a condition's breakdown lines
                // stand above its row of rates.
                if (withBreakdown)
                    out.line(QStringLiteral("   ") + name + u' ' + columns[v].label +
                             QStringLiteral(": %1 left out, %2 added, %3 wrong, of %4 words")
                                 .arg(cell.breakdown.leftOut)
                                 .arg(cell.breakdown.added)
                                 .arg(cell.breakdown.wrong)
                                 .arg(cell.score.words));
                rates[v].append(cell.rate());
                row.append(QString::asprintf("%6.1f", cell.rate()));
            }
            out.line(name.leftJustified(paddedName) + row.join(u' ') +
                     QString::asprintf("   (%.0f s)", clock.nsecsElapsed() / 1e9));
        }

        QStringList labels;
        QStringList means;
        for (qsizetype v = 0; v < columns.size(); ++v) {
            // The rows carry no column headings; these numbers, counted from 1, tell which column
            // belongs to which variant.
            labels.append(QStringLiteral("%1. %2").arg(v + 1).arg(columns[v].label));
            means.append(QString::asprintf("%.1f", noisyMean(conditionNames, rates[v])));
        }
        out.line(QStringLiteral("WER %, columns: ") + labels.join(QStringLiteral("  ")));
        out.line(QStringLiteral("mean over noisy/quiet: ") + means.join(QStringLiteral("  ")));
        return true;
    } catch (...) {
        // Catches whatever was thrown since the try began, such as a missing denoiser file. Rows
        // already printed stay, and the false result marks the table as incomplete.
        out.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo

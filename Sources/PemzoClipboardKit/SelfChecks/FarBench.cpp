/*
 * Replays a set of recordings through dictation's gain, voice detection, segmenting and decoding,
 * once for each named way of setting these up, and writes a JSON row per recording and way. A JSON
 * list names the recordings, which are headerless float files in the same folder. `run` takes its
 * shard of the list, can mix in background noise, and shares an engine among ways that name the
 * same one. `isolate` turns one such set into another by passing each recording through a voice
 * isolator. Both report exceptions from their work to the output and return false.
 */
#include "PemzoClipboardKit/SelfChecks/FarBench.h"

#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Capture/DictationAdvice.h"
#include "PemzoVoice/Capture/VoiceIsolator.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace pemzo {

using FarBench::EngineSettings;
using FarBench::Error;
using FarBench::Input;
using FarBench::inputsFile;
using FarBench::Isolator;
using FarBench::PieceOut;
using FarBench::Row;
using FarBench::Way;

namespace {

constexpr size_t block = size_t(VoiceSegmenter::block);
constexpr double rate = VoiceEngine::sampleRate;
constexpr int32_t threads = 2;
constexpr int32_t beams = 1;
constexpr float personalScale = 0.5f;
// Stands between an engine's name and its hotword scale, as in "personal-x0.25".
const QString scaleMark = QStringLiteral("-x");

// More than 5 s of background is needed, and it must be longer than a
// recording by this much before one is mixed.
constexpr size_t leastRoom = 80'000;
constexpr size_t roomSpare = 2'000;
// Each next recording starts this many samples further into the background, wrapped round, so
// neighbours get different stretches and a repeated run gets the same ones.
constexpr qint64 roomStride = 48'611;
constexpr qint64 roomStart = 977;

// Keeps the logarithm in level() finite: silence or an empty recording reads as -180 dB.
constexpr double quietestRms = 1e-9;

// Starts from a default Way, so an entry of the table states just what it alters and follows the
// defaults for the rest.
Way changed(const std::function<void(Way&)>& change)
{
    Way way;
    change(way);
    return way;
}

InputGain::Settings gain(float target, float maxGain, float speed, float startGain)
{
    return {target, maxGain, speed, startGain};
}

// Entries that use gain() replace all four gain settings, not just the one in their name. The
// target is an amplitude: 0.1 is 20 * log10(0.1) = -20 dB, and 0.05 is about -26 dB. Ways that
// leave `engine` alone end up sharing one engine in run().
const QHash<QString, Way>& table()
{
    static const QHash<QString, Way> ways{
        {QStringLiteral("shipped"), Way{}},
        {QStringLiteral("nogain"), changed([](Way& w) { w.gain.reset(); })},
        {QStringLiteral("vad0.2"), changed([](Way& w) { w.vad = 0.2f; })},
        {QStringLiteral("vad0.15"), changed([](Way& w) { w.vad = 0.15f; })},
        {QStringLiteral("vad0.4"), changed([](Way& w) { w.vad = 0.4f; })},
        {QStringLiteral("floor6"), changed([](Way& w) { w.options.aboveFloor = 6; })},
        {QStringLiteral("floor12"), changed([](Way& w) { w.options.aboveFloor = 12; })},
        {QStringLiteral("nocatch"), changed([](Way& w) { w.options.catchMissed = false; })},
        {QStringLiteral("maxspeech20"), changed([](Way& w) { w.maxSpeech = 20; })},
        {QStringLiteral("gain32"), changed([](Way& w) { w.gain = gain(0.07f, 32, 0.05f, 1); })},
        {QStringLiteral("target-20"), changed([](Way& w) { w.gain = gain(0.1f, 16, 0.05f, 1); })},
        {QStringLiteral("target-26"), changed([](Way& w) { w.gain = gain(0.05f, 16, 0.05f, 1); })},
        {QStringLiteral("gainfast"), changed([](Way& w) { w.gain = gain(0.07f, 16, 0.15f, 1); })},
        {QStringLiteral("gainstart8"), changed([](Way& w) { w.gain = gain(0.07f, 16, 0.05f, 8); })},
        {QStringLiteral("hot0.25"), changed([](Way& w) { w.engine = QStringLiteral("personal-x0.25"); })},
        {QStringLiteral("hot0.75"), changed([](Way& w) { w.engine = QStringLiteral("personal-x0.75"); })},
        {QStringLiteral("hot1"), changed([](Way& w) { w.engine = QStringLiteral("personal-x1"); })},
        {QStringLiteral("greedy"), changed([](Way& w) { w.engine = QStringLiteral("personal-x0"); })},
        {QStringLiteral("stock"), changed([](Way& w) { w.engine = QStringLiteral("stock"); })},
        {QStringLiteral("whole"), changed([](Way& w) { w.whole = true; })},
    };
    return ways;
}

QString adviceName(DictationAdvice::Value advice)
{
    switch (advice) {
    case DictationAdvice::moveCloser:
        return QStringLiteral("moveCloser");
    case DictationAdvice::voiceIsolation:
        return QStringLiteral("voiceIsolation");
    case DictationAdvice::none:
        break;
    }
    return QStringLiteral("none");
}

// A float as the shortest decimal that reads back as it, not as its double.
QJsonValue number(float value)
{
    // Infinity and NaN have no JSON number; Qt writes them as null.
    if (!std::isfinite(value))
        return QJsonValue(double(value));
    char digits[32];
    // Widening 0.1f directly would print as 0.10000000149011612; going through its shortest
    // digits, "0.1", gives the double that prints as 0.1.
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    double shortest = 0;
    std::from_chars(digits, written.ptr, shortest);
    return QJsonValue(shortest);
}

// The largest file of a bench set: half an hour of float samples.
constexpr qint64 mostFileBytes = qint64(256) << 20;

QByteArray readAll(const QString& path)
{
    return readWhole(path, mostFileBytes);
}

// QSaveFile collects the bytes in a temporary file and renames it on commit, so a failed write
// leaves an earlier file of that name as it was.
void writeAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(path, file.errorString());
    // Comes after open(), which creates the temporary file, and before write(), so that the
    // restriction is asked for ahead of the content.
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure too. Leaving without a commit discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileError(path, file.errorString());
}

// The samples in the machine's own byte order with no header, which is the layout readRecording()
// copies back in.
QByteArray floatBytes(std::span<const float> samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size_bytes()));
}

// A relative path that stays inside the folder it is read from.
bool staysInside(const QString& file)
{
    if (file.isEmpty() || QDir::isAbsolutePath(file))
        return false;
    // Whole parts are compared, so "take..2/a" passes, while "a/../b" is refused although it would
    // end up inside.
    const QStringList parts = file.split(u'/');
    return !parts.contains(QStringLiteral(".."));
}

// A vocabulary file: arrays of the word and, optionally, its heard-as
// spellings. Anything but an array of arrays is no words.
QList<VocabEntry> vocabularyFile(const QString& path)
{
    // Wrapped, so that a file holding a single value parses too.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + readAll(path) + "\n]", &error);
    // Because of the wrapping, an empty file parses as no value and "[],[]" as two, so exactly one
    // is asked for.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        throw Error(path + QStringLiteral(": not JSON"));
    const QJsonValue top = document.array().first();
    QList<VocabEntry> entries;
    if (!top.isArray())
        return entries;
    // One item that isn't an array empties the whole vocabulary, which is why this pass comes
    // before any entry is taken. An array without a leading string is merely left out by the next
    // loop.
    for (const QJsonValue& item : top.toArray()) {
        if (!item.isArray())
            return {};
    }
    for (const QJsonValue& item : top.toArray()) {
        const QJsonArray entry = item.toArray();
        if (entry.isEmpty() || !entry.first().isString())
            continue;
        QStringList heardAs;
        if (entry.size() > 1 && entry.at(1).isArray()) {
            for (const QJsonValue& spelling : entry.at(1).toArray()) {
                // One spelling that isn't a string drops them all, but the word stays: ["Pemzo",
                // ["pemso", 3]] gives Pemzo with no spellings.
                if (!spelling.isString()) {
                    heardAs.clear();
                    break;
                }
                heardAs.append(spelling.toString());
            }
        }
        entries.append(VocabEntry{entry.first().toString(), heardAs, true});
    }
    return entries;
}

// Two words are reserved and anything else is a path, so a file that is really called "none" has
// to be given as "./none".
QList<VocabEntry> vocabulary(const QString& spec, OwnerData& owner)
{
    if (spec == QLatin1String("none"))
        return {};
    if (spec == QLatin1String("owner"))
        return owner.vocabulary();
    return vocabularyFile(spec);
}

// What dictation makes of one recording in one way, with its levels.
Row decode(const Input& input, const QString& name, const Way& way, std::span<const float> samples,
           const VoiceEngine& engine, const QString& vad, const std::shared_ptr<const Sherpa>& sherpa)
{
    // The segmenter, its detector and the gain are made anew for each recording and way, so
    // nothing carries over from one to the next; the engine is the caller's and is shared.
    VoiceSegmenter segmenter(
        std::make_shared<VoiceActivityDetector>(vad, sherpa, way.vad, 0.45f, 0.2f, way.maxSpeech, 120.0f), way.options);
    std::optional<InputGain> gain;
    if (way.gain)
        gain.emplace(*way.gain);

    Row row;
    row.cond = input.cond;
    row.id = input.id;
    row.way = name;
    QStringList texts;
    const auto decodePieces = [&] {
        for (const VoiceSegmenter::Piece& piece : segmenter.take()) {
            PieceOut out{piece.start, piece.keepFrom, qint64(piece.samples.size()),
                         engine.decode(piece.samples, piece.keepFrom)};
            // A piece that gave no text keeps its entry in the row, but stays out of the joined
            // text, where it would leave a double space.
            if (!out.text.isEmpty())
                texts.append(out.text);
            row.pieces.append(std::move(out));
        }
    };
    // The segmenter is fed whole blocks, so a remainder shorter than one is left out: if a block
    // were 512 samples, 1,300 samples would give two blocks and leave 276.
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        const std::span<const float> frame = samples.subspan(at, block);
        if (gain) {
            const std::vector<float> gained = gain->apply(frame);
            segmenter.accept(gained);
        } else {
            segmenter.accept(frame);
        }
        decodePieces();
    }
    // A piece still open when the samples run out can come out only after this, hence the second
    // decodePieces().
    segmenter.finish();
    decodePieces();

    // Measured on the samples as passed in, with any mixed-in background but before the way's
    // gain, so the levels and the advice are the same for each way of a recording.
    const DictationAdvice::Levels levels(samples);
    row.hyp = texts.join(u' ');
    row.floor = levels.floor;
    row.voice = levels.voice;
    row.advice = adviceName(DictationAdvice::after(levels, false, false));
    return row;
}

// The RMS level in dB relative to an amplitude of 1: samples of a constant 0.1 give -20. The sum
// is kept in double, since a float would lose small squares in a long recording.
double level(std::span<const float> samples)
{
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * sample;
    const double rms = samples.empty() ? 0 : std::sqrt(squares / double(samples.size()));
    return 20 * std::log10(std::max(rms, quietestRms));
}

// Doesn't return. Without an isolator in the seams, isolate() therefore ends in its catch, before
// it writes a recording.
Isolator systemIsolator(float mix, bool highQuality)
{
    // Linux has no isolation effect: making one throws Unavailable.
    [[maybe_unused]] const VoiceIsolator isolator(mix, highQuality);
    throw VoiceIsolator::Unavailable();
}

} // namespace

// An unknown name gives nullopt rather than the default way, so that run() can stop at a mistyped
// one.
std::optional<Way> FarBench::way(const QString& name)
{
    const auto found = table().constFind(name);
    return found == table().cend() ? std::nullopt : std::optional(*found);
}

EngineSettings FarBench::engineSettings(const QString& engine, const QString& model)
{
    // The stock engine has a folder of its own and takes no notice of `model`.
    if (engine == QLatin1String("stock"))
        return {QDir(VoiceModelStore::defaultRoot()).filePath(QStringLiteral("stock")), false, true,
                SpeechBase::hotwordScale(Edition::current())};
    // Any other name without a scale, a misspelt one included, means the given model with hotwords
    // at 0.5.
    if (!engine.startsWith(QStringLiteral("personal") + scaleMark))
        return {model, true, true, personalScale};
    bool isNumber = false;
    // "personal-x0.25" gives 0.25, and "personal-x0" gives 0, which turns hotwords off. A scale
    // that isn't a number falls back to 0.5.
    const float scale = engine.split(scaleMark).last().toFloat(&isNumber);
    const float chosen = isNumber ? scale : personalScale;
    return {model, true, chosen > 0, chosen};
}

QJsonObject FarBench::PieceOut::toJson() const
{
    return {{QStringLiteral("start"), start},
            {QStringLiteral("keepFrom"), keepFrom},
            {QStringLiteral("count"), count},
            {QStringLiteral("text"), text}};
}

QJsonObject FarBench::Row::toJson() const
{
    QJsonArray pieceArray;
    for (const PieceOut& piece : pieces)
        pieceArray.append(piece.toJson());
    return {{QStringLiteral("cond"), cond},     {QStringLiteral("id"), id},
            {QStringLiteral("way"), way},       {QStringLiteral("hyp"), hyp},
            {QStringLiteral("pieces"), pieceArray}, {QStringLiteral("seconds"), seconds},
            {QStringLiteral("floor"), number(floor)}, {QStringLiteral("voice"), number(voice)},
            {QStringLiteral("advice"), advice}};
}

// All or nothing: one bad record or path throws, and the caller gets no partial list.
QList<Input> FarBench::inputs(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw Error(inputsFile + QStringLiteral(": ") + error.errorString());
    if (!document.isArray())
        throw Error(inputsFile + QStringLiteral(": not an array"));
    QList<Input> records;
    for (const QJsonValue& value : document.array()) {
        // A value that isn't an object turns into an empty one here and is then refused for having
        // no "cond", since braces evaluate their members from left to right.
        const QJsonObject object = value.toObject();
        const auto text = [&](const char* key) {
            const QJsonValue member = object.value(QLatin1String(key));
            // The record is appended after its members are read, so the current size is its index,
            // counted from 0.
            if (!member.isString())
                throw Error(inputsFile + QStringLiteral(": record %1 has no string \"%2\"")
                                             .arg(records.size())
                                             .arg(QLatin1String(key)));
            return member.toString();
        };
        records.append(Input{text("cond"), text("id"), text("file"), text("ref")});
    }
    // Before anything is read or written: a copy could land outside its folder.
    for (const Input& input : records) {
        if (!staysInside(input.file))
            throw Error(QStringLiteral("bad path ") + input.file);
    }
    return records;
}

std::vector<float> FarBench::readRecording(const QString& path)
{
    const QByteArray bytes = readAll(path);
    // The division drops up to three bytes at the end of a cut-off file: 10 bytes give 2 samples.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    // Copied rather than read through a float pointer, as a byte array doesn't promise the
    // alignment of a float.
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> FarBench::withRoom(std::span<const float> samples, std::span<const float> background,
                                      qsizetype position)
{
    if (background.empty())
        return std::vector<float>(samples.begin(), samples.end());
    std::vector<float> repeated;
    // Repeats the background until it is more than roomSpare samples longer than the recording:
    // 100,000 samples under a recording of 120,000 are laid down twice. An empty background would
    // never get there, hence the early return.
    while (repeated.size() <= samples.size() + roomSpare)
        repeated.insert(repeated.end(), background.begin(), background.end());
    // At least 2,000 after the loop above, so the remainder below never divides by zero, and
    // offset + i stays inside `repeated` up to the last sample.
    const qint64 span = qint64(repeated.size()) - qint64(samples.size()) - 1;
    // With 100,000 samples of background and a recording of 60,000, the span is 39,999: position 0
    // starts at 977, and position 1 at 49,588 % 39,999 = 9,589.
    const qint64 offset = (qint64(position) * roomStride + roomStart) % span;
    std::vector<float> mixed(samples.begin(), samples.end());
    // The sum can leave the sample range: 0.8 + 0.4 is cut to 1.
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = std::clamp(mixed[i] + repeated[size_t(offset) + i], -1.0f, 1.0f);
    return mixed;
}

bool FarBench::run(const QString& dir, const QStringList& ways, const QString& vocab, std::optional<float> room,
                   Shard shard, const QString& out, const std::optional<QString>& model)
{
    CheckOutput output;
    return run(dir, ways, vocab, room, shard, out, model, Seams{}, output);
}

bool FarBench::run(const QString& dir, const QStringList& ways, const QString& vocab, std::optional<float> room,
                   Shard shard, const QString& out, const std::optional<QString>& model, const Seams& seams,
                   CheckOutput& output)
{
    OwnerData owner(seams.owner);
    try {
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        const std::optional<QString> vad = owner.vadModel();
        if (!vad) {
            output.line(QStringLiteral("no VAD"));
            return false;
        }
        // A model passed in wins over the owner's active one even when it is empty, which then
        // ends the run just below.
        const QString modelDir = model ? *model : owner.model() ? *owner.model()->activeDir : QString();
        if (modelDir.isEmpty()) {
            output.line(QStringLiteral("no voice model"));
            return false;
        }

        // Stays parallel to `ways`, as each name is either added or ends the run; the decoding
        // loop relies on this when it labels chosen[w] with ways[w]. Settled before a recording is
        // opened, so a mistyped name costs no decoding.
        QList<Way> chosen;
        for (const QString& name : ways) {
            const std::optional<Way> found = way(name);
            if (!found)
                throw Error(QStringLiteral("unknown way ") + name);
            // decode() doesn't look at `whole`, so without this refusal the rows would carry the
            // name of a way that was not applied.
            if (found->whole) {
                output.line(QStringLiteral("way %1: whole-recording decoding is not offered by this bench").arg(name));
                return false;
            }
            chosen.append(*found);
        }

        const QList<VocabEntry> words = vocabulary(vocab, owner);
        const QList<Input> all = inputs(readAll(QDir(dir).filePath(inputsFile)));
        // Has to come before the loop below, where a count of 0 would divide by zero.
        if (shard.count <= 0 || shard.index < 0 || shard.index >= shard.count)
            throw Error(QStringLiteral("bad shard %1/%2").arg(shard.index).arg(shard.count));
        QList<Input> selected;
        // Inputs are dealt out in turn: of 10 inputs in 3 shards, shard 0 gets 0, 3, 6 and 9, and
        // shard 1 gets 1, 4 and 7. Together the shards cover each input once.
        for (qsizetype k = 0; k < all.size(); ++k) {
            if (k % shard.count == shard.index)
                selected.append(all[k]);
        }
        output.line(QStringLiteral("%1 of %2 inputs, ways %3; model %4; %5 words")
                        .arg(selected.size())
                        .arg(all.size())
                        .arg(ways.join(u','), QFileInfo(QDir::cleanPath(modelDir)).fileName())
                        .arg(words.size()));

        // Declared ahead of the engines so that it outlives them: each is given a path inside it.
        const WorkFolder work(QStringLiteral("pemzo-far-"));
        std::vector<float> background;
        if (room) {
            background = seams.room ? seams.room(sherpa, *vad) : NoiseBench::roomNoise(owner, sherpa, *vad);
            double squares = 0;
            for (const float sample : background)
                squares += double(sample) * sample;
            const double meanSquare = background.empty() ? 0 : squares / double(background.size());
            // Written as a negation so that NaN is refused along with silence; the factor below
            // divides by the root of this value.
            if (background.size() <= leastRoom || !(meanSquare > 0)) {
                output.line(QStringLiteral("not enough room noise in the Recent dictations"));
                return false;
            }
            // One factor for the whole background, from its average level: for -40 dB and a
            // measured RMS of 0.02 it is 0.01 / 0.02 = 0.5. Single stretches may still be louder
            // or quieter than asked.
            const float factor = std::pow(10.0f, *room / 20) / float(std::sqrt(meanSquare));
            for (float& sample : background)
                sample *= factor;
            output.line(QString::asprintf("room: %.0f s of the owner's background, at %.0f dBFS",
                                          double(background.size()) / rate, double(*room)));
        }

        QElapsedTimer bench;
        bench.start();
        // Filled on first use and kept to the end of the run, so each engine name is loaded once,
        // and all the engines used so far are in memory together.
        std::map<QString, std::unique_ptr<VoiceEngine>> engines;
        QList<Row> rows;
        for (qsizetype p = 0; p < selected.size(); ++p) {
            const Input& input = selected[p];
            std::vector<float> samples = readRecording(QDir(dir).filePath(input.file));
            // Mixed once per recording, so that its ways are compared on the same sound. The
            // position is the one within this shard, so another shard count gives a recording
            // another stretch of background.
            if (room)
                samples = withRoom(samples, background, p);
            for (qsizetype w = 0; w < chosen.size(); ++w) {
                QElapsedTimer clock;
                // Started before the engine is looked up, so the first row that needs an engine
                // also counts the time to make it.
                clock.start();
                const QString& engineName = chosen[w].engine;
                std::unique_ptr<VoiceEngine>& engine = engines[engineName];
                if (!engine) {
                    const EngineSettings settings = engineSettings(engineName, modelDir);
                    if (seams.creating)
                        seams.creating(engineName, settings);
                    engine = std::make_unique<VoiceEngine>(
                        settings.modelDir, words, settings.personal, threads, work.filePath(engineName), sherpa,
                        [](const QString& word) { return WordLists::isLowercase(word); }, settings.hotwords, beams,
                        settings.hotwordScale);
                }
                Row row = decode(input, ways[w], chosen[w], samples, *engine, *vad, sherpa);
                row.seconds = clock.nsecsElapsed() / 1e9;
                rows.append(std::move(row));
            }
            if (p % 10 == 0)
                output.line(QString::asprintf("%d/%d inputs, %.0f s", int(p + 1), int(selected.size()),
                                              bench.nsecsElapsed() / 1e9));
        }

        // Written in one go after the last recording, so a run that fails midway writes no rows. A
        // relative `out` lies in the set's folder, and shards run over one folder need different
        // names, or the later file replaces the earlier.
        QJsonArray array;
        for (const Row& row : std::as_const(rows))
            array.append(row.toJson());
        // The rows may hold the owner's words.
        writeAtomically(QDir(dir).filePath(out), QJsonDocument(array).toJson(QJsonDocument::Compact), true);
        output.line(QString::asprintf("%d rows -> %s (%.0f s)", int(rows.size()), qUtf8Printable(out),
                                      bench.nsecsElapsed() / 1e9));
        return true;
    } catch (...) {
        output.failed(std::current_exception());
        return false;
    }
}

bool FarBench::isolate(const QString& dir, const QString& out, float mix, bool highQuality)
{
    CheckOutput output;
    return isolate(dir, out, mix, highQuality, Seams{}, output);
}

bool FarBench::isolate(const QString& dir, const QString& out, float mix, bool highQuality, const Seams& seams,
                       CheckOutput& output)
{
    try {
        if (!QDir().mkpath(out))
            throw FileError(out, QStringLiteral("the folder can't be created"));
        // The raw bytes are kept so that the new set's list is the same byte for byte, with any
        // members that inputs() doesn't read.
        const QByteArray listed = readAll(QDir(dir).filePath(inputsFile));
        const QList<Input> records = inputs(listed);
        // One isolator serves the whole set, and it is made after the list has been checked.
        const Isolator isolator = seams.isolator ? seams.isolator(mix, highQuality) : systemIsolator(mix, highQuality);

        QElapsedTimer clock;
        clock.start();
        double audio = 0;
        for (qsizetype p = 0; p < records.size(); ++p) {
            const std::vector<float> samples = readRecording(QDir(dir).filePath(records[p].file));
            const std::vector<float> isolated = isolator(samples);
            // A subfolder the output doesn't have yet fails the write.
            writeAtomically(QDir(out).filePath(records[p].file), floatBytes(isolated), false);
            if (p % 20 == 0)
                output.line(QString::asprintf("%d/%d: in %.1f dBFS, out %.1f dBFS", int(p + 1), int(records.size()),
                                              level(samples), level(isolated)));
            // Counts the length of the input, whatever number of samples the isolator gives back.
            audio += double(samples.size()) / rate;
        }
        // Last: without it the output is an incomplete set.
        writeAtomically(QDir(out).filePath(inputsFile), listed, false);
        output.line(QString::asprintf("%d inputs, %.0f s of audio in %.1f s", int(records.size()), audio,
                                      clock.nsecsElapsed() / 1e9));
        return true;
    } catch (...) {
        output.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo

/*
 * Measures how many words are lost or added when recordings are cut into speech segments in
 * different ways. For each recording it decodes the pieces of OwnerData::wholePieces for the
 * reference words, then cuts and decodes the same samples under each Variant and compares the word
 * lists in both directions. For the first variant, place also sorts the lost words by where they
 * fell. Words and pieces share one time scale, seconds from the start of the recording, which that
 * sorting needs. The result tells whether the audit ran, not how good the figures were.
 */
#include "PemzoClipboardKit/SelfChecks/SegmentAudit.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include <QFileInfo>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace pemzo {

namespace {

constexpr size_t window = size_t(VoiceActivityDetector::window);
// In samples. A recording has to be longer than this; one of exactly 16,000 is left out.
constexpr qsizetype shortest = 16'000;
// The mark SentencePiece puts where a word begins. A leading space is taken to mean the same.
constexpr char16_t wordMark = u'\u2581';
// A later piece keeps the words from a little before the earlier one's end.
constexpr double overlapSlack = 0.08;
// In seconds: a word stamped up to this long before a piece begins still counts as held by it.
constexpr double beforePiece = 0.1;
// In seconds: a lost word nearer than this to a piece's start or end counts as lost at the cut.
constexpr double nearCut = 0.5;
constexpr int nameWidth = 34;

// Heads the rows that run puts together, so a change to their columns has to be made here too.
const QString header =
    QStringLiteral("rec       secs  gap | whole | lost (gap/cut/inside) as shipped | lost/added per variant");

// What is cut into pieces and decoded.
enum class Audio { gained, unchanged, cleanedForModel };
// What the detector listens to. With same, the segmenter gets an empty span for it and has just
// the audio to go by.
enum class Heard { same, gained, cleanedForDetector };

struct Variant {
    QString name;
    Audio audio;
    Heard heard;
    float maxSpeech;
};

// The first entry is the baseline and has to stay first: run gives its losses by place and the
// others in a shorter form. The figures in the names are plain text, so a change to the detector's
// settings in cut has to be carried over by hand.
const QList<Variant>& variants()
{
    static const QList<Variant> table{
        {QStringLiteral("as shipped (VAD 0.3, catch 9 dB)"), Audio::gained, Heard::same, 12},
        {QStringLiteral("VAD segments up to 20 s"), Audio::gained, Heard::same, 20},
        {QStringLiteral("20 s, gain for the VAD only"), Audio::unchanged, Heard::gained, 20},
        {QStringLiteral("20 s, no gain"), Audio::unchanged, Heard::same, 20},
        {QStringLiteral("20 s, DPDFNet \u226412 dB for the model"), Audio::cleanedForModel, Heard::same, 20},
        {QStringLiteral("20 s, GTCRN for the VAD"), Audio::gained, Heard::cleanedForDetector, 20},
    };
    return table;
}

// The words of the pieces in the order they were decoded, and the span of each piece.
struct Cut {
    QStringList words;
    QList<SegmentAudit::Span> pieces;
};

struct Totals {
    int lost = 0;
    int added = 0;
};

using Decode = std::function<QString(std::span<const float> samples, double keepFrom)>;

// front() must not be called on an empty token, so that is tested first; such a token starts no
// word.
bool startsWord(const QString& token)
{
    return !token.isEmpty() && (token.front().isSpace() || token.front() == wordMark);
}

// Drops the whole leading run of marks and spaces. A token made of nothing else gives an empty
// text, to which the following tokens can still add letters.
QString withoutMarks(const QString& token)
{
    qsizetype at = 0;
    while (at < token.size() && (token[at].isSpace() || token[at] == wordMark))
        ++at;
    return token.mid(at);
}

// The divisor is at least 1, so an audit without reference words gives 0 instead of dividing by
// zero; 3 of 40 gives 7.5.
double share(int part, int whole)
{
    return double(part) / double(std::max(1, whole)) * 100;
}

// The denoiser of `file` in the folder; none when the file isn't there or
// the library can't make it. A file that is there but isn't a model of its
// kind can end the process inside the library.
std::unique_ptr<SpeechDenoiser> denoiser(const std::optional<QString>& folder, const QString& file,
                                         const std::function<SpeechDenoiser::Model(const QString&)>& model,
                                         const std::shared_ptr<const Sherpa>& sherpa)
{
    if (!folder)
        return nullptr;
    const QString path = *folder + u'/' + file;
    if (!QFileInfo(path).isFile())
        return nullptr;
    // These two failures turn into no denoiser, and the audit goes on without it. Other exceptions
    // end the audit.
    try {
        return std::make_unique<SpeechDenoiser>(model(path), sherpa, 1);
    } catch (const Sherpa::LoadError&) {
    } catch (const OfflineRecognizer::Failure&) {
    }
    return nullptr;
}

// The folder the denoisers come from; none when it isn't set.
std::optional<QString> denoiserFolder()
{
    // Set but empty counts as not set; an empty folder name would make the path start at the root.
    if (qEnvironmentVariableIsEmpty(SegmentAudit::denoiserFolderVariable))
        return std::nullopt;
    return qEnvironmentVariable(SegmentAudit::denoiserFolderVariable);
}

} // namespace

// Joins tokens into words, each with the time of its first token plus the offset. With an offset
// of 10, a marked hel at 0.2, a plain lo at 0.4 and a marked there at 0.6 give hello at 10.2 and
// there at 10.6.
QList<SegmentAudit::Word> SegmentAudit::words(const Recognition& recognition, double offset)
{
    QList<Word> built;
    std::optional<Word> current;
    // Brings the text into the form the other word lists have. The parts are joined again so that
    // one word stays one entry with one time, and a word that leaves nothing is dropped.
    const auto finish = [&built](const Word& word) {
        const QString text = DictationAudit::words(word.text).join(QString());
        if (!text.isEmpty())
            built.append({text, word.start});
    };
    for (qsizetype i = 0; i < recognition.tokens.size(); ++i) {
        const QString& token = recognition.tokens[i];
        // There can be fewer timestamps than tokens; a token without one is placed at the offset
        // itself.
        const double time = size_t(i) < recognition.timestamps.size() ? double(recognition.timestamps[size_t(i)]) : 0.0;
        // The first token opens a word even without a mark, so a text that begins without one
        // keeps its start.
        if (startsWord(token) || !current) {
            if (current && !current->text.isEmpty())
                finish(*current);
            current = Word{withoutMarks(token), offset + time};
        } else {
            current->text += token;
        }
    }
    // No further mark closes the last word, so it is finished here.
    if (current && !current->text.isEmpty())
        finish(*current);
    return built;
}

// The indices point into the first list. The audit calls it both ways round: reference first gives
// the lost words, reference second the added ones.
QList<qsizetype> SegmentAudit::lost(const QStringList& reference, const QStringList& other)
{
    return DictationAudit::missingIndices(reference, other);
}

// For a single piece from 2.0 to 5.0 s, a word at 1.95 or 4.8 is at a cut, one at 3.5 is inside
// and one at 5.2 is in a gap, as there is no margin after the end. The gap is decided first, so a
// word just outside isn't put down to the nearby cut.
SegmentAudit::Place SegmentAudit::place(double at, const QList<Span>& pieces)
{
    const bool held = std::any_of(pieces.begin(), pieces.end(), [at](const Span& piece) {
        return piece.start - beforePiece <= at && at <= piece.end;
    });
    if (!held)
        return Place::gap;
    // Looks at the edges of all pieces, not just of the one that holds the word.
    const bool nearBoundary = std::any_of(pieces.begin(), pieces.end(), [at](const Span& piece) {
        return std::abs(at - piece.start) < nearCut || std::abs(at - piece.end) < nearCut;
    });
    return nearBoundary ? Place::cut : Place::inside;
}

bool SegmentAudit::run(std::optional<qint64> limit)
{
    CheckOutput out;
    return run(limit, Seams{}, out);
}

bool SegmentAudit::run(std::optional<qint64> limit, const Seams& seams, CheckOutput& out)
{
    // Tested first, so a refused limit ends the audit before a model is loaded.
    if (!OwnerData::acceptsLimit(limit, out))
        return false;
    OwnerData owner(seams.owner);
    try {
        if (const std::optional<QString> missing = owner.missing()) {
            out.line(*missing);
            return false;
        }
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        // Relies on missing having reported nothing, as the path is used without another test.
        const QString vad = *owner.vadModel();
        const WorkFolder work(QStringLiteral("pemzo-seg-"));
        const std::unique_ptr<VoiceEngine> engine = owner.recognizer({}, 1, work.path(), false);
        const QList<DictationRecord> chosen = owner.withRecordings(limit);

        const std::optional<QString> folder = denoiserFolder();
        const std::unique_ptr<SpeechDenoiser> dpdfnet = denoiser(
            folder, QStringLiteral("dpdfnet_baseline.onnx"),
            [](const QString& path) { return SpeechDenoiser::Model::dpdfnetModel(path, 12); }, sherpa);
        // Either denoiser may be null from here on; cut has a fallback for both.
        const std::unique_ptr<SpeechDenoiser> gtcrn =
            denoiser(folder, QStringLiteral("gtcrn_simple.onnx"), &SpeechDenoiser::Model::gtcrnModel, sherpa);
        out.line(header);

        // Goes straight to the recogniser, without the engine's keepFrom; words repeated where
        // pieces overlap are sorted out below by their times.
        const auto reference = [&](std::span<const float> samples) {
            return seams.reference ? seams.reference(samples) : engine->recognizer().decode(samples);
        };
        const Decode decode = [&](std::span<const float> samples, double keepFrom) {
            return seams.decode ? seams.decode(samples, keepFrom) : engine->decode(samples, keepFrom);
        };

        const auto cut = [&](const Variant& variant, std::span<const float> samples, const std::vector<float>& gained) {
            std::vector<float> audio;
            switch (variant.audio) {
            case Audio::gained:
                audio = gained;
                break;
            case Audio::unchanged:
                audio.assign(samples.begin(), samples.end());
                break;
            case Audio::cleanedForModel:
                // Without the denoiser the gained audio is used, and the column then measures the
                // same as the plain variant of up to 20 s.
                audio = dpdfnet ? dpdfnet->run(gained) : gained;
                break;
            }
            // Stays empty when the detector is to hear the audio itself, and also when GTCRN is
            // wanted but missing.
            std::vector<float> heard;
            if (variant.heard == Heard::gained)
                heard = gained;
            else if (variant.heard == Heard::cleanedForDetector && gtcrn)
                heard = gtcrn->run(gained);

            // A new detector and segmenter for each call, so nothing carries over between
            // recordings or variants.
            VoiceSegmenter segmenter(
                std::make_shared<VoiceActivityDetector>(vad, sherpa, 0.3f, 0.45f, 0.2f, variant.maxSpeech, 120.0f),
                VoiceSegmenter::Options::standard());
            Cut result;
            // Decodes the pieces that are ready, which keeps words and spans in the order of the
            // recording.
            const auto decodeCut = [&] {
                for (const VoiceSegmenter::Piece& piece : segmenter.take()) {
                    result.words.append(DictationAudit::words(decode(piece.samples, piece.keepFrom)));
                    result.pieces.append({piece.start, piece.end});
                }
            };
            const std::span<const float> input(audio);
            const std::span<const float> listened(heard);
            // Feeds whole windows; a rest shorter than one isn't fed. The detector's samples are
            // cut at the same positions, so when there are some they have to be as long as the
            // audio.
            for (size_t at = 0; at + window <= input.size(); at += window) {
                segmenter.accept(input.subspan(at, window), listened.empty() ? listened : listened.subspan(at, window));
                decodeCut();
            }
            // Closes a piece still open at the end, so the pieces have to be taken once more
            // afterwards.
            segmenter.finish();
            decodeCut();
            return result;
        };

        int totalWords = 0;
        int inGaps = 0;
        int atCuts = 0;
        int insidePieces = 0;
        // One entry per variant, at the variant's own index.
        QList<Totals> totals(variants().size());
        for (const DictationRecord& record : chosen) {
            const std::optional<OwnerData::Recording> recording = owner.recording(record);
            // A recording that can't be had or is too short gets no row and doesn't count in the
            // totals.
            if (!recording || qsizetype(recording->samples.size()) <= shortest)
                continue;
            const std::span<const float> samples(recording->samples);

            QList<Word> whole;
            qsizetype previousEnd = 0;
            for (const OwnerData::Piece& piece : OwnerData::wholePieces(qsizetype(samples.size()))) {
                const double offset = double(piece.start) / VoiceEngine::sampleRate;
                // Where pieces overlap, a word would be counted twice. If the piece before ended
                // at 30 s, this is 29.92: a word at 29.95 is kept and one at 29.90 is left to the
                // earlier piece.
                const double keepFrom = double(previousEnd) / VoiceEngine::sampleRate - overlapSlack;
                for (const Word& word :
                     words(reference(samples.subspan(size_t(piece.start), size_t(piece.end - piece.start))), offset)) {
                    if (piece.start == 0 || word.start >= keepFrom)
                        whole.append(word);
                }
                previousEnd = piece.end;
            }
            // Runs parallel to whole, so an index that lost gives for this list also finds the
            // word's time there.
            QStringList texts;
            for (const Word& word : std::as_const(whole))
                texts.append(word.text);

            const std::vector<float> levels = DictationAudit::frameLevels(samples);
            // The distance between the loud and the quiet frames. It is printed for the reader and
            // doesn't enter the counts.
            const float gap = DictationAudit::percentile(levels, 0.9) - DictationAudit::percentile(levels, 0.1);
            QString row = Graphemes::prefix(record.id, 8)
                + QString::asprintf("  %5.1f  %3.0f | %5d |", recording->seconds(), gap, int(texts.size()));

            // Worked out once per recording and shared, since even a variant that decodes the
            // unchanged samples may want it for the detector.
            const std::vector<float> gained = InputGain::run(samples, qsizetype(window), InputGain::Settings::standard);
            for (qsizetype v = 0; v < variants().size(); ++v) {
                const Cut found = cut(variants()[v], samples, gained);
                const QList<qsizetype> missing = lost(texts, found.words);
                const int added = int(lost(found.words, texts).size());
                totals[v].lost += int(missing.size());
                totals[v].added += added;
                if (v == 0) {
                    // Indexed by the value of Place, so its order has to stay gap, cut, inside, as
                    // the heading says.
                    int counts[3] = {0, 0, 0};
                    for (const qsizetype i : missing)
                        ++counts[int(place(whole[i].start, found.pieces))];
                    row += QString::asprintf(" %4d (%d/%d/%d) |", int(missing.size()), counts[0], counts[1], counts[2]);
                    inGaps += counts[0];
                    atCuts += counts[1];
                    insidePieces += counts[2];
                } else {
                    row += QString::asprintf(" %d/%d", int(missing.size()), added);
                }
            }
            out.line(row);
            totalWords += int(texts.size());
        }

        out.line(QStringLiteral("TOTAL %1 words. As shipped, lost: in gaps %2, at cuts %3, inside pieces %4")
                     .arg(totalWords)
                     .arg(inGaps)
                     .arg(atCuts)
                     .arg(insidePieces));
        // Both shares are of the reference words, so the added one can go above 100.
        for (qsizetype v = 0; v < variants().size(); ++v)
            out.line(QStringLiteral("  ") + variants()[v].name.leftJustified(nameWidth)
                     + QString::asprintf(" lost %5.1f%%  added %5.1f%%", share(totals[v].lost, totalWords),
                                         share(totals[v].added, totalWords)));
        return true;
    } catch (...) {
        // Also reached when a recording fails halfway; the rows already written stay, but no
        // totals follow.
        out.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo

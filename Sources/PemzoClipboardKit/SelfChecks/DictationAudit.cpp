/*
 * Replays the owner's recordings through several ways of cutting speech and counts, word by word,
 * what each way loses or adds. A decode of the whole recording without a detector is the reference
 * for the older cutting, today's with its usual longest piece, today's with 12 s pieces, and the
 * text kept in the record. Each result becomes a word list through words(), and missingIndices()
 * aligns two such lists; swapping its arguments turns lost words into added ones. Every recording
 * prints a row and is summed in Counts for the closing line. The word and level functions hold no
 * state, and the codec check uses words() and missing() too.
 */
#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"

#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pemzo {

namespace {

constexpr size_t frame = 512;
// The floor under a frame's RMS, so that digital silence never reaches log10 as 0: 20 times log10
// of 1e-7 is -140 dB, the value of `silence`.
constexpr float quietestRms = 1e-7f;
constexpr qsizetype oneCall = 480'000;

using Decode = std::function<QString(std::span<const float> samples, double keepFrom)>;

// The row formats in run() print their values in this order, so a column moved here has to move
// there too.
const QString header = QStringLiteral(
    "rec       secs  speech floor | words: typed  0.8.0  now  whole | lost: typed  0.8.0  now  12s | added: 0.8.0  "
    "now  12s | at stop: now  12s");

// Punctuation fails this test, and words() drops it without ending the word, so "stop," equals
// "stop" and "well-known" becomes "wellknown".
bool isWordPart(char32_t c)
{
    if (c == U'\'')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

int count(qsizetype n)
{
    return int(n);
}

// 3 of 200 words give 1.5. A whole of 0 counts as 1 to avoid a division by zero, and added words
// can push a share past 100.
double share(int part, int whole)
{
    return double(part) / double(std::max(1, whole)) * 100;
}

// The detector every way but the whole one starts afresh for each recording.
std::shared_ptr<VoiceActivityDetector> detector(const QString& model, const std::shared_ptr<const Sherpa>& sherpa,
                                                float threshold)
{
    return std::make_shared<VoiceActivityDetector>(model, sherpa, threshold, 0.45f, 0.2f, 12.0f, 120.0f);
}

struct Cut {
    QString text;
    double atStop = 0; // seconds the final cut took
};

// What dictation would type: the input gain, the detector at `threshold`
// and today's segmenter with `maxPiece`, fed whole windows only.
Cut current(std::span<const float> samples, float threshold, double maxPiece, const QString& vadModel,
            const std::shared_ptr<const Sherpa>& sherpa, const Decode& decode)
{
    const std::vector<float> gained = InputGain::run(samples, qsizetype(frame), InputGain::Settings::standard);
    VoiceSegmenter segmenter(detector(vadModel, sherpa, threshold), VoiceSegmenter::Options{maxPiece, true, 9, std::nullopt});
    Dictation builder(QString(), [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
    const auto decodeCut = [&] {
        for (const VoiceSegmenter::Piece& piece : segmenter.take())
            builder.add(decode(piece.samples, piece.keepFrom));
    };
    const std::span<const float> input(gained);
    // Steps by whole windows of 512 samples: 1300 samples give windows at 0 and 512, and the last
    // 276 are not fed.
    for (size_t at = 0; at + frame <= input.size(); at += frame) {
        segmenter.accept(input.subspan(at, frame));
        // Pieces are decoded as soon as the segmenter has them, so that after the loop only the
        // final cut's work is left to time.
        decodeCut();
    }
    // Starts once all the input is in, so it times just the finish and the decoding that it
    // leaves. The braces below evaluate left to right, so building the text counts as well.
    QElapsedTimer clock;
    clock.start();
    segmenter.finish();
    decodeCut();
    return {builder.text(), double(clock.nsecsElapsed()) / 1e9};
}

// Lost words are in the whole decode but not in the way's text, added ones the reverse; total()
// gives both as shares of `whole`.
struct Counts {
    int whole = 0;
    int lostTyped = 0;
    int lostOld = 0;
    int lostNow = 0;
    int lost12 = 0;
    int addedOld = 0;
    int addedNow = 0;
    int added12 = 0;

    // Sums raw counts rather than percentages, so a long recording weighs more: 1 lost of 10 and
    // 10 lost of 90 total 11 of 100, or 11.0%.
    void add(const Counts& other)
    {
        whole += other.whole;
        lostTyped += other.lostTyped;
        lostOld += other.lostOld;
        lostNow += other.lostNow;
        lost12 += other.lost12;
        addedOld += other.addedOld;
        addedNow += other.addedNow;
        added12 += other.added12;
    }

    QString total() const
    {
        return QString::asprintf("TOTAL %d words in the whole-recording decodes. Lost: as typed %.1f%%, 0.8.0's way "
                                 "%.1f%%, now %.1f%% (12 s pieces: %.1f%%). Added: 0.8.0 %.1f%%, now %.1f%% (12 s "
                                 "pieces: %.1f%%)",
                                 whole, share(lostTyped, whole), share(lostOld, whole), share(lostNow, whole),
                                 share(lost12, whole), share(addedOld, whole), share(addedNow, whole),
                                 share(added12, whole));
    }
};

// The whole recording with no detector: in one call up to 30 s, else in the
// whole-recording pieces, each after the first without its first 2 s of words.
QString whole(std::span<const float> samples, const Decode& decode)
{
    if (qsizetype(samples.size()) <= oneCall)
        return decode(samples, 0);
    QStringList texts;
    for (const OwnerData::Piece& piece : OwnerData::wholePieces(qsizetype(samples.size()))) {
        // Turns the overlap from samples into the seconds that decode() takes. The first piece has
        // no context before it, so it keeps all its words.
        const double keepFrom = piece.start == 0 ? 0.0 : double(OwnerData::pieceOverlap) / VoiceEngine::sampleRate;
        texts.append(decode(samples.subspan(size_t(piece.start), size_t(piece.end - piece.start)), keepFrom));
    }
    return texts.join(u' ');
}

int lost(const QStringList& reference, const QStringList& way)
{
    return count(DictationAudit::missing(reference, way).size());
}

} // namespace

QStringList DictationAudit::words(const QString& text)
{
    QStringList words;
    QString word;
    // Goes by whole code points, so a letter outside the 16-bit range isn't split into two
    // surrogates that would each fail the word test.
    for (const char32_t c : text.toLower().toUcs4()) {
        if (QChar::isSpace(c)) {
            // After a second space, or a lone dash between two spaces, the word is still empty and
            // nothing is appended.
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else if (isWordPart(c)) {
            word += QStringView(QChar::fromUcs4(c));
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QList<double> DictationAudit::missing(const QStringList& reference, const QStringList& other)
{
    QList<double> positions;
    // Index 3 of 4 words gives 0.75, so positions stay below 1. An empty reference yields no
    // indices, so there is no division by its length.
    for (const qsizetype i : missingIndices(reference, other))
        positions.append(double(i) / double(reference.size()));
    return positions;
}

QList<qsizetype> DictationAudit::missingIndices(const QStringList& reference, const QStringList& other)
{
    const qsizetype n = reference.size();
    const qsizetype m = other.size();
    QList<qsizetype> indices;
    if (m == 0) {
        for (qsizetype i = 0; i < n; ++i)
            indices.append(i);
        return indices;
    }
    // The longest common run of the suffixes from (i, j).
    std::vector<int> table(size_t((n + 1) * (m + 1)), 0);
    // Row n and column m stay 0 for the empty suffixes, and the fill runs backwards because each
    // cell reads the ones after it. With (n + 1) times (m + 1) ints, 3000 words against 3000 take
    // about 36 MB.
    const auto at = [&](qsizetype i, qsizetype j) -> int& { return table[size_t(i * (m + 1) + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            at(i, j) = reference[i] == other[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n) {
        // Walks along the longest run from the front, pairing equal words at once. For "a b c"
        // against "a c", a pairs; then dropping b keeps a run of 1 where dropping c keeps 0, so b
        // is missing; then c pairs. The result is index 1.
        if (j < m && reference[i] == other[j]) {
            ++i;
            ++j;
        } else if (j < m && at(i, j + 1) >= at(i + 1, j)) {
            // Also taken on a tie, as with "a b" against "b a": either choice keeps a run of 1, so
            // the other list's b is passed over, a pairs, and the reference's b at index 1 is
            // reported.
            ++j;
        } else {
            // Reached too once `other` is used up, which makes the rest of the reference missing.
            indices.append(i);
            ++i;
        }
    }
    return indices;
}

std::vector<float> DictationAudit::frameLevels(std::span<const float> samples)
{
    std::vector<float> levels;
    // Rounds up: 1300 samples need 3 frames, the last of 276 samples.
    levels.reserve((samples.size() + frame - 1) / frame);
    for (size_t start = 0; start < samples.size(); start += frame) {
        const std::span<const float> part = samples.subspan(start, std::min(frame, samples.size() - start));
        float sum = 0;
        for (const float sample : part)
            sum += sample * sample;
        // A steady 0.1 gives -20 dB. The mean is over the frame's own length, so a short last
        // frame isn't read as quieter than it is.
        const float rms = std::max(std::sqrt(sum / float(std::max<size_t>(part.size(), 1))), quietestRms);
        levels.push_back(20 * std::log10(rms));
    }
    return levels;
}

float DictationAudit::percentile(std::vector<float> levels, double p)
{
    if (levels.empty())
        return silence;
    std::sort(levels.begin(), levels.end());
    // The place is cut down to a whole index: 5 levels at p = 0.9 give 3.6, so the fourth lowest
    // is returned. The clamp keeps any fraction within the list.
    const double place = std::clamp(p, 0.0, 1.0) * double(levels.size() - 1);
    return levels[std::min(levels.size() - 1, size_t(place))];
}

bool DictationAudit::run(std::optional<qint64> limit)
{
    CheckOutput out;
    return run(limit, Seams{}, out);
}

bool DictationAudit::run(std::optional<qint64> limit, const Seams& seams, CheckOutput& out)
{
    if (!OwnerData::acceptsLimit(limit, out))
        return false;
    OwnerData owner(seams.owner);
    try {
        if (const std::optional<QString> missing = owner.missing()) {
            out.line(*missing);
            return false;
        }
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        const QString vad = *owner.vadModel();
        const WorkFolder work(QStringLiteral("pemzo-audit-"));
        // The reference engine gets no vocabulary, whereas the other two get the owner's. All
        // three are given paths in the work folder, which is declared first so that it outlives
        // them.
        const std::unique_ptr<VoiceEngine> wholeEngine = owner.recognizer({}, 1, work.path());
        out.line(QStringLiteral("model: ") + owner.model()->activeLabel());
        const QList<VocabEntry> vocabulary = owner.vocabulary();
        const std::unique_ptr<VoiceEngine> oldEngine = owner.recognizer(vocabulary, 4, work.filePath(QStringLiteral("old")));
        const std::unique_ptr<VoiceEngine> nowEngine = owner.recognizer(vocabulary, 1, work.filePath(QStringLiteral("now")));
        out.line(QStringLiteral("the owner's %1 words; noise remover off, input gain on, VAD 0.3").arg(vocabulary.size()));

        // The returned function refers to the engine and the seams without owning them, so both
        // must outlive it; here they outlast the loop that decodes.
        const auto decoder = [&seams](const QString& name, const VoiceEngine& engine) -> Decode {
            if (seams.decode)
                return [&seams, name](std::span<const float> samples, double keepFrom) {
                    return seams.decode(name, samples, keepFrom);
                };
            return [&engine](std::span<const float> samples, double keepFrom) { return engine.decode(samples, keepFrom); };
        };
        const Decode decodeWhole = decoder(QStringLiteral("whole"), *wholeEngine);
        const Decode decodeOld = decoder(QStringLiteral("0.8.0"), *oldEngine);
        const Decode decodeNow = decoder(QStringLiteral("now"), *nowEngine);
        const double maxPiece = VoiceSegmenter::Options::standard().maxPiece.value_or(20);

        const QList<DictationRecord> chosen = owner.withRecordings(limit);
        out.line(QStringLiteral("%1 recordings; words lost/added are against a decode of the whole recording with no VAD")
                     .arg(chosen.size()));
        out.line(header);
        Counts totals;
        for (const DictationRecord& record : chosen) {
            const std::optional<OwnerData::Recording> recording = owner.recording(record);
            if (!recording)
                continue;
            const std::span<const float> samples(recording->samples);
            const std::vector<float> levels = frameLevels(samples);

            const QStringList typed = words(record.heard.value_or(record.text));
            // Differs from the two ways below in its segmenter options, its engine and its
            // threshold of 0.45 against 0.3, so its columns reflect all of these together.
            const OfflineTranscriber::Result old = OfflineTranscriber::transcribe(
                [&](const VoiceSegmenter::Piece& piece) { return decodeOld(piece.samples, piece.keepFrom).trimmed(); },
                detector(vad, sherpa, 0.45f), samples, true, QString(), VoiceSegmenter::Options::legacy(), false,
                nullptr);
            const QStringList oldWords = words(old.text);
            const Cut now = current(samples, 0.3f, maxPiece, vad, sherpa, decodeNow);
            const QStringList nowWords = words(now.text);
            // Same gain, threshold and engine as `now`, so a difference between their columns
            // points to the piece length.
            const Cut short12 = current(samples, 0.3f, 12, vad, sherpa, decodeNow);
            const QStringList words12 = words(short12.text);
            const QStringList wholeWords = words(whole(samples, decodeWhole));

            // A way's added words are the whole decode's lost ones the other way round.
            const Counts counts{.whole = count(wholeWords.size()),
                                .lostTyped = lost(wholeWords, typed),
                                .lostOld = lost(wholeWords, oldWords),
                                .lostNow = lost(wholeWords, nowWords),
                                .lost12 = lost(wholeWords, words12),
                                .addedOld = lost(oldWords, wholeWords),
                                .addedNow = lost(nowWords, wholeWords),
                                .added12 = lost(words12, wholeWords)};
            totals.add(counts);
            // The 90th percentile of the frame levels stands for speech and the 10th for the
            // floor.
            out.line(Graphemes::prefix(record.id, 8)
                     + QString::asprintf("  %5.1f  %5.0f %5.0f |", recording->seconds(), percentile(levels, 0.9),
                                         percentile(levels, 0.1))
                     + QString::asprintf("  %11d %6d %4d %6d |", count(typed.size()), count(oldWords.size()),
                                         count(nowWords.size()), counts.whole)
                     + QString::asprintf("  %10d %6d %4d %4d |", counts.lostTyped, counts.lostOld, counts.lostNow,
                                         counts.lost12)
                     + QString::asprintf("  %12d %4d %4d |", counts.addedOld, counts.addedNow, counts.added12)
                     + QString::asprintf(" %7.2f s %4.2f s", now.atStop, short12.atStop));
        }
        out.line(totals.total());
        return true;
    } catch (...) {
        out.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo

/*
 * Cuts audio into pieces with a VoiceSegmenter, decodes each piece and gathers the texts, with
 * their times, into one Result. Recordings in memory are cut and decoded on the calling thread,
 * and so are streams with a single engine; with several engines the caller still reads and cuts,
 * and hands the pieces to a DecoderPool. The segmenter is fed whole frames, so chunks of odd
 * length go through Frames first. After the last sample finish() has to run, followed by one more
 * take of pieces, or the end of the speech would be lost. Texts enter the Transcript in the order
 * of the pieces on every path.
 */
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/DecoderPool.h"

#include <QStringList>

#include <algorithm>

namespace pemzo::OfflineTranscriber {

namespace {

constexpr size_t frame = size_t(VoiceSegmenter::block);
constexpr double rate = double(VoiceSegmenter::rate);

// The segments and the rule-built text of one transcription.
class Transcript {
public:
    // `before` is the text already standing ahead of the transcript; the builder gets it so that
    // its rules can take account of what the new text follows.
    Transcript(const QString& before, bool cleanUp)
        : m_builder(before, [](const QString& word) { return WordLists::isLowercase(word); }, true, cleanUp),
          m_cleanUp(cleanUp)
    {
    }

    void add(double start, double end, const QString& text)
    {
        // A piece that gave no text leaves no segment, which keeps the promise that a Segment's
        // text is never empty.
        if (text.isEmpty())
            return;
        m_segments.append(Segment{start, end, text});
        m_builder.add(text);
    }

    Result result(double seconds) const
    {
        QString text;
        // Without clean-up the builder's text is passed over and the segments are joined with
        // single spaces: "one" and "two" give "one two".
        if (m_cleanUp) {
            text = m_builder.text().trimmed();
        } else {
            QStringList texts;
            for (const Segment& segment : m_segments)
                texts.append(segment.text);
            text = texts.join(u' ');
        }
        return Result{text, m_segments, seconds};
    }

private:
    Dictation m_builder;
    const bool m_cleanUp;
    QList<Segment> m_segments;
};

// The last 1 to 511 samples, filled with zeros to a whole frame.
void acceptPadded(VoiceSegmenter& segmenter, std::span<const float> rest)
{
    std::vector<float> padded(rest.begin(), rest.end());
    padded.resize(frame, 0.0f);
    segmenter.accept(padded);
}

// Chunks of any length in, whole frames out to the segmenter.
class Frames {
public:
    explicit Frames(VoiceSegmenter& segmenter) : m_segmenter(segmenter) {}

    void feed(std::span<const float> chunk)
    {
        if (!m_rest.empty()) {
            // Takes only what the kept samples lack of a frame. With 500 kept and a chunk of 100,
            // 12 complete the 512 and 88 go on to the loop below.
            const size_t wanted = std::min(frame - m_rest.size(), chunk.size());
            m_rest.insert(m_rest.end(), chunk.begin(), chunk.begin() + ptrdiff_t(wanted));
            chunk = chunk.subspan(wanted);
            // The chunk was too short to fill the frame and is wholly kept, so there is nothing
            // more to do until the next one.
            if (m_rest.size() < frame)
                return;
            m_segmenter.accept(m_rest);
            m_fed += int64_t(frame);
            m_rest.clear();
        }
        size_t at = 0;
        for (; at + frame <= chunk.size(); at += frame) {
            m_segmenter.accept(chunk.subspan(at, frame));
            m_fed += int64_t(frame);
        }
        // Keeps fewer than `frame` samples, which the next feed() or end() relies on. The chunk is
        // a view of the caller's memory, so they are copied.
        m_rest.assign(chunk.begin() + ptrdiff_t(at), chunk.end());
    }

    // Feeds the rest, zero-filled, counting only its real samples.
    void end()
    {
        if (m_rest.empty())
            return;
        acceptPadded(m_segmenter, m_rest);
        m_fed += int64_t(m_rest.size());
        m_rest.clear();
    }

    double seconds() const { return double(m_fed) / rate; }

private:
    VoiceSegmenter& m_segmenter;
    std::vector<float> m_rest;
    int64_t m_fed = 0;
};

bool isCancelled(const CancelTest& cancelled)
{
    return cancelled && cancelled();
}

void report(const Progress& progress, double seconds)
{
    if (progress)
        progress(seconds);
}

// Decodes what the segmenter has cut, checking the cancel test before each piece.
void decodeCut(const PieceDecoder& decode, VoiceSegmenter& segmenter, Transcript& transcript,
               const CancelTest& cancelled = {})
{
    for (const VoiceSegmenter::Piece& piece : segmenter.take()) {
        if (isCancelled(cancelled))
            throw Cancelled{};
        transcript.add(piece.start, piece.end, decode(piece));
    }
}

PieceDecoder decoderOf(const VoiceEngine& engine)
{
    // The decoder holds the engine by reference, so it must not outlive it.
    return [&engine](const VoiceSegmenter::Piece& piece) { return pieceText(engine, piece); };
}

// Stops the pool on every way out.
struct StopOnExit {
    // A reference, so the shared pointer to the pool has to be declared before this guard.
    DecoderPool& pool;
    ~StopOnExit() { pool.stop(); }
};

} // namespace

QString pieceText(const VoiceEngine& engine, const VoiceSegmenter::Piece& piece)
{
    return engine.decode(piece.samples, piece.keepFrom).trimmed();
}

Result transcribe(const VoiceEngine& engine, std::shared_ptr<VoiceActivityDetector> vad,
                  std::span<const float> samples, bool cleanUp, const QString& before,
                  const VoiceSegmenter::Options& options, bool gain, SpeechDenoiser* cleaner)
{
    return transcribe(decoderOf(engine), std::move(vad), samples, cleanUp, before, options, gain, cleaner);
}

Result transcribe(const PieceDecoder& decode, std::shared_ptr<VoiceActivityDetector> vad,
                  std::span<const float> samples, bool cleanUp, const QString& before,
                  const VoiceSegmenter::Options& options, bool gain, SpeechDenoiser* cleaner)
{
    // Has to live as long as `input`, which may be a view of it.
    std::vector<float> gained;
    if (gain)
        gained = InputGain::run(samples, qsizetype(frame), InputGain::Settings::standard);
    const std::span<const float> input = gain ? std::span<const float>(gained) : samples;

    VoiceSegmenter segmenter(std::move(vad), options);
    Transcript transcript(before, cleanUp);
    // The length in whole frames: 1300 samples give 1024, with 276 left over.
    const size_t whole = input.size() - input.size() % frame;
    if (cleaner && options.cleanBelowGap) {
        // The last partial frame has no full denoised twin, so it is left out.
        const std::vector<float> clean = cleaner->run(input);
        for (size_t at = 0; at < whole; at += frame) {
            // The denoised copy may come out shorter than the input; a frame it doesn't fully
            // cover is given an empty twin.
            const std::span<const float> twin =
                clean.size() >= at + frame ? std::span<const float>(clean).subspan(at, frame) : std::span<const float>();
            segmenter.accept(input.subspan(at, frame), {}, twin);
            decodeCut(decode, segmenter, transcript);
        }
    } else {
        for (size_t at = 0; at < whole; at += frame) {
            segmenter.accept(input.subspan(at, frame));
            decodeCut(decode, segmenter, transcript);
        }
        if (whole < input.size())
            acceptPadded(segmenter, input.subspan(whole));
    }
    segmenter.finish();
    decodeCut(decode, segmenter, transcript);
    // The length counts every input sample, also a tail that was left out, and never the zeros of
    // the padding.
    return transcript.result(double(input.size()) / rate);
}

Result transcribe(const VoiceEngine& engine, std::shared_ptr<VoiceActivityDetector> vad, bool cleanUp,
                  const QString& before, const VoiceSegmenter::Options& options, const Next& next,
                  const Progress& progress, const CancelTest& cancelled)
{
    const PieceDecoder decode = decoderOf(engine);
    VoiceSegmenter segmenter(std::move(vad), options);
    Transcript transcript(before, cleanUp);
    Frames frames(segmenter);
    // An empty chunk is not the end: only an empty optional stops the loop.
    while (const std::optional<std::vector<float>> chunk = next()) {
        if (isCancelled(cancelled))
            throw Cancelled{};
        frames.feed(*chunk);
        decodeCut(decode, segmenter, transcript, cancelled);
        report(progress, frames.seconds());
    }
    frames.end();
    segmenter.finish();
    decodeCut(decode, segmenter, transcript, cancelled);
    report(progress, frames.seconds());
    return transcript.result(frames.seconds());
}

Result transcribe(const QList<EngineFactory>& workers, std::shared_ptr<VoiceActivityDetector> vad, bool cleanUp,
                  const QString& before, const VoiceSegmenter::Options& options, const Next& next,
                  const Progress& progress, const CancelTest& cancelled)
{
    if (workers.size() == 1) {
        // This pointer keeps the engine alive for the whole call, as the decoder made from it
        // holds just a reference.
        const std::shared_ptr<const VoiceEngine> engine = DecoderPool::makeEngine(workers.first());
        return transcribe(*engine, std::move(vad), cleanUp, before, options, next, progress, cancelled);
    }

    const std::shared_ptr<DecoderPool> pool = DecoderPool::start(workers, cancelled);
    const StopOnExit stopping{*pool};
    VoiceSegmenter segmenter(std::move(vad), options);
    Transcript transcript(before, cleanUp);
    Frames frames(segmenter);
    // Every piece handed to the pool, by index; its samples went with it.
    struct Handed {
        double start = 0;
        double end = 0;
    };
    QList<Handed> handed;
    // The first piece whose text hasn't been taken yet; all before it are in the transcript.
    qsizetype nextIndex = 0;

    // Texts are taken in the order of the pieces, whatever order the workers finish in.
    const auto emitTexts = [&](const QList<std::pair<qsizetype, QString>>& texts) {
        for (const auto& [index, text] : texts) {
            nextIndex = index + 1;
            transcript.add(handed[index].start, handed[index].end, text);
        }
    };
    const auto handOver = [&] {
        for (VoiceSegmenter::Piece& piece : segmenter.take()) {
            if (isCancelled(cancelled))
                throw Cancelled{};
            // The times are noted before the piece is moved away, and its place in this list is
            // the index the pool gives back with the text.
            handed.append(Handed{piece.start, piece.end});
            pool->submit(handed.size() - 1, std::move(piece));
        }
        // Passes false, unlike the last loop, since there may be more audio to read and cut
        // meanwhile.
        emitTexts(pool->ready(nextIndex, handed.size(), false));
    };
    const auto reportFrom = [&](double otherwise) {
        // Progress follows the text, not the reading: with 5 pieces handed over and 3 texts taken,
        // it is the start of the fourth piece, however far the audio was read. With no piece
        // outstanding it is the time given.
        report(progress, nextIndex < handed.size() ? handed[nextIndex].start : otherwise);
    };

    while (const std::optional<std::vector<float>> chunk = next()) {
        if (isCancelled(cancelled))
            throw Cancelled{};
        frames.feed(*chunk);
        handOver();
        reportFrom(frames.seconds());
    }
    frames.end();
    segmenter.finish();
    handOver();
    const double total = frames.seconds();
    // The audio is all cut by now, so what remains is to collect the texts still owed, one batch
    // after another.
    while (nextIndex < handed.size()) {
        emitTexts(pool->ready(nextIndex, handed.size(), true));
        reportFrom(total);
    }
    // Ends on the full length even when no piece was cut and the loop above never ran.
    report(progress, total);
    return transcript.result(total);
}

} // namespace pemzo::OfflineTranscriber

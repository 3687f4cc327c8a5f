/*
 * Cuts a running stream of audio into pieces for decoding, at the pauses a voice detector reports
 * and, if a longest piece is set, at quiet points within long speech. accept() feeds the detector,
 * records one loudness level per call, turns finished segments into pieces and trims old audio;
 * take() collects the pieces, and finish() settles what is left. Positions count samples from the
 * start of the stream: m_offset is the first one still held, m_done how far the audio has been
 * dealt with and m_total its end.
 */
#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace pemzo {

namespace {

// A segment that begins more than this after the last cut gets this much
// lead-in, and a missed-speech check over the gap before it.
constexpr int64_t leadIn = VoiceSegmenter::rate;
// Audio kept after a segment's end.
constexpr int64_t afterSegment = 4800;
// Long cuts look for the quietest point in the last 5 s before the limit.
constexpr int64_t cutSearch = 5 * VoiceSegmenter::rate;
// The finishing tail is considered only when more than a quarter second is left.
constexpr int64_t shortestTail = 4000;
// The level rule waits for the first half second.
constexpr int64_t levelRuleFrom = 8000;
constexpr int loudFrames = 8;
constexpr double enoughLoudSeconds = 0.25;
// Memory bounds: trim once more than 60 s are held, keeping from 4 s before
// the later of the last cut and 30 s before the end.
constexpr size_t heldLimit = 60 * VoiceSegmenter::rate;
constexpr int64_t keptBeforeEnd = 30 * VoiceSegmenter::rate;
constexpr int64_t keptBeforeCut = 4 * VoiceSegmenter::rate;

constexpr float silentFloor = -90;
constexpr float lowestFloor = -70;
constexpr float unknownGap = 99;
constexpr qsizetype fewestLevelsForGap = 16;

int64_t roundedDownToBlock(int64_t position)
{
    return position - position % VoiceSegmenter::block;
}

} // namespace

VoiceSegmenter::VoiceSegmenter(std::shared_ptr<VoiceActivityDetector> vad, Options options)
    : m_vad(std::move(vad)), m_options(options)
{
}

// Takes the tenth percentile of the newest levels: with 100 of them, the one at sorted index 10.
// The lower bound of -70 keeps digital silence, which accept() records as -140, from making faint
// noise count as loud.
float VoiceSegmenter::noiseFloor() const
{
    if (m_levels.empty())
        return silentFloor;
    std::array<float, levelWindow> window;
    const size_t count = std::min(m_levels.size(), size_t(levelWindow));
    std::copy(m_levels.end() - ptrdiff_t(count), m_levels.end(), window.begin());
    const auto tenth = window.begin() + ptrdiff_t(count / 10);
    std::nth_element(window.begin(), tenth, window.begin() + ptrdiff_t(count));
    return std::max(*tenth, lowestFloor);
}

// Distance in decibels between the loud and quiet ends of the newest levels: with 20 of them,
// sorted index 18 minus index 2. With fewer than 16 it returns 99, so slice() keeps the original
// audio unless its threshold is higher still.
float VoiceSegmenter::speechGap() const
{
    const size_t count = std::min(m_levels.size(), size_t(levelWindow));
    if (count < size_t(fewestLevelsForGap))
        return unknownGap;
    std::array<float, levelWindow> window;
    std::copy(m_levels.end() - ptrdiff_t(count), m_levels.end(), window.begin());
    const auto end = window.begin() + ptrdiff_t(count);
    const auto ninetieth = window.begin() + ptrdiff_t(count * 9 / 10);
    std::nth_element(window.begin(), ninetieth, end);
    const auto tenth = window.begin() + ptrdiff_t(count / 10);
    std::nth_element(window.begin(), tenth, ninetieth);
    return *ninetieth - *tenth;
}

bool VoiceSegmenter::isSpeech() const
{
    return m_vad->isSpeech() || m_loudRun >= loudFrames;
}

int64_t VoiceSegmenter::maxSamples() const
{
    return int64_t(*m_options.maxPiece * rate);
}

double VoiceSegmenter::loudSeconds(int64_t from, int64_t to) const
{
    const float loud = noiseFloor() + m_options.aboveFloor;
    int64_t count = 0;
    for (int64_t at = roundedDownToBlock(std::max(from, m_offset)); at < to; at += block) {
        const size_t index = size_t((at - m_offset) / block);
        if (index < m_levels.size() && m_levels[index] > loud)
            ++count;
    }
    return double(count * block) / rate;
}

bool VoiceSegmenter::enoughLoud(int64_t from, int64_t to) const
{
    return loudSeconds(from, to) >= enoughLoudSeconds;
}

// Slides a window of three blocks over the range and cuts at the start of the middle one. Levels
// -50, -60, -65, -60, -40 give sums -175, -185 and -165, so the cut falls where the -65 block
// begins. A range with no room for a window returns its end.
int64_t VoiceSegmenter::quietestPoint(int64_t from, int64_t to) const
{
    const int64_t limit = std::min(m_total, to);
    std::optional<int64_t> best;
    float bestScore = std::numeric_limits<float>::infinity();
    for (int64_t start = roundedDownToBlock(std::max(from, m_offset)); start + 3 * block <= limit; start += block) {
        float score = 0;
        const size_t first = size_t((start - m_offset) / block);
        for (size_t index = first; index < first + 3; ++index) {
            if (index < m_levels.size())
                score += m_levels[index];
        }
        // Strictly lower, so the earliest of equal windows wins.
        if (!best || score < bestScore) {
            best = start;
            bestScore = score;
        }
    }
    if (!best)
        return to;
    return std::clamp(*best + block, from, to);
}

std::vector<float> VoiceSegmenter::slice(int64_t from, int64_t to)
{
    from = std::max(from, m_offset);
    to = std::min(to, m_total);
    if (from >= to)
        return {};
    const bool clean = m_options.cleanBelowGap && m_cleanAudio.size() == m_audio.size()
        && *m_options.cleanBelowGap > speechGap();
    const std::vector<float>& source = clean ? m_cleanAudio : m_audio;
    if (clean)
        ++m_cleanedPieces;
    return std::vector<float>(source.begin() + ptrdiff_t(from - m_offset), source.begin() + ptrdiff_t(to - m_offset));
}

void VoiceSegmenter::append(int64_t from, int64_t to)
{
    // Context may reach into audio already cut; keepFrom tells the decoder how much to drop. With
    // from at 10 s and context at 8 s, keepFrom is 2 while start stays 10.
    const int64_t context = std::max({m_offset, from - contextSamples, int64_t(0)});
    Piece piece;
    if (context < to)
        piece.samples = slice(context, to);
    piece.keepFrom = std::max(0.0, double(from - context) / rate);
    piece.start = double(from) / rate;
    piece.end = double(to) / rate;
    m_pending.append(std::move(piece));
    m_done = std::max(m_done, to);
}

void VoiceSegmenter::cutWithLongCuts(int64_t from, int64_t to)
{
    if (m_options.maxPiece) {
        const int64_t most = maxSamples();
        while (to - from > most) {
            const int64_t cut = quietestPoint(from + most - cutSearch, from + most);
            // Only a limit of 5 s or less can fail to move on; the rest stays one piece.
            if (cut <= from)
                break;
            append(from, cut);
            ++m_longCuts;
            from = cut;
        }
    }
    append(from, to);
}

void VoiceSegmenter::cutSegment(int64_t start, int64_t length)
{
    // With the last cut at 2 s and a segment at 10 s, the piece starts at 9 s, or at 2 s if
    // catchMissed finds enough loud sound in the gap. With the last cut at 9.5 s it starts right
    // there, so no stretch lands in two pieces as new audio.
    const bool afterGap = m_done < start - leadIn;
    int64_t from = afterGap ? start - leadIn : m_done;
    if (afterGap && m_options.catchMissed && enoughLoud(m_done, start - leadIn)) {
        ++m_caught;
        from = m_done;
    }
    const int64_t to = std::min(start + length + afterSegment, m_total);
    if (from >= to)
        return;
    cutWithLongCuts(from, to);
}

void VoiceSegmenter::forcedCut()
{
    const double most = *m_options.maxPiece;
    // The 2 s of slack give the detector time to end the segment by itself. With a limit of 20 s
    // this waits for more than 22 s, then searches from 15 to 20 s after the last cut.
    if (m_total - m_done <= int64_t((most + 2) * rate))
        return;
    const int64_t cut = quietestPoint(m_done + int64_t((most - 5) * rate), m_done + maxSamples());
    if (!m_vad->isSpeech() && (!m_options.catchMissed || !enoughLoud(m_done, cut))) {
        // A long stretch without speech is passed over.
        m_done = cut;
        return;
    }
    cutWithLongCuts(m_done, cut);
    ++m_longCuts;
}

void VoiceSegmenter::tail()
{
    const int64_t from = std::max(m_done, m_offset);
    if (from >= m_total)
        return;
    cutWithLongCuts(from, m_total);
}

void VoiceSegmenter::trim()
{
    if (m_audio.size() <= heldLimit)
        return;
    // At 61 s with the last cut at 50 s, audio from about 46 s on is kept, rounded to whole blocks
    // so the levels stay aligned.
    const int64_t keep = std::max(m_done, m_total - keptBeforeEnd);
    const int64_t cut = std::max(keep - keptBeforeCut, int64_t(0));
    const int64_t blocks = (cut - m_offset) / block;
    if (blocks <= 0)
        return;
    const size_t dropped = size_t(blocks * block);
    m_audio.erase(m_audio.begin(), m_audio.begin() + ptrdiff_t(dropped));
    if (!m_cleanAudio.empty())
        m_cleanAudio.erase(m_cleanAudio.begin(), m_cleanAudio.begin() + ptrdiff_t(std::min(dropped, m_cleanAudio.size())));
    m_levels.erase(m_levels.begin(), m_levels.begin() + ptrdiff_t(std::min(size_t(blocks), m_levels.size())));
    m_offset += int64_t(dropped);
}

void VoiceSegmenter::accept(std::span<const float> samples, std::span<const float> heard, std::span<const float> cleaned)
{
    // Must run before m_audio grows, since equal sizes show that both buffers match so far. After
    // one stretch without a matching copy the sizes differ for good and the originals are used.
    if (!cleaned.empty() && cleaned.size() == samples.size() && m_cleanAudio.size() == m_audio.size())
        m_cleanAudio.insert(m_cleanAudio.end(), cleaned.begin(), cleaned.end());

    const std::span<const float> listened = heard.empty() ? samples : heard;
    m_vad->accept(listened);
    m_audio.insert(m_audio.end(), samples.begin(), samples.end());
    m_total += int64_t(samples.size());

    double squares = 0;
    for (const float sample : listened)
        squares += double(sample) * sample;
    // The bound avoids the logarithm of zero and puts silence at -140.
    const double meanSquare = std::max(squares / double(std::max<size_t>(listened.size(), 1)), 1e-14);
    const float level = float(10 * std::log10(meanSquare));
    // Levels are found by position divided by block, so a call has to bring one whole block.
    m_levels.push_back(level);

    if (m_vad->isSpeech()) {
        m_speech = true;
        m_heardSpeech = true;
    }

    if (m_total > levelRuleFrom && level > noiseFloor() + m_options.aboveFloor) {
        ++m_loudRun;
        if (m_loudRun >= loudFrames && !m_heardSpeech) {
            m_heardSpeech = true;
            m_heardByLevel = true;
        }
    } else {
        m_loudRun = 0;
    }

    // Finished segments come before forcedCut, which measures from m_done, and trimming comes
    // last, once the cuts have copied their samples.
    while (std::optional<VoiceActivityDetector::Segment> segment = m_vad->pop()) {
        cutSegment(segment->start, int64_t(segment->samples.size()));
        m_speech = false;
    }
    if (m_options.maxPiece)
        forcedCut();
    trim();
}

QList<VoiceSegmenter::Piece> VoiceSegmenter::take()
{
    return std::exchange(m_pending, {});
}

void VoiceSegmenter::finish()
{
    m_vad->flush();
    bool cut = false;
    while (std::optional<VoiceActivityDetector::Segment> segment = m_vad->pop()) {
        cutSegment(segment->start, int64_t(segment->samples.size()));
        cut = true;
    }
    if (m_total - m_done <= shortestTail)
        return;
    // The detector heard speech but closed no segment on flush, so the remainder is kept whatever
    // its level; otherwise catchMissed decides by loudness.
    if (!cut && m_speech) {
        tail();
        return;
    }
    if (!m_options.catchMissed || m_done >= m_total || !enoughLoud(m_done, m_total))
        return;
    ++m_caught;
    tail();
}

} // namespace pemzo

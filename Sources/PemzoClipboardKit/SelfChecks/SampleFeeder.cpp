/*
 * Cuts recorded samples into pieces and hands them to two callbacks at the pace of live sound. The
 * constructor starts the thread, and play goes on until it reads the caller's flag as false, which
 * is what lets the destructor's join return. Time goes through Pace, so a caller can put in
 * another clock.
 */
#include "PemzoClipboardKit/SelfChecks/SampleFeeder.h"

#include <chrono>
#include <cmath>

namespace pemzo {

SampleFeeder::Pace SampleFeeder::Pace::steady()
{
    using Clock = std::chrono::steady_clock;
    // Both functions count from the steady clock's own epoch, so a moment worked out from now can
    // be handed to sleepUntil.
    const auto seconds = [](Clock::time_point at) {
        return std::chrono::duration<double>(at.time_since_epoch()).count();
    };
    return {[seconds] { return seconds(Clock::now()); },
            [](double until) {
                const auto at = Clock::time_point(
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(until)));
                std::this_thread::sleep_until(at);
            }};
}

QList<std::vector<float>> SampleFeeder::pieces(std::span<const float> samples)
{
    QList<std::vector<float>> out;
    for (size_t start = 0; start < samples.size(); start += size_t(pieceLength)) {
        // The minimum keeps the last piece within the samples: 1,200 give pieces of 512, 512 and
        // 176, and no samples give no pieces.
        const auto piece = samples.subspan(start, std::min(size_t(pieceLength), samples.size() - start));
        out.append(std::vector<float>(piece.begin(), piece.end()));
    }
    return out;
}

float SampleFeeder::level(std::span<const float> piece)
{
    double sum = 0;
    for (const float sample : piece)
        sum += double(sample) * double(sample);
    // Divides by 512 whatever the piece's length, so a short one counts as if padded with silence:
    // 512 samples of 0.5 give 0.5, but 128 of them give 0.25.
    return float(std::sqrt(sum / double(pieceLength)));
}

// The thread is the last member declared and so starts last, when the callbacks, the pace and the
// done flag it uses exist.
SampleFeeder::SampleFeeder(QList<std::vector<float>> pieces, const std::atomic<bool>& talking, Feed feed, Level level,
                           Pace pace)
    : m_talking(talking), m_feed(std::move(feed)), m_level(std::move(level)), m_pace(std::move(pace)),
      m_thread([this, pieces = std::move(pieces)]() mutable { play(std::move(pieces)); })
{
}

SampleFeeder::~SampleFeeder()
{
    m_thread.join();
}

void SampleFeeder::play(QList<std::vector<float>> pieces)
{
    const double start = m_pace.now();
    for (qsizetype i = 0; m_talking.load(); ++i) {
        std::vector<float> piece = i < pieces.size() ? std::move(pieces[i]) : std::vector<float>();
        piece.resize(size_t(pieceLength), 0.0f);
        // Measured first, since the feed takes the samples away with it.
        const float pieceLevel = level(piece);
        m_feed(std::move(piece));
        m_level(pieceLevel);
        const double next = start + double(i + 1) * pieceSeconds;
        if (m_pace.now() < next)
            m_pace.sleepUntil(next);
    }
    m_done.store(true);
}

} // namespace pemzo

#pragma once

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace pemzo {

// Plays recorded samples into a dictation as a microphone would: 512 at a
// time at real-time pace, then silence for as long as the speaker is
// talking. Runs on a thread of its own from construction; the pace is kept
// against the start (start + i × 32 ms), so late wake-ups don't add up.
class SampleFeeder {
    Q_DISABLE_COPY(SampleFeeder)
public:
    static constexpr qsizetype pieceLength = 512;
    static constexpr double pieceSeconds = 0.032;

    // Seconds on a monotonic clock, and a sleep until such a moment (one
    // already past returns at once). Any thread.
    struct Pace {
        std::function<double()> now;
        std::function<void(double until)> sleepUntil;
        static Pace steady();
    };

    using Feed = std::function<void(std::vector<float> piece)>;
    using Level = std::function<void(float level)>;

    // The samples in consecutive pieces of 512; the last may be shorter.
    static QList<std::vector<float>> pieces(std::span<const float> samples);
    // The root mean square over a whole piece of 512.
    static float level(std::span<const float> piece);

    // Feeds each piece, padded with zeros to 512, then 512 zeros a time,
    // and hands on each one's level, until `talking` is found false before
    // a piece. Both callbacks run on the feeder's thread.
    SampleFeeder(QList<std::vector<float>> pieces, const std::atomic<bool>& talking, Feed feed, Level level,
                 Pace pace = Pace::steady());
    // Waits for the thread: clear the flag first.
    ~SampleFeeder();

    bool isDone() const { return m_done.load(); }

private:
    void play(QList<std::vector<float>> pieces);

    const std::atomic<bool>& m_talking;
    Feed m_feed;
    Level m_level;
    Pace m_pace;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace pemzo

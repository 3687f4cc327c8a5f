#pragma once

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QList>
#include <QMutex>

#include <atomic>
#include <memory>

namespace pemzo::test {

// A clock and scheduler that move only when told. advance() runs the work
// that falls due on the way, in time order (ties in scheduling order), each
// with the clock set to its due time, so tests of timeouts, windows and
// backoffs run without sleeping. Work may be scheduled, cancelled and the
// time read from any thread; the work runs on the thread that advances.
//
//     FakeClock clock;
//     auto work = clock.after(6, [&] { fired = true; });
//     clock.advance(5.9); // not yet
//     clock.advance(0.1); // fired
class FakeClock final : public Clock, public Scheduler {
    Q_DISABLE_COPY(FakeClock)
public:
    // Starts at a fixed, realistic wall time.
    explicit FakeClock(qint64 startMillis = 1'750'000'000'000);
    ~FakeClock() override;

    qint64 nowMillis() const override;
    double monotonicSeconds() const override { return m_seconds.load(); }

    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override;
    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override;

    // Moves time forward by the seconds, running what falls due.
    void advance(double seconds);
    // Work still waiting (cancelled and finished work does not count).
    int pendingCount() const;

private:
    struct Entry;
    class Handle;

    std::unique_ptr<ScheduledWork> add(double delay, double interval, std::function<void()> work);

    const qint64 m_startMillis;
    std::atomic<double> m_seconds{0};
    mutable QMutex m_lock; // guards the entries and their times
    quint64 m_nextOrder = 0;
    QList<std::shared_ptr<Entry>> m_entries;
};

} // namespace pemzo::test

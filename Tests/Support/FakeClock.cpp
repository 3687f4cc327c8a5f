/*
 * Keeps time as seconds since the start, with a list of entries shared with the callers' handles.
 * Scheduling adds an entry with an absolute due time; advancing picks the earliest due entry again
 * and again, moves time to it and runs its work outside the lock. Cancelling only sets a flag, and
 * the entry leaves the list at the end of an advance.
 */
#include "Support/FakeClock.h"

#include <cmath>

namespace pemzo::test {

struct FakeClock::Entry {
    double due = 0;
    double interval = 0; // 0 for one-shot work
    quint64 order = 0;
    std::function<void()> work;
    // Atomic, because handles use these flags without the clock's lock.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
};

class FakeClock::Handle final : public ScheduledWork {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    // Dropping the handle cancels the work, so the caller must keep it while the work should still
    // run.
    ~Handle() override { cancel(); }
    void cancel() override { m_entry->cancelled = true; }
    bool isPending() const override { return !m_entry->cancelled && !m_entry->done; }

private:
    std::shared_ptr<Entry> m_entry;
};

FakeClock::FakeClock(qint64 startMillis) : m_startMillis(startMillis) {}

FakeClock::~FakeClock() = default;

qint64 FakeClock::nowMillis() const
{
    return m_startMillis + qint64(std::llround(m_seconds.load() * 1000.0));
}

std::unique_ptr<ScheduledWork> FakeClock::after(double seconds, std::function<void()> work)
{
    return add(std::max(seconds, 0.0), 0, std::move(work));
}

std::unique_ptr<ScheduledWork> FakeClock::every(double interval, double, std::function<void()> work)
{
    // The lower bound keeps a zero interval from being taken for one-shot work.
    return add(interval, std::max(interval, 1e-6), std::move(work));
}

std::unique_ptr<ScheduledWork> FakeClock::add(double delay, double interval, std::function<void()> work)
{
    auto entry = std::make_shared<Entry>();
    const QMutexLocker locker(&m_lock);
    entry->due = m_seconds + delay;
    entry->interval = interval;
    entry->order = m_nextOrder++;
    entry->work = std::move(work);
    m_entries.append(entry);
    return std::make_unique<Handle>(entry);
}

void FakeClock::advance(double seconds)
{
    // A tiny slack, so that 0.4 + 0.4 + ... lands on the work due at 1.2.
    const double target = m_seconds + seconds + 1e-9;
    for (;;) {
        QMutexLocker locker(&m_lock);
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            if (entry->cancelled || entry->done || entry->due > target)
                continue;
            if (!next || entry->due < next->due || (entry->due == next->due && entry->order < next->order))
                next = entry;
        }
        if (!next)
            break;
        m_seconds = std::max(m_seconds.load(), next->due);
        if (next->interval > 0) {
            // Moved on before the work runs; the fresh order puts a repeat behind work already
            // waiting for the same time.
            next->due += next->interval;
            next->order = m_nextOrder++;
        } else {
            next->done = true;
        }
        // The lock is released first because the work may schedule more, which takes the same
        // non-recursive lock.
        const auto work = next->work;
        locker.unlock();
        work();
    }
    const QMutexLocker locker(&m_lock);
    // Takes the slack off again so that it doesn't add up over many advances; the max keeps time
    // from stepping back when the last work fell due within the slack.
    m_seconds = std::max(m_seconds.load(), target - 1e-9);
    m_entries.removeIf([](const std::shared_ptr<Entry>& e) { return e->cancelled || e->done; });
}

int FakeClock::pendingCount() const
{
    const QMutexLocker locker(&m_lock);
    int count = 0;
    for (const auto& entry : m_entries)
        if (!entry->cancelled && !entry->done)
            ++count;
    return count;
}

} // namespace pemzo::test

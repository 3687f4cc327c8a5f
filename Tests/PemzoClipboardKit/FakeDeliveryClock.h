#pragma once

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"

#include <QtGlobal>

#include <coroutine>
#include <functional>
#include <limits>
#include <vector>

namespace pemzo::test {

// Virtual time: sleeps suspend until the test moves the clock past their end,
// and scripted events run at their moments, all in time order.
class FakeDeliveryClock final : public DeliveryClock {
public:
    double now() const override { return m_now; }

    QCoro::Task<> sleep(double seconds) override
    {
        co_await Wait{this, m_now + std::max(seconds, 0.0)};
    }

    // Runs fn when the clock reaches the moment.
    void at(double moment, std::function<void()> fn) { m_events.push_back({moment, m_order++, {}, std::move(fn)}); }

    // Moves the clock to the moment, waking sleepers and running events on the way.
    void advanceTo(double moment)
    {
        while (true) {
            const auto next = nextIndex();
            if (next < 0 || m_events[size_t(next)].at > moment)
                break;
            Entry entry = std::move(m_events[size_t(next)]);
            m_events.erase(m_events.begin() + next);
            m_now = std::max(m_now, entry.at);
            if (entry.handle)
                entry.handle.resume();
            else
                entry.fn();
        }
        m_now = std::max(m_now, moment);
    }
    void advance(double seconds) { advanceTo(m_now + seconds); }

    // Jumps from one pending moment to the next until nothing waits or the limit is reached.
    void runUntilIdle(double limit = 60)
    {
        while (true) {
            const auto next = nextIndex();
            if (next < 0 || m_events[size_t(next)].at > limit)
                break;
            advanceTo(m_events[size_t(next)].at);
        }
    }
    bool hasPending() const { return !m_events.empty(); }
    double nextMoment() const { return m_events.empty() ? m_now : m_events[size_t(nextIndex())].at; }

private:
    struct Entry {
        double at;
        quint64 order;
        std::coroutine_handle<> handle;
        std::function<void()> fn;
    };
    struct Wait {
        FakeDeliveryClock* clock;
        double until;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            clock->m_events.push_back({until, clock->m_order++, handle, {}});
        }
        void await_resume() const noexcept {}
    };

    qsizetype nextIndex() const
    {
        qsizetype best = -1;
        for (size_t i = 0; i < m_events.size(); ++i)
            if (best < 0 || m_events[i].at < m_events[size_t(best)].at
                || (m_events[i].at == m_events[size_t(best)].at && m_events[i].order < m_events[size_t(best)].order))
                best = qsizetype(i);
        return best;
    }

    double m_now = 0;
    quint64 m_order = 0;
    std::vector<Entry> m_events;
};

} // namespace pemzo::test

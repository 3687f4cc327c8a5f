#include "PemzoPlatform/Time/Scheduler.h"

#include <QTimer>

#include <cmath>

namespace pemzo {

namespace {

class TimerWork final : public ScheduledWork {
public:
    TimerWork(double seconds, bool repeating, Qt::TimerType type, std::function<void()> work)
        : m_timer(new QTimer), m_repeating(repeating)
    {
        m_timer->setSingleShot(!repeating);
        m_timer->setTimerType(type);
        m_timer->setInterval(std::chrono::milliseconds(qint64(std::llround(std::max(seconds, 0.0) * 1000))));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, work = std::move(work)] {
            if (!m_repeating)
                m_fired = true;
            // Copied: the work may destroy this handle.
            const auto run = work;
            run();
        });
        m_timer->start();
    }

    ~TimerWork() override
    {
        m_timer->stop();
        m_timer->disconnect();
        // The handle may be dropped from inside the timer's own callback.
        m_timer->deleteLater();
    }

    void cancel() override { m_timer->stop(); }
    bool isPending() const override { return m_timer->isActive() && !m_fired; }

private:
    QTimer* m_timer;
    bool m_repeating;
    bool m_fired = false;
};

class MainScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override
    {
        return std::make_unique<TimerWork>(seconds, false, Qt::PreciseTimer, std::move(work));
    }

    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override
    {
        // Qt's coarse timers allow 5 % of the interval, which stays within any
        // tolerance of at least that much.
        const Qt::TimerType type = tolerance >= interval * 0.05 ? Qt::CoarseTimer : Qt::PreciseTimer;
        return std::make_unique<TimerWork>(interval, true, type, std::move(work));
    }
};

} // namespace

Scheduler& Scheduler::main()
{
    static MainScheduler scheduler;
    return scheduler;
}

} // namespace pemzo

/*
 * Runs work and timers on one owned thread by queuing calls to a context object that lives there.
 * start() posts the creation of each timer to that thread and at once returns a handle, which
 * shares two atomic flags with the timer. Timers are children of the context, so deleting it in
 * the destructor ends them. sync() builds on post() through runAndWait().
 */
#include "PemzoPlatform/Time/ThreadScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <exception>

namespace pemzo {

namespace {

struct TimerState {
    std::atomic<bool> cancelled = false;
    std::atomic<bool> fired = false;
};

// The timer itself belongs to the thread; the handle only raises a flag, which
// the timer reads before it runs the work and acts on at its next firing.
class ThreadWork final : public ScheduledWork {
public:
    explicit ThreadWork(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}
    ~ThreadWork() override { cancel(); }
    void cancel() override { m_state->cancelled = true; }
    bool isPending() const override { return !m_state->cancelled && !m_state->fired; }

private:
    std::shared_ptr<TimerState> m_state;
};

} // namespace

void runAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& work)
{
    QSemaphore done;
    std::exception_ptr failure;
    // Capturing locals by reference holds because this call doesn't return before done is
    // released; a post that drops the work would leave it waiting for good.
    post([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    if (failure)
        std::rethrow_exception(failure);
}

ThreadScheduler::ThreadScheduler(const QString& name) : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(name);
    m_context = new QObject;
    // Works as the object has no parent and is moved by the thread it lives on.
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

ThreadScheduler::~ThreadScheduler()
{
    // The thread would wait for its own end.
    Q_ASSERT(!isCurrent());
    QObject* context = m_context;
    // Deleted on its own thread, so its timers stop there; work queued behind
    // it is dropped with it.
    QMetaObject::invokeMethod(context, [context] {
        delete context;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    m_thread->wait();
}

std::unique_ptr<ScheduledWork> ThreadScheduler::after(double seconds, std::function<void()> work)
{
    return start(seconds, false, 0, std::move(work));
}

std::unique_ptr<ScheduledWork> ThreadScheduler::every(double interval, double tolerance, std::function<void()> work)
{
    return start(interval, true, tolerance, std::move(work));
}

std::unique_ptr<ScheduledWork> ThreadScheduler::start(double seconds, bool repeating, double tolerance,
                                                      std::function<void()> work)
{
    auto state = std::make_shared<TimerState>();
    const auto interval = std::chrono::milliseconds(qint64(std::llround(std::max(seconds, 0.0) * 1000)));
    QObject* context = m_context;
    post([state, interval, repeating, tolerance, context, work = std::move(work)]() mutable {
        // Cancelled before the thread got to it, so no timer is made.
        if (state->cancelled)
            return;
        auto* timer = new QTimer(context);
        timer->setSingleShot(!repeating);
        timer->setInterval(interval);
        // Qt's coarse timers allow 5 % of the interval.
        const bool coarse = repeating && tolerance >= std::chrono::duration<double>(interval).count() * 0.05;
        // A 60 s repeat goes coarse from a tolerance of 3 s; a one-shot stays precise.
        timer->setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [state, timer, repeating, work = std::move(work)] {
            // A cancelled timer lingers until it next fires: an hourly one may keep its captures
            // for up to an hour.
            if (state->cancelled) {
                timer->deleteLater();
                return;
            }
            if (!repeating) {
                // Set before the work runs, so isPending() is already false inside it.
                state->fired = true;
                timer->deleteLater();
            }
            work();
        });
        timer->start();
    });
    return std::make_unique<ThreadWork>(state);
}

void ThreadScheduler::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void ThreadScheduler::sync(const std::function<void()>& work)
{
    // Waiting here for work queued on this same thread would never end.
    if (isCurrent()) {
        work();
        return;
    }
    runAndWait([this](std::function<void()> task) { post(std::move(task)); }, work);
}

bool ThreadScheduler::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

} // namespace pemzo

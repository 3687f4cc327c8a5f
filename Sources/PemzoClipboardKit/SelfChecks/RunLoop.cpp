/*
 * Waits by running nested event loops in short timed slices. runFor is the slice that spin and
 * waitUntil repeat against a deadline, and finish puts a task's end or its exception into a shared
 * Ending and waits for that. The calls block their caller while timers and queued events of the
 * thread go on.
 */
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// Zero, negative, infinite and NaN seconds become 0. The cap of 1e9 s gives 1e18 ns, which fits a
// qint64; a much larger value would overflow in the cast.
qint64 nanoseconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e9) * 1e9) : 0;
}

void runFor(qint64 nanos)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Rounds up, so 1,500,000 ns becomes 2 ms. Rounding down would turn a rest below 1 ms into a
    // string of zero-length timers.
    timer.start(std::chrono::milliseconds((nanos + 999'999) / 1'000'000));
    loop.exec();
}

} // namespace

void RunLoop::spin(double seconds)
{
    const QDeadlineTimer deadline(std::chrono::nanoseconds(nanoseconds(seconds)), Qt::PreciseTimer);
    // An exit of every loop (QCoreApplication::exit) doesn't cut the wait short.
    while (!deadline.hasExpired())
        runFor(deadline.remainingTimeNSecs());
}

bool RunLoop::waitUntil(double limit, const std::function<bool()>& condition, double step)
{
    const QDeadlineTimer deadline(std::chrono::nanoseconds(nanoseconds(limit)), Qt::PreciseTimer);
    const qint64 stepNanos = std::max<qint64>(nanoseconds(step), 1'000'000);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        runFor(std::min(stepNanos, deadline.remainingTimeNSecs()));
    }
    return condition();
}

void RunLoop::finish(QCoro::Task<> task, double step)
{
    struct Ending {
        bool done = false;
        std::exception_ptr error;
    };
    auto ending = std::make_shared<Ending>();
    // The lambda captures nothing, because it is gone after this statement while the coroutine may
    // still be suspended. Its parameters live on in the coroutine's own frame.
    QCoro::Task<> watched = [](QCoro::Task<> running, std::shared_ptr<Ending> into) -> QCoro::Task<> {
        try {
            co_await running;
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    }(std::move(task), ending);
    while (!ending->done)
        waitUntil(3600, [&ending] { return ending->done; }, step);
    if (ending->error)
        std::rethrow_exception(ending->error);
}

} // namespace pemzo

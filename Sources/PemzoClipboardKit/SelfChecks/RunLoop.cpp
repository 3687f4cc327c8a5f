#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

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

} // namespace pemzo

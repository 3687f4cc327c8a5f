/*
 * Reads wall time from Qt and elapsed time from the steady clock.
 */
#include "PemzoPlatform/Time/Clock.h"

#include <QDateTime>

#include <chrono>

namespace pemzo {

namespace {

class SystemClock final : public Clock {
public:
    qint64 nowMillis() const override { return QDateTime::currentMSecsSinceEpoch(); }

    double monotonicSeconds() const override
    {
        using namespace std::chrono;
        // The starting point is arbitrary, so only differences between readings mean anything.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace pemzo

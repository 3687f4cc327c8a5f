#include "PemzoClipboardKit/Delivery/DeliveryClock.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>

namespace pemzo {

namespace {

class SystemDeliveryClock final : public DeliveryClock {
public:
    SystemDeliveryClock() { m_started.start(); }
    double now() const override { return double(m_started.nsecsElapsed()) / 1e9; }
    QCoro::Task<> sleep(double seconds) override
    {
        const auto ms = std::chrono::milliseconds(qint64(std::ceil(std::max(seconds, 0.0) * 1000)));
        co_await QCoro::sleepFor(ms);
    }

private:
    QElapsedTimer m_started;
};

} // namespace

DeliveryClock& DeliveryClock::system()
{
    static SystemDeliveryClock clock;
    return clock;
}

} // namespace pemzo

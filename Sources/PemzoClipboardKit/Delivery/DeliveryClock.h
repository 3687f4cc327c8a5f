#pragma once

#include <QCoroTask>

namespace pemzo {

// Time for the delivery code: a monotonic clock in seconds and sleeps that
// keep the main thread's event loop running. Tests swap in a virtual clock.
class DeliveryClock {
public:
    virtual ~DeliveryClock() = default;

    [[nodiscard]] virtual double now() const = 0;
    // Resumes on the main thread after the time has passed.
    virtual QCoro::Task<> sleep(double seconds) = 0;

    // Steady time and event-loop timers.
    static DeliveryClock& system();
};

} // namespace pemzo

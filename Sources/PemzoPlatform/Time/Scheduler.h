#pragma once

#include <functional>
#include <memory>

namespace pemzo {

// A piece of work waiting in a scheduler. Destroying the handle cancels it,
// so an owner that keeps its handles never receives work after it is gone.
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    virtual void cancel() = 0;
    // Still due to run (a repeating work stays pending until cancelled).
    [[nodiscard]] virtual bool isPending() const = 0;
};

// Runs work later on the thread that owns the scheduler (the main thread for
// main()). Delays are seconds.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs the work once, after the delay.
    [[nodiscard]] virtual std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) = 0;
    // Runs the work every interval until cancelled; the tolerance lets the
    // system batch wake-ups.
    [[nodiscard]] virtual std::unique_ptr<ScheduledWork> every(double interval, double tolerance,
                                                               std::function<void()> work) = 0;

    // Timers of the main thread's event loop.
    static Scheduler& main();
};

} // namespace pemzo

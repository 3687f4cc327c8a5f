#pragma once

#include <QtGlobal>

namespace pemzo {

// Where time-driven code reads the time, so tests can move it by hand.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00 UTC, the unit of record times.
    [[nodiscard]] virtual qint64 nowMillis() const = 0;
    // Seconds on a clock that never jumps; for debounces and deadlines.
    [[nodiscard]] virtual double monotonicSeconds() const = 0;

    // The system's clocks.
    static Clock& system();
};

} // namespace pemzo

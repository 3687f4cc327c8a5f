#pragma once

#include <functional>
#include <memory>

namespace pemzo {

// The desktop session's power, screen, session and network events. Handlers
// run on the main thread; a handler left empty is not called.
class SystemEvents {
public:
    struct Handlers {
        std::function<void()> systemWillSleep;
        std::function<void()> systemWoke;
        std::function<void()> screensWoke;
        std::function<void()> screensSlept;
        std::function<void()> sessionResigned;
        std::function<void()> sessionActivated;
        // The session's lock screen came up or went away.
        std::function<void()> screenLocked;
        std::function<void()> screenUnlocked;
        // Whether some network path is usable.
        std::function<void(bool available)> networkChanged;
    };

    // Events flow while the observation lives; destroying it removes every watch.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~SystemEvents() = default;

    [[nodiscard]] virtual std::unique_ptr<Observation> observe(Handlers handlers) = 0;
};

} // namespace pemzo

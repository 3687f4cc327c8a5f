#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>

namespace pemzo {

// Every key going down or up on the user's keyboard, seen without taking it
// from the application in front (listen-only). The handler runs on the
// source's own thread, one event at a time, in order; it must not block.
class KeyEventSource {
    Q_DISABLE_COPY(KeyEventSource)
public:
    struct Event {
        Event(bool down = false, quint16 keyCode = 0, bool isRepeat = false, double time = 0)
            : down(down), keyCode(keyCode), isRepeat(isRepeat), time(time)
        {
        }

        bool down = false;
        quint16 keyCode = 0; // Mac virtual key code
        bool isRepeat = false;
        double time = 0; // seconds, monotonic
        // Not a key: the keys down now are keysDown, and any other key the
        // handler believes held went up unseen (after a grab or a focus change).
        bool resync = false;
        QList<quint16> keysDown;
    };
    using Handler = std::function<void(const Event&)>;

    KeyEventSource() = default;
    virtual ~KeyEventSource() = default;

    // Starts delivering to the handler; false when the source cannot run (no
    // display, no input extension). Returns within about 2 seconds.
    [[nodiscard]] virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    // False once stopped, or when the source died (the display went away).
    virtual bool isRunning() const = 0;
};

} // namespace pemzo

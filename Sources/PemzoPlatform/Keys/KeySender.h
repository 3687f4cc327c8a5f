#pragma once

#include <QtGlobal>

namespace pemzo {

// Posts synthetic key strokes to the window that has the keyboard.
class KeySender {
    Q_DISABLE_COPY(KeySender)
public:
    KeySender() = default;
    virtual ~KeySender() = default;

    // Whether strokes can be posted at all.
    virtual bool isAvailable() = 0;
    // Presses and releases the key (a Mac virtual key code) with the modifiers asked for.
    virtual bool press(quint16 macKeyCode, bool control, bool shift) = 0;
    // With Control, and Shift when asked.
    bool pressWithControl(quint16 macKeyCode, bool shift) { return press(macKeyCode, true, shift); }
};

} // namespace pemzo

#pragma once

#include <QtGlobal>

namespace pemzo {

// One keyboard event as the key matcher sees it, in Mac terms: a virtual key
// code and a modifier flag word with kind and device bits.
struct RawKeyboardEvent {
    enum class Kind : quint8 { keyDown, keyUp, flagsChanged };

    Kind kind = Kind::keyDown;
    quint16 keyCode = 0;
    quint64 flags = 0;
    bool isRepeat = false;
    double time = 0; // seconds

    friend bool operator==(const RawKeyboardEvent&, const RawKeyboardEvent&) = default;
};

} // namespace pemzo

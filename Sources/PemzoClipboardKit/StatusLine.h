#pragma once

#include <QString>

namespace pemzo {

// The one-line sync status and the tone the views colour it by. Two lines with
// the same text but different tones differ: the colour must follow.
struct StatusLine {
    enum class Tone { good, busy, bad, idle };

    QString text;
    Tone tone = Tone::idle;

    bool operator==(const StatusLine& other) const = default;
};

} // namespace pemzo

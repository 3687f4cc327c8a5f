#pragma once

#include <QHashFunctions>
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

inline size_t qHash(StatusLine::Tone tone, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(tone), seed);
}

} // namespace pemzo

#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pemzo {

// What the recognizer made of one piece of audio: its text, and its tokens
// with their start times in seconds from the piece's first sample.
struct Recognition {
    QString text;
    QStringList tokens;
    std::vector<float> timestamps;

    bool operator==(const Recognition& other) const = default;
};

} // namespace pemzo

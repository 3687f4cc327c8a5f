#pragma once

#include <QList>

namespace pemzo {

// A microphone test's level meter, in decibels. Fields only for now: the
// capture side fills it while a test runs.
struct InputLevels {
    float level = 0;
    float floor = 0;
    float peak = 0;
    int clipped = 0;
    int windows = 0;
    QList<float> history;

    bool operator==(const InputLevels& other) const = default;
};

} // namespace pemzo

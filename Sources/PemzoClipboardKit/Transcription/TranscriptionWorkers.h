#pragma once

#include "PemzoPlatform/Power/MachineFacts.h"

namespace pemzo {

class UserDefaults;

// How many decoders a file transcription may run at once.
struct TranscriptionWorkers {
    // An integer; above 0 it wins over the machine's state.
    static inline const QString settingKey = QStringLiteral("transcribe.workers");
    static constexpr int most = 8;

    // At least 1: the setting (at most `most`), else one decoder per two
    // performance cores as far as power, heat and memory allow.
    static int current(const UserDefaults& defaults, const MachineFacts& machine = MachineFacts::system());

    // This computer's facts.
    static bool onBattery();
    static int performanceCores();
};

} // namespace pemzo

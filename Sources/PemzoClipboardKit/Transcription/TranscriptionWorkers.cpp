/*
 * Picks how many decoders may work on one file. A positive setting wins, up to a cap; otherwise
 * heat, power and memory cut down a count based on the performance cores. That automatic count
 * never drops below 1.
 */
#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

#include <algorithm>

namespace pemzo {

namespace {

constexpr qint64 gibibyte = qint64(1) << 30;
// Memory for each decoder.
constexpr qint64 perDecoder = 8 * gibibyte;
// Memory for a second decoder on battery.
constexpr qint64 twoOnBattery = 16 * gibibyte;

} // namespace

int TranscriptionWorkers::current(const UserDefaults& defaults, const MachineFacts& machine)
{
    const qint64 setting = defaults.integer(settingKey);
    if (setting > 0)
        return int(std::min<qint64>(setting, most));

    const MachineFacts::Thermal thermal = machine.thermalState();
    if (machine.lowPowerMode() || thermal == MachineFacts::Thermal::serious
        || thermal == MachineFacts::Thermal::critical)
        return 1;

    const qint64 memory = machine.physicalMemory();
    // With 12 performance cores and 32 GiB this starts at 6, and memory lowers it to 4, or battery
    // to 2. A fair thermal state then takes one more off, giving 3 or 1.
    int count = std::max(1, machine.performanceCores() / 2);
    if (memory < perDecoder)
        count = 1;
    else if (machine.onBattery() && count > 1)
        count = memory >= twoOnBattery ? 2 : 1;
    else
        count = int(std::min<qint64>(count, memory / perDecoder));
    if (thermal == MachineFacts::Thermal::fair)
        count = std::max(1, count - 1);
    return count;
}

bool TranscriptionWorkers::onBattery()
{
    return MachineFacts::system().onBattery();
}

int TranscriptionWorkers::performanceCores()
{
    return MachineFacts::system().performanceCores();
}

} // namespace pemzo

#pragma once

#include <QString>

namespace pemzo {

// Where the computer draws its power from.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    // Only a battery supplies the computer now; false when nothing tells.
    virtual bool onBattery() const = 0;

    // The process-wide source of this computer.
    static const PowerSource& system();
};

// The kernel's power supplies: on battery when a system battery is present
// and no mains or USB supply is online. Batteries of devices (a wireless
// mouse, a headset) don't count.
class SysfsPowerSource final : public PowerSource {
public:
    explicit SysfsPowerSource(QString folder = QStringLiteral("/sys/class/power_supply"));

    bool onBattery() const override;

private:
    QString m_folder;
};

// Says what it is told.
class MemoryPowerSource final : public PowerSource {
public:
    bool onBattery() const override { return battery; }

    bool battery = false;
};

} // namespace pemzo

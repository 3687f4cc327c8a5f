#pragma once

#include "PemzoPlatform/Power/PowerSource.h"

#include <QDBusConnection>
#include <QString>
#include <QtGlobal>

namespace pemzo {

// What heavy work on this computer may take: its power, heat, cores and
// memory, read anew on every call.
class MachineFacts {
public:
    enum class Thermal { nominal, fair, serious, critical };

    virtual ~MachineFacts() = default;
    virtual bool onBattery() const = 0;
    // The user asked the computer to save power.
    virtual bool lowPowerMode() const = 0;
    virtual Thermal thermalState() const = 0;
    // The cores meant for speed; every core on a CPU of one kind.
    virtual int performanceCores() const = 0;
    // Bytes of memory installed.
    virtual qint64 physicalMemory() const = 0;

    // This computer's facts, over the system's power source.
    static const MachineFacts& system();
};

// From the kernel's files under a root ("/sys" on a running system) and
// power-profiles-daemon on the system bus. The heat is never reported, so
// it reads nominal.
class LinuxMachineFacts final : public MachineFacts {
public:
    // A power profile asked for longer than this counts as not set.
    static constexpr int timeoutMillis = 500;
    static inline const QString savingProfile = QStringLiteral("power-saver");

    LinuxMachineFacts(const PowerSource& power, QString sysRoot = QStringLiteral("/sys"),
                      QDBusConnection bus = QDBusConnection::systemBus());

    bool onBattery() const override { return m_power.onBattery(); }
    bool lowPowerMode() const override;
    Thermal thermalState() const override { return Thermal::nominal; }
    int performanceCores() const override;
    qint64 physicalMemory() const override;

private:
    const PowerSource& m_power;
    QString m_sysRoot;
    QDBusConnection m_bus;
};

// Says what it is told.
class MemoryMachineFacts final : public MachineFacts {
public:
    bool onBattery() const override { return power.onBattery(); }
    bool lowPowerMode() const override { return lowPower; }
    Thermal thermalState() const override { return thermal; }
    int performanceCores() const override { return cores; }
    qint64 physicalMemory() const override { return memory; }

    MemoryPowerSource power;
    bool lowPower = false;
    Thermal thermal = Thermal::nominal;
    int cores = 8;
    qint64 memory = qint64(16) << 30;
};

} // namespace pemzo

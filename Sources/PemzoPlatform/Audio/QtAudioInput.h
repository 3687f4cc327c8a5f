#pragma once

#include "PemzoPlatform/Audio/AudioInput.h"
#include "PemzoPlatform/Time/Clock.h"

#include <QMutex>

#include <memory>

namespace pemzo {

class ScheduledWork;
class ThreadScheduler;

// The microphone through Qt Multimedia's audio source, which speaks to
// PulseAudio, or to PipeWire through pipewire-pulse. The source lives on a
// control thread of its own, and buffers, in 32-bit float at the source's own
// rate and channel count, reach the handler on the tap thread; so a handler
// that waits for a lock held by a caller of start() or stop() never blocks
// them. The sound server's default source and its device changes are
// followed through libpulse.
class QtAudioInput final : public AudioInput {
    Q_DISABLE_COPY(QtAudioInput)
public:
    explicit QtAudioInput(Clock& clock = Clock::system());
    ~QtAudioInput() override;

    void prepare() override;
    AudioFormat format(const QString& source) override;
    std::optional<QString> description(const QString& source) override;
    void start(const QString& source, BufferHandler handler) override;
    void stop() override;
    void release() override;
    void setOnDeviceChange(std::function<void()> handler) override;
    void simulateDeviceChange() override;

private:
    class DeviceWatch;
    class Tap;
    struct Open;

    void closeOnControl();
    void devicesChanged();
    void postDeviceChange();

    Clock& m_clock;
    std::unique_ptr<ThreadScheduler> m_tapThread;
    std::unique_ptr<ThreadScheduler> m_control;
    std::unique_ptr<DeviceWatch> m_watch;
    // Touched only on the control thread.
    std::unique_ptr<Open> m_open;
    std::unique_ptr<ScheduledWork> m_settle;

    QMutex m_lock;
    std::function<void()> m_onDeviceChange;
};

} // namespace pemzo

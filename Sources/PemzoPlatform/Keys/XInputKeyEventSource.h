#pragma once

#include "PemzoPlatform/Keys/KeyEventSource.h"

#include <QMutex>

#include <atomic>
#include <memory>

class QThread;

namespace pemzo {

// Raw key events of XInput 2.2 on the root window of a connection of its own,
// read on a thread named "app.pemzo.mac.keytap". Raw events reach every
// client that asks and cannot be withheld from others, so the source only
// ever listens. A grab starting or ending, or a new active window, sends a
// resync with the keys down then.
class XInputKeyEventSource final : public KeyEventSource {
public:
    XInputKeyEventSource();
    ~XInputKeyEventSource() override;

    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_running.load(); }

private:
    void run(Handler handler, std::shared_ptr<struct StartSignal> started);

    QMutex m_lock; // start and stop
    std::unique_ptr<QThread> m_thread;
    int m_wake = -1; // eventfd that ends the thread's wait
    std::atomic<bool> m_running{false};
};

} // namespace pemzo

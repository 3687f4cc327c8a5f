#pragma once

#include <QtGlobal>

#include <functional>

namespace pemzo {

// One program started by ChildProcesses::launch. Its end is noticed through
// the event loop of the thread that launched it.
class ChildProcess {
    Q_DISABLE_COPY(ChildProcess)
public:
    ChildProcess() = default;
    // Leaves the child running; a child that ends later is still reaped.
    virtual ~ChildProcess() = default;

    virtual qint32 pid() const = 0;
    // Started and not yet ended.
    virtual bool isRunning() const = 0;
    // Sends SIGTERM while it runs.
    virtual void terminate() = 0;

    // Called once on the launching thread after the child ended, with its
    // exit status, or 128 + the signal that ended it. It may drop the last
    // reference to this object.
    std::function<void(int status)> onExit;
};

} // namespace pemzo

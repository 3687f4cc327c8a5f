#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

class QThread;

namespace pemzo {

// A private serial queue: one worker thread running tasks one at a time, in
// the order they were scheduled.
class SerialQueue {
    Q_DISABLE_COPY(SerialQueue)
public:
    explicit SerialQueue(const QString& label);
    // Runs every task already scheduled, then stops the worker.
    ~SerialQueue();

    void async(std::function<void()> task);
    // Runs the task on the queue and waits for it; what it throws is thrown
    // here. Must not be called from a task running on this queue. A task
    // given to async() that throws is logged and the queue goes on.
    void sync(const std::function<void()>& task);
    bool isCurrent() const;

private:
    void run();

    QMutex m_lock;
    QWaitCondition m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

} // namespace pemzo

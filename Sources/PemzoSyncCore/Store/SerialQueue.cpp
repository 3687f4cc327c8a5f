/*
 * Callers append closures to a deque under m_lock, and one low-priority worker thread takes them
 * from the front and runs each with the lock released. sync() goes through async(), so it waits
 * its turn behind what is already scheduled.
 */
#include "PemzoSyncCore/Store/SerialQueue.h"

#include "PemzoPlatform/Time/ThreadScheduler.h"

#include <QLoggingCategory>
#include <QThread>

#include <exception>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcQueue, "app.pemzo.mac.queue")

} // namespace

SerialQueue::SerialQueue(const QString& label)
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(label);
    m_thread->start(QThread::LowPriority);
}

SerialQueue::~SerialQueue()
{
    {
        QMutexLocker locker(&m_lock);
        m_stopping = true;
        m_wake.wakeOne();
    }
    m_thread->wait();
}

void SerialQueue::async(std::function<void()> task)
{
    QMutexLocker locker(&m_lock);
    m_tasks.push_back(std::move(task));
    m_wake.wakeOne();
}

void SerialQueue::sync(const std::function<void()>& task)
{
    // The worker would be waiting for a task that it alone can run, so a call from the queue
    // itself would hang.
    Q_ASSERT(!isCurrent());
    runAndWait([this](std::function<void()> work) { async(std::move(work)); }, task);
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            QMutexLocker locker(&m_lock);
            while (m_tasks.empty() && !m_stopping)
                m_wake.wait(&m_lock);
            // Stopping takes effect once the deque is empty: with two tasks left when m_stopping
            // is set, both run before this return.
            if (m_tasks.empty())
                return;
            // Moved out under the lock but run after it is released, so a task may call async()
            // itself.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // A throw must not end the worker: the tasks behind it would never run
        // and a waiting sync() would wait for ever.
        try {
            task();
        } catch (const std::exception& error) {
            qCWarning(lcQueue) << "a queued task failed:" << error.what();
        } catch (...) {
            qCWarning(lcQueue) << "a queued task failed";
        }
    }
}

} // namespace pemzo

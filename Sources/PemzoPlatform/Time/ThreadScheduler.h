#pragma once

#include "PemzoPlatform/Time/Scheduler.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace pemzo {

// Hands the work to `post`, which runs it on another thread, and waits for
// it; what it throws is thrown here.
void runAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& work);

// A thread of its own with an event loop: work posted to it runs there in
// order, and its timers fire there. Handles may be cancelled from any thread;
// a cancelled work never starts afterwards.
class ThreadScheduler final : public Scheduler {
    Q_DISABLE_COPY(ThreadScheduler)
public:
    explicit ThreadScheduler(const QString& name);
    // Ends the thread; work still waiting never runs. Not from the thread itself.
    ~ThreadScheduler() override;

    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override;
    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override;

    // Runs the work on the thread soon.
    void post(std::function<void()> work);
    // Runs the work on the thread and waits for it (at once when called from
    // the thread); what it throws is thrown here.
    void sync(const std::function<void()>& work);
    [[nodiscard]] bool isCurrent() const;
    // The object that lives on the thread, for queued connections.
    [[nodiscard]] QObject* context() const { return m_context; }

private:
    std::unique_ptr<ScheduledWork> start(double seconds, bool repeating, double tolerance,
                                         std::function<void()> work);

    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;
};

} // namespace pemzo

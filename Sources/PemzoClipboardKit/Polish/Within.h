#pragma once

#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Cancelled.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace pemzo {

// The time limit passed before the operation finished.
struct TookTooLong : std::exception {
    const char* what() const noexcept override { return "took too long"; }
};

namespace WithinDetail {

template<typename T>
struct Race {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::unique_ptr<ScheduledWork> timer;

    void deliver(std::optional<T> result, std::exception_ptr failure)
    {
        if (finished)
            return;
        finished = true;
        value = std::move(result);
        error = failure;
        if (timer)
            timer->cancel();
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }
};

template<typename T>
struct Awaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

template<typename T>
QCoro::Task<> runOperation(std::shared_ptr<Race<T>> race, QCoro::Task<T> operation)
{
    try {
        T result = co_await operation;
        race->deliver(std::move(result), nullptr);
    } catch (...) {
        race->deliver(std::nullopt, std::current_exception());
    }
}

} // namespace WithinDetail

// The operation's result, or TookTooLong once the seconds on the scheduler
// pass first, or Cancelled once the token asks. The first delivery wins; the
// operation runs on after a time-out. Main thread only.
template<typename T>
QCoro::Task<T> within(Scheduler& scheduler, double seconds, QCoro::Task<T> operation, std::stop_token cancel = {})
{
    using namespace WithinDetail;
    auto race = std::make_shared<Race<T>>();
    if (cancel.stop_requested())
        throw Cancelled();
    std::weak_ptr<Race<T>> weak = race;
    // A stop may be asked from any thread; the answer is delivered on the main one.
    std::stop_callback onStop(cancel, [weak] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
            if (const auto held = weak.lock())
                held->deliver(std::nullopt, std::make_exception_ptr(Cancelled()));
        }, Qt::QueuedConnection);
    });
    race->timer = scheduler.after(seconds, [weak] {
        if (const auto held = weak.lock())
            held->deliver(std::nullopt, std::make_exception_ptr(TookTooLong()));
    });
    [[maybe_unused]] auto running = runOperation<T>(race, std::move(operation));
    // Named: GCC 12 can destroy a temporary of a co_await expression twice,
    // which would drop a reference to the race the operation still uses.
    Awaiter<T> waiting{race};
    co_await waiting;
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(*race->value);
}

} // namespace pemzo

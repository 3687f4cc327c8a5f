#pragma once

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>

namespace pemzo {

// One process-wide chain of main-thread jobs: a job starts only after every
// job handed in before it has finished, so deliveries never overlap on the
// pasteboard and arrive in the order they were asked for.
class DeliveryQueue {
public:
    template<typename T>
    static QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        co_await Turn{};
        Release release;
        QCoro::Task<T> running = job();
        T result = co_await std::move(running);
        co_return result;
    }

    // Jobs running or waiting.
    static int depth();

private:
    struct Turn {
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    // Hands the turn to the next waiting job when the running one ends, however it ends.
    struct Release {
        Release() = default;
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        ~Release();
    };
};

} // namespace pemzo

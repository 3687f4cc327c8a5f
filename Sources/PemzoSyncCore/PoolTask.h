#pragma once

#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>

namespace pemzo {

// Runs blocking file work (a callable that may change its own state) on
// the pool and resumes the caller on its own thread; what the work
// throws is thrown here. The futures are named before they are awaited:
// GCC 12 may destroy a temporary in a co_await expression twice.
template<typename Result, typename Work>
QCoro::Task<Result> onPool(QThreadPool& pool, Work work)
{
    auto failure = std::make_shared<std::exception_ptr>();
    if constexpr (std::is_void_v<Result>) {
        QFuture<void> running = QtConcurrent::run(&pool, [work = std::move(work), failure]() mutable {
            try {
                work();
            } catch (...) {
                *failure = std::current_exception();
            }
        });
        co_await running;
        if (*failure)
            std::rethrow_exception(*failure);
    } else {
        QFuture<Result> running = QtConcurrent::run(&pool, [work = std::move(work), failure]() mutable -> Result {
            try {
                return work();
            } catch (...) {
                *failure = std::current_exception();
                return Result{};
            }
        });
        Result result = co_await running;
        if (*failure)
            std::rethrow_exception(*failure);
        co_return result;
    }
}

// The same on the global pool.
template<typename Result, typename Work>
QCoro::Task<Result> onPool(Work work)
{
    return onPool<Result>(*QThreadPool::globalInstance(), std::move(work));
}

} // namespace pemzo

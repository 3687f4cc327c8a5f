#pragma once

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace pemzo {

// Blocking work that the caller can walk away from.
namespace AsyncWork {

// How often the cancel test is asked while the work runs.
inline constexpr int watchMilliseconds = 200;

namespace detail {

// The one outcome of a call: the work's, or the cancel's, whichever comes
// first; the other is dropped.
template<typename Result>
class Outcome {
public:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    Outcome() { m_finished.start(); }

    QFuture<void> future() { return m_finished.future(); }

    bool settle(std::optional<Value> value, std::exception_ptr error)
    {
        QMutexLocker locker(&m_lock);
        if (m_done)
            return false;
        m_done = true;
        m_value = std::move(value);
        m_error = std::move(error);
        m_finished.finish();
        return true;
    }

    // Once the future has finished.
    Value take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_value);
    }

private:
    QMutex m_lock;
    bool m_done = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
    QPromise<void> m_finished;
};

// The cancel test handed to work that may run on after its caller walked
// away: from then on it answers true and never asks the caller's test, whose
// state may be gone.
class CancelGuard {
public:
    explicit CancelGuard(OfflineTranscriber::CancelTest test) : m_test(std::move(test)) {}

    bool cancelled()
    {
        QMutexLocker locker(&m_lock);
        return m_abandoned || (m_test && m_test());
    }

    void abandon()
    {
        QMutexLocker locker(&m_lock);
        m_abandoned = true;
        m_test = {};
    }

private:
    QMutex m_lock;
    bool m_abandoned = false;
    OfflineTranscriber::CancelTest m_test;
};

} // namespace detail

// Runs `work` (blocking, may throw) on the thread pool and gives its result,
// or throws what it threw; throws OfflineTranscriber::Cancelled within a
// fifth of a second of `cancelled` turning true, even while the work still
// blocks. The work then runs on alone and its result is dropped. The cancel
// test is asked on the caller's thread, which must run an event loop. Work
// that takes a cancel test is given one that is safe to ask after the caller
// has gone.
template<typename Result, typename Work>
QCoro::Task<Result> unlessCancelled(OfflineTranscriber::CancelTest cancelled, Work work)
{
    using Outcome = detail::Outcome<Result>;
    const auto outcome = std::make_shared<Outcome>();
    const auto shared = std::make_shared<Work>(std::move(work));
    const auto guard = std::make_shared<detail::CancelGuard>(cancelled);
    QThreadPool::globalInstance()->start([outcome, shared, guard] {
        const auto call = [&shared, &guard] {
            if constexpr (std::is_invocable_v<Work&, OfflineTranscriber::CancelTest>)
                return (*shared)(OfflineTranscriber::CancelTest([guard] { return guard->cancelled(); }));
            else
                return (*shared)();
        };
        try {
            if constexpr (std::is_void_v<Result>) {
                call();
                outcome->settle(std::monostate{}, {});
            } else {
                outcome->settle(call(), {});
            }
        } catch (...) {
            outcome->settle(std::nullopt, std::current_exception());
        }
    });

    const auto watch = [outcome, cancelled, guard] {
        if (cancelled && cancelled() &&
            outcome->settle(std::nullopt, std::make_exception_ptr(OfflineTranscriber::Cancelled{})))
            guard->abandon();
    };
    QTimer watcher;
    watcher.setInterval(watchMilliseconds);
    QObject::connect(&watcher, &QTimer::timeout, watch);
    watcher.start();
    watch();
    QFuture<void> finished = outcome->future();
    co_await finished;
    watcher.stop();
    if constexpr (std::is_void_v<Result>)
        outcome->take();
    else
        co_return outcome->take();
}

} // namespace AsyncWork

} // namespace pemzo

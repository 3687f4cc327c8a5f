#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

// How a check waits on the main thread: by running its event loop, so that
// the components' own timers and queued work go on meanwhile.
namespace RunLoop {

// Runs the event loop until `seconds` from now.
void spin(double seconds);

// Tests the condition, running the event loop `step` seconds between tests,
// until it holds or `limit` seconds have passed; at the deadline it is
// tested once more. Gives the last test's answer.
bool waitUntil(double limit, const std::function<bool()>& condition, double step = 0.02);

// Runs the event loop `step` seconds at a time until the task has ended;
// gives its value or throws what it threw.
void finish(QCoro::Task<> task, double step);

template <typename T>
T finish(QCoro::Task<T> task, double step)
{
    auto value = std::make_shared<std::optional<T>>();
    finish([](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
        into->emplace(co_await running);
    }(std::move(task), value), step);
    return std::move(**value);
}

// Starts the task and runs the event loop until it has ended or `limit`
// seconds have passed: its value, or none when it hadn't ended (it goes on,
// and what it gives later is dropped). Throws what it threw in time.
template <typename T>
std::optional<T> within(double limit, QCoro::Task<T> task, double step = 0.02)
{
    struct Box {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto box = std::make_shared<Box>();
    [](QCoro::Task<T> running, std::shared_ptr<Box> into) -> QCoro::Task<> {
        try {
            into->value.emplace(co_await running);
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    }(std::move(task), box);
    if (!waitUntil(limit, [&box] { return box->done; }, step))
        return std::nullopt;
    if (box->error)
        std::rethrow_exception(box->error);
    return std::move(box->value);
}

} // namespace RunLoop

} // namespace pemzo

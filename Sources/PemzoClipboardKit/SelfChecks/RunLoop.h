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

} // namespace RunLoop

} // namespace pemzo

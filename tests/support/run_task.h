#pragma once
// Drives a QCoro task to completion from a plain (non-coroutine) test body while the
// event loop keeps running, so timers, sockets and queued calls make progress.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace halvo::test {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error, bool& done) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
// Sleeps in the event loop until an event arrives; a 20 ms ticker bounds each wait so that
// the caller's condition and limit are checked without spinning a core.
template <typename Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds limit) {
    QTimer ticker;
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > limit.count()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
inline void spinUntil(const bool& done, std::chrono::milliseconds limit) {
    if (!pumpUntil([&] { return done; }, limit)) throw TaskTimedOut();
}
}  // namespace detail

// Returns the task's value, or rethrows what it threw. Throws TaskTimedOut past the limit.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::captureVoid(std::move(task), error, done);
        detail::spinUntil(done, limit);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        auto runner = detail::capture<T>(std::move(task), out, error, done);
        detail::spinUntil(done, limit);
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }
}

// Spins the event loop until the predicate holds or the limit passes; returns the predicate's last value.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return detail::pumpUntil(std::move(pred), limit);
}

}  // namespace halvo::test

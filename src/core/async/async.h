#pragma once
// The few ways this program starts and bounds asynchronous work: a task launched with an
// owner, one operation shared by every caller, and a deadline. Everything that is not
// awaited by a caller goes through `launch`.
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvo {

using ErrorHandler = std::function<void(std::exception_ptr)>;

// What a launched task's failure becomes when its launcher gave no handler: it goes to
// the hook (the application's error recorder), then to the log.
void logLaunchFailure(std::exception_ptr error);
void setLaunchFailureHook(ErrorHandler hook);

namespace detail {

template <typename T>
QCoro::Task<void> driveLaunched(QCoro::Task<T> task, QPointer<QObject> owner, bool owned,
                                ErrorHandler onError) {
    try {
        co_await task;
    } catch (...) {
        // A dead owner no longer cares how its work ended.
        if (owned && !owner) co_return;
        if (onError)
            onError(std::current_exception());
        else
            logLaunchFailure(std::current_exception());
    }
}

template <typename T>
QCoro::Task<void> driveInto(QCoro::Task<T> task, QPromise<T>* promise, std::function<void()> finished) {
    // The promise is owned by `finished`'s capture; nothing here ends in an exception.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            promise->addResult(std::move(value));
        }
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
    finished();
}

}  // namespace detail

// Starts `task` now without awaiting it. A failure goes to `onError` (or to the log),
// unless `owner` was given and has been destroyed by then. The task itself runs on to
// its end: whatever it awaits (a reply, a worker, a timer) must finish or time out.
template <typename T>
void launch(QObject* owner, QCoro::Task<T> task, ErrorHandler onError = {}) {
    auto drive = detail::driveLaunched<T>(std::move(task), QPointer<QObject>(owner), owner != nullptr,
                                          std::move(onError));
    Q_UNUSED(drive);
}

// Awaits a future that someone else settles (QCoro rethrows a stored failure).
template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}

// One operation at a time, shared: a caller that arrives while one runs waits for it and
// gets its outcome (value or failure) instead of starting another.
template <typename T = void>
class SingleFlight {
  public:
    SingleFlight() : _state(std::make_shared<State>()) {}

    bool running() const { return _state->running.has_value(); }

    // `make` is called, at once, only when nothing runs; it returns the task to share.
    template <typename Make>
    QCoro::Task<T> run(Make make) {
        if (_state->running) return awaitFuture<T>(*_state->running);
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        const QFuture<T> future = promise->future();
        _state->running = future;
        // The task may finish at once, inside this call: the future is taken before.
        std::function<void()> finished = [state = _state, promise] { state->running.reset(); };
        auto drive = detail::driveInto<T>(make(), promise.get(), std::move(finished));
        Q_UNUSED(drive);
        return awaitFuture<T>(future);
    }

  private:
    struct State {
        std::optional<QFuture<T>> running;
    };
    std::shared_ptr<State> _state;
};

// Thrown by `withDeadline` when the limit passes first.
struct DeadlinePassed {};

// Completes with `task`, or throws DeadlinePassed once `limit` has passed, after calling
// `onTimeout` (which should make the task end soon, e.g. by aborting its request; a task
// that waits for a person's answer may also be left to finish on its own). The timer is
// precise: a deadline never fires early.
template <typename T>
QCoro::Task<T> withDeadline(QCoro::Task<T> task, std::chrono::milliseconds limit,
                            std::function<void()> onTimeout = {}) {
    struct State {
        QPromise<T> outcome;  // what the caller gets
        QPromise<T> inner;    // what the task gave
        bool settled = false;
        QTimer* timer = nullptr;
    };
    auto state = std::make_shared<State>();
    state->outcome.start();
    state->inner.start();
    state->timer = new QTimer;
    state->timer->setSingleShot(true);
    state->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(state->timer, &QTimer::timeout, state->timer, [state, onTimeout] {
        state->timer->deleteLater();
        if (state->settled) return;
        state->settled = true;
        if (onTimeout) onTimeout();
        state->outcome.setException(std::make_exception_ptr(DeadlinePassed{}));
        state->outcome.finish();
    });
    state->timer->start(limit);
    std::function<void()> finished = [state] {
        if (state->settled) return;
        state->settled = true;
        state->timer->stop();
        state->timer->deleteLater();
        QFuture<T> done = state->inner.future();
        try {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();
            } else {
                state->outcome.addResult(done.result());
            }
        } catch (...) {
            state->outcome.setException(std::current_exception());
        }
        state->outcome.finish();
    };
    const QFuture<T> future = state->outcome.future();
    auto drive = detail::driveInto<T>(std::move(task), &state->inner, std::move(finished));
    Q_UNUSED(drive);
    return awaitFuture<T>(future);
}

}  // namespace halvo

#pragma once
// An action a screen or its controller starts and nobody awaits: the work runs, a failure
// becomes the sentence to show, and what follows runs only while the owner still exists.
// The owner's busy state is its own: set it before starting, clear it in `then`.
//
//     _state.busy = true;
//     _emit();
//     startAction(this, _vault.signIn(email, password), [this](ActionOutcome<> end) {
//         _state.busy = false;
//         _state.failure = end.failure;
//         _emit();
//     });
//
// `then` is made in a plain function (not inside a coroutine), so it may capture `this`:
// it is called only while the owner exists. Work that waits twice and must stop between the
// waits when the owner goes starts a second action from the first one's `then`.
#include "core/async/async.h"
#include "core/errors/user_message.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

class QWidget;

namespace halvo {

// How an action ended: what the work gave, or the sentence that says why it failed.
template <typename T = void>
struct ActionOutcome {
    std::optional<T> value;          // set when the work succeeded
    std::optional<QString> failure;  // set when it failed
};

template <>
struct ActionOutcome<void> {
    std::optional<QString> failure;
};

template <typename T>
using ActionThen = std::function<void(ActionOutcome<T>)>;

namespace detail {

template <typename T>
QCoro::Task<void> runAction(QPointer<QObject> owner, QCoro::Task<T> work, ActionThen<T> then) {
    ActionOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work;
        } else {
            T value = co_await work;
            outcome.value = std::move(value);
        }
    } catch (...) {
        outcome.failure = userMessageFor(std::current_exception());
    }
    if (!owner) co_return;
    then(std::move(outcome));
}

}  // namespace detail

// Starts `work` for `owner` and, once it has ended, calls `then` with how it ended, unless
// the owner has been destroyed by then. `work` has already started when this is called.
template <typename T>
void startAction(QObject* owner, QCoro::Task<T> work, std::type_identity_t<ActionThen<T>> then) {
    launch(owner, detail::runAction<T>(QPointer<QObject>(owner), std::move(work), std::move(then)));
}

// A `then` for an action whose only outcome worth telling is a failure: a danger snack bar
// on `screen`.
ActionThen<void> snackOnFailure(QWidget* screen);

// The question asked before something is deleted for good.
struct DeleteQuestion {
    QString title;
    QString message;
    QString confirmLabel;
};

// Asks `question` over `screen` (the confirm button in the destructive style) and, only once
// the person confirms, starts the deletion that `remove` makes; `then` hears how it ended
// (without one, a failure is a danger snack bar on `screen`).
void confirmThenDelete(QWidget* screen, DeleteQuestion question, std::function<QCoro::Task<void>()> remove,
                       ActionThen<void> then = {});

}  // namespace halvo

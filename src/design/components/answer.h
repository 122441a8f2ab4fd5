#pragma once
// The bridge from an overlay's callback to an awaitable result. The overlay holds
// `give`; the caller awaits `future`. Whatever happens to the overlay, the future
// finishes once: with the first value given, or with `fallback` when every copy of
// `give` is gone without a call (the window closed under the dialog).
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace halvo {

template <typename T>
struct Answer {
    QFuture<T> future;
    std::function<void(T)> give;
};

template <typename T>
Answer<T> makeAnswer(T fallback) {
    struct State {
        QPromise<T> promise;
        bool given = false;
        T fallback;
        explicit State(T f) : fallback(std::move(f)) { promise.start(); }
        void finish(T value) {
            if (given) return;
            given = true;
            promise.addResult(std::move(value));
            promise.finish();
        }
        ~State() { finish(std::move(fallback)); }
    };
    auto state = std::make_shared<State>(std::move(fallback));
    QFuture<T> future = state->promise.future();
    return {std::move(future), [state](T value) { state->finish(std::move(value)); }};
}

}  // namespace halvo

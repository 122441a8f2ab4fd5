// Read by the coroutine check's own test, never compiled: one breach of each rule, beside the
// forms the rules ask for, which the check must leave alone.
#include <memory>
#include <stdexcept>
#include <string>

struct Context : std::enable_shared_from_this<Context> {
    std::string name;
};

QCoro::Task<int> size(std::string text);
QCoro::Task<void> work(Worker& worker, Job& job);

QCoro::Task<int> temporaryInTheExpression(std::string text) {
    const int good = co_await work(worker, job);
    auto named = size(std::move(text));
    const int fine = co_await named;
    co_return good + fine + co_await size(std::string("planted"));
}

QCoro::Task<int> returnInsideABlock(bool early) {
    if (early) {
        const bool plain = true;
        if (plain) co_return 1;
    }
    if (early) {
        std::string kept = "planted";
        auto task = size(kept);
        co_return co_await task;
    }
    co_return 0;
}

QCoro::Task<void> throwFromAHandler() {
    std::optional<std::runtime_error> failure;
    try {
        auto task = size({});
        co_await task;
    } catch (const std::runtime_error& e) {
        failure = e;
    }
    if (failure) throw *failure;
    try {
        auto task = size({});
        co_await task;
    } catch (...) {
        throw std::runtime_error("planted");
    }
}

QCoro::Task<void> lambdas(Worker& worker) {
    int count = 0;
    auto byParameter = [](Worker& w, int n) -> QCoro::Task<int> { co_return co_await w.run(n); };
    auto capturing = [&count](Worker& w) -> QCoro::Task<int> { co_return co_await w.run(count); };
    auto named = byParameter(worker, count);
    co_await named;
    co_await worker.call([&count](Worker& w) { return w.run(count); });
}

QCoro::Task<void> heldContext(Context* raw) {
    auto ctx = raw->shared_from_this();
    co_await work(ctx->worker, ctx->job);
}

QCoro::Task<void> unheldContext(Context* raw) {
    co_await work(raw->worker, raw->job);
}

QCoro::Task<void> sharedContext(std::shared_ptr<Context> ctx, const std::shared_ptr<Context>& seen) {
    co_await work(ctx->worker, seen->job);
}

int notACoroutine(std::string text) {
    try {
        return int(text.size());
    } catch (...) {
        throw;
    }
}

#include "features/action.h"

#include "core/vault/vault_state.h"
#include "support/run_task.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace halvo;
using halvo::test::waitUntil;

namespace {

// Work that ends when the test says so: with a value, or with a failure.
struct Gate {
    QPromise<int> promise;
    Gate() { promise.start(); }
    QCoro::Task<int> work() { return awaitFuture(promise.future()); }
    void open(int value) {
        promise.addResult(value);
        promise.finish();
    }
    void fail(std::exception_ptr error) {
        promise.setException(error);
        promise.finish();
    }
};

}  // namespace

TEST(StartAction, GivesTheValueOrTheFailuresSentence) {
    QObject owner;
    struct Case {
        std::exception_ptr error;  // none: the work gives 7
        std::optional<QString> sentence;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {std::make_exception_ptr(VaultError(QStringLiteral("That vault is locked."))),
         QStringLiteral("That vault is locked.")},
        // No library's own words reach the user.
        {std::make_exception_ptr(std::runtime_error("socket: EPIPE")), kGenericSentence},
    };
    for (const Case& c : cases) {
        Gate gate;
        std::optional<ActionOutcome<int>> seen;
        startAction(&owner, gate.work(), [&](ActionOutcome<int> end) { seen = std::move(end); });
        EXPECT_FALSE(seen) << "the action ended before its work did";
        if (c.error)
            gate.fail(c.error);
        else
            gate.open(7);
        ASSERT_TRUE(waitUntil([&] { return seen.has_value(); })) << "the action never ended";
        EXPECT_EQ(seen->failure, c.sentence);
        EXPECT_EQ(seen->value, c.error ? std::nullopt : std::optional(7));
    }
}

TEST(StartAction, SaysNothingOnceTheOwnerIsGone) {
    Gate forGone, forKept;
    bool goneCalled = false;
    bool keptCalled = false;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    startAction(gone.get(), forGone.work(), [&](ActionOutcome<int>) { goneCalled = true; });
    startAction(&kept, forKept.work(), [&](ActionOutcome<int>) { keptCalled = true; });
    gone.reset();
    forGone.fail(std::make_exception_ptr(std::runtime_error("late")));
    forKept.open(1);
    // Both works settle together: once the kept owner is told, the gone one would have been.
    ASSERT_TRUE(waitUntil([&] { return keptCalled; })) << "the live owner was never told";
    EXPECT_FALSE(goneCalled);
}

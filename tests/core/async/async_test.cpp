/*
 * Checks the coroutine helpers (launch, SingleFlight, withDeadline) and then observe and
 * OutputGate, driving each with small timer-based tasks run on the event loop through runTask and
 * waitUntil. `after` is the main building block: it waits on a single-shot QTimer, then yields its
 * value or throws when the value is negative. It can also count how many runs began.
 */
#include "core/async/async.h"

#include "support/run_task.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPromise>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// `started` is bumped before the first suspension, so a run counts as begun even if it later
// fails.
QCoro::Task<int> after(std::chrono::milliseconds delay, int value, int* started = nullptr) {
    if (started) ++*started;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    if (value < 0) throw std::runtime_error("failed");
    co_return value;
}

// Ends only once `release` finishes.
QCoro::Task<int> untilReleased(QFuture<void> release, bool& ended) {
    co_await release;
    ended = true;
    co_return 1;
}

// Throws std::runtime_error after the delay. It gives launch and withDeadline a failure that
// arrives late.
QCoro::Task<void> failLater(std::chrono::milliseconds delay) {
    const int value = co_await after(delay, -1);
    Q_UNUSED(value);
}

}  // namespace

TEST(Launch, RoutesAFailureToItsHandlerUnlessTheOwnerIsGone) {
    std::exception_ptr seen;
    QObject owner;
    launch(&owner, failLater(5ms), [&](std::exception_ptr e) { seen = e; });
    ASSERT_TRUE(waitUntil([&] { return seen != nullptr; }));
    EXPECT_THROW(std::rethrow_exception(seen), std::runtime_error);

    bool called = false;
    auto gone = std::make_unique<QObject>();
    // The owner is destroyed before the 20 ms failure, so this handler must never run.
    launch(gone.get(), failLater(20ms), [&](std::exception_ptr) { called = true; });
    gone.reset();
    // Without an owner the handler is always told.
    bool ownerless = false;
    launch(nullptr, failLater(30ms), [&](std::exception_ptr) { ownerless = true; });
    // Waiting out the 30 ms task also outlasts the 20 ms one, so `called` is final by the time it
    // is checked.
    ASSERT_TRUE(waitUntil([&] { return ownerless; }));
    EXPECT_FALSE(called);
}

TEST(SingleFlight, CallersShareOneRunAndItsFailureThenANewRunStarts) {
    SingleFlight<int> flight;
    int started = 0;
    auto make = [&] { return after(20ms, 7, &started); };
    // The second run joins the first, so `started` stays at 1 and both callers get 7.
    auto first = flight.run(make);
    auto second = flight.run(make);
    EXPECT_TRUE(flight.running());
    EXPECT_EQ(runTask(std::move(first)), 7);
    EXPECT_EQ(runTask(std::move(second)), 7);
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(flight.running());

    auto failing = [&] { return after(5ms, -1, &started); };
    // A shared failure reaches both callers. Once it settles, the flight is free, so the next run
    // starts a fresh task (started becomes 3).
    auto a = flight.run(failing);
    auto b = flight.run(failing);
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_EQ(started, 2);

    EXPECT_EQ(runTask(flight.run([&] { return after(1ms, 9, &started); })), 9);
    EXPECT_EQ(started, 3);

    // A task that is done before run() returns.
    auto immediate = []() -> QCoro::Task<int> { co_return 4; };
    EXPECT_EQ(runTask(flight.run(immediate)), 4);
    EXPECT_FALSE(flight.running());
}

TEST(Deadline, PassesWithTheTaskOrThrowsAtTheLimitNeverEarly) {
    EXPECT_EQ(runTask(withDeadline(after(5ms, 3), 2s)), 3);
    EXPECT_THROW(runTask(withDeadline(failLater(5ms), 2s)), std::runtime_error);

    // The task outlasts the run's own limit: only the deadline can end it in time, and a
    // missed deadline shows as TaskTimedOut rather than DeadlinePassed.
    bool timedOut = false;
    QElapsedTimer clock;
    clock.start();
    QPromise<void> release;
    release.start();
    bool ended = false;
    // runTask is given 60 s so that only the 100 ms deadline can end the wait in time. The
    // callback is invoked when the deadline passes.
    EXPECT_THROW(
        runTask(withDeadline(untilReleased(release.future(), ended), 100ms, [&] { timedOut = true; }), 60s),
        DeadlinePassed);
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_TRUE(timedOut);
    // The task runs on past its deadline to its own end, which leaves nothing behind.
    EXPECT_FALSE(ended);
    release.finish();
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

#include "core/state/observe.h"
#include "core/state/provider.h"

TEST(Observe, RendersAtOnceThenOnEveryChangeWhileTheObserverLives) {
    halvo::Notifier holder;
    int renders = 0;
    auto screen = std::make_unique<QObject>();
    observe(holder, screen.get(), [&] { ++renders; });
    EXPECT_EQ(renders, 1);
    Q_EMIT holder.changed();
    EXPECT_EQ(renders, 2);
    screen.reset();
    Q_EMIT holder.changed();
    EXPECT_EQ(renders, 2);
}

#include "core/async/output_gate.h"

TEST(OutputGate, HoldsUntilStartedThenPassesInOrderWithTheEndLastAndABound) {
    std::string out;
    OutputGate<std::string, int> gate([](const std::string& s) { return qsizetype(s.size()); },
                                      [&](const std::string& s) { out += s; },
                                      [&](const int& e) { out += "|end" + std::to_string(e); }, 6);
    gate.deliver("ab");
    gate.deliver("cd");
    gate.deliver("efg");  // over the bound: the oldest goes
    EXPECT_EQ(gate.heldBytes(), 5);
    gate.end(1);
    gate.deliver("late");  // nothing follows an end
    // Only the first end counts, and nothing is emitted before start().
    gate.end(2);
    EXPECT_EQ(out, "");
    gate.start();
    EXPECT_EQ(out, "cdefg|end1");
    // A second start() replays nothing.
    gate.start();
    EXPECT_EQ(out, "cdefg|end1");

    std::string direct;
    OutputGate<std::string, int> open([](const std::string& s) { return qsizetype(s.size()); },
                                      [&](const std::string& s) { direct += s; },
                                      [&](const int&) { direct += "|"; });
    open.deliver("x");
    // With no bound given, "x" waits for start(), and discard() drops it. Once started, the gate
    // passes output and the end straight through.
    open.discard();
    open.start();
    open.deliver("y");
    open.end(0);
    EXPECT_EQ(direct, "y|");
}

#include "terminal/terminal_feeder.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::waitUntil;

namespace {

// Numbered lines, `count` of them from `from`, each "N\r\n".
QByteArray lines(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i) out += QByteArray::number(i) + "\r\n";
    return out;
}

// What the feeder told, with the backlog at each signal.
struct Marks {
    explicit Marks(TerminalFeeder& feeder) {
        QObject::connect(&feeder, &TerminalFeeder::backlogHigh, &feeder,
                         [this, &feeder] { events.emplace_back("high", feeder.backlog()); });
        QObject::connect(&feeder, &TerminalFeeder::backlogLow, &feeder,
                         [this, &feeder] { events.emplace_back("low", feeder.backlog()); });
        QObject::connect(&feeder, &TerminalFeeder::drained, &feeder, [this] { ++drained; });
    }
    std::vector<std::pair<std::string, qsizetype>> events;
    int drained = 0;
};

}  // namespace

TEST(TerminalFeeder, TellsEachMarkOnceAndEveryByteStillReachesTheModelInOrder) {
    TerminalModel model(80, 24);
    TerminalFeeder feeder(&model);
    Marks marks(feeder);

    // Under the high mark nothing is told, at the crossing once, past it no more.
    const QByteArray block = lines(0, 100000);  // about 590 KB
    int next = 0;
    auto pushBlock = [&] {
        feeder.push(lines(next, 100000));
        next += 100000;
    };
    while (feeder.backlog() + block.size() <= TerminalFeeder::kHighMark) pushBlock();
    EXPECT_TRUE(marks.events.empty());
    EXPECT_FALSE(feeder.isBacklogged());
    pushBlock();
    ASSERT_EQ(marks.events.size(), 1u);
    EXPECT_EQ(marks.events[0].first, "high");
    EXPECT_GT(marks.events[0].second, TerminalFeeder::kHighMark);
    EXPECT_TRUE(feeder.isBacklogged());
    pushBlock();
    pushBlock();
    EXPECT_EQ(marks.events.size(), 1u);

    // Draining tells the low mark once, while there is still work queued, before the end.
    ASSERT_TRUE(waitUntil([&] { return marks.drained > 0; }, 60s));
    ASSERT_EQ(marks.events.size(), 2u);
    EXPECT_EQ(marks.events[1].first, "low");
    EXPECT_LT(marks.events[1].second, TerminalFeeder::kLowMark);
    EXPECT_GT(marks.events[1].second, 0) << "the source should be resumed before the model runs dry";
    EXPECT_FALSE(feeder.isBacklogged());
    EXPECT_EQ(feeder.backlog(), 0);
    EXPECT_EQ(model.lineText(model.scrollbackCount() + model.cursorRow() - 1), std::to_string(next - 1));

    // The marks are armed again for the next flood.
    while (!feeder.isBacklogged()) pushBlock();
    ASSERT_TRUE(waitUntil([&] { return marks.drained > 1; }, 60s));
    ASSERT_EQ(marks.events.size(), 4u);
    EXPECT_EQ(marks.events[2].first, "high");
    EXPECT_EQ(marks.events[3].first, "low");
    EXPECT_EQ(model.lineText(model.scrollbackCount() + model.cursorRow() - 1), std::to_string(next - 1));
}

TEST(TerminalFeeder, AReceiverOfTheLowMarkMayPushAtOnce) {
    // A resumed source delivers from within the signal: that output is fed too, and the
    // high mark can come again.
    TerminalModel model(80, 24);
    TerminalFeeder feeder(&model);
    Marks marks(feeder);
    int refills = 0;
    int next = 0;
    QObject::connect(&feeder, &TerminalFeeder::backlogLow, &feeder, [&] {
        if (refills++ < 2)
            while (!feeder.isBacklogged()) {
                feeder.push(lines(next, 100000));
                next += 100000;
            }
    });
    while (!feeder.isBacklogged()) {
        feeder.push(lines(next, 100000));
        next += 100000;
    }
    ASSERT_TRUE(waitUntil([&] { return marks.drained > 0; }, 120s));
    EXPECT_EQ(refills, 3);
    std::vector<std::string> kinds;
    for (const auto& [kind, backlog] : marks.events) kinds.push_back(kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"high", "low", "high", "low", "high", "low"}));
    EXPECT_EQ(marks.drained, 1);
    EXPECT_EQ(model.lineText(model.scrollbackCount() + model.cursorRow() - 1), std::to_string(next - 1));
}

// An echo on an idle terminal is in the model before push() returns; anything pushed
// while earlier output still waits, or from inside a write, queues behind it in order.
TEST(TerminalFeeder, AnEchoOnAnIdleModelGoesInAtOnceAndOrderHolds) {
    TerminalModel model(40, 5);
    TerminalFeeder feeder(&model);
    feeder.push("a");
    EXPECT_EQ(model.lineText(0), "a");
    EXPECT_EQ(feeder.backlog(), 0);

    // Too large for the direct way: queued; the echo after it waits its turn.
    QByteArray large(TerminalFeeder::kDirectBytes + 1, 'x');
    feeder.push("\r\n" + large);
    feeder.push("\r\nb");
    EXPECT_EQ(model.lineText(0), "a");
    ASSERT_TRUE(waitUntil([&] { return feeder.backlog() == 0; }, 30s));
    EXPECT_EQ(model.lineText(model.scrollbackCount() + model.cursorRow()), "b");

    // A receiver of the model's change that pushes again: after the write under way.
    TerminalModel echoing(40, 5);
    TerminalFeeder second(&echoing);
    bool pushed = false;
    echoing.addObserver({.changed = [&] {
        if (std::exchange(pushed, true)) return;
        second.push("2");
    }});
    second.push("1");
    ASSERT_TRUE(waitUntil([&] { return second.backlog() == 0 && echoing.lineText(0) == "12"; }, 30s));
}

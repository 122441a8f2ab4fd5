#include "core/channels/ssh_shell_channel.h"

#include "core/ssh/ssh_channel.h"

#include "channel_recorder.h"
#include "ssh_test_server.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::ChannelRecorder;
using halvo::test::runTask;

namespace {
std::unique_ptr<SshShellChannel> openShell(SshConnection& connection) {
    return std::make_unique<SshShellChannel>(runTask(connection.shell(80, {}, 24)));
}
}  // namespace

TEST(SshShellChannel, EndMapping) {
    EXPECT_EQ(SshShellChannel::endOf({0, {}, false}), ChannelEnd::cleanEnd(0));
    EXPECT_EQ(SshShellChannel::endOf({std::nullopt, "KILL", false}), ChannelEnd::cleanEnd());
    const ChannelEnd lost = ChannelEnd::lost(QStringLiteral("The connection to the host was lost."));
    EXPECT_EQ(SshShellChannel::endOf({std::nullopt, {}, true}), lost);
    EXPECT_EQ(SshShellChannel::endOf({}), lost);
    EXPECT_EQ(
        SshShellChannel::endOf({std::nullopt, {}, true, "Socket error: disconnected"}),
        ChannelEnd::lost(QStringLiteral("The connection to the host was lost. Socket error: disconnected")));
    EXPECT_EQ(SshShellChannel::endOf({0, {}, false, "ignored with an exit status"}), ChannelEnd::cleanEnd(0));
}

TEST(SshShellChannel, ShellExitEndsCleanWithItsStatus) {
    auto connection = test::connectToSshd();
    auto channel = openShell(*connection);
    ChannelRecorder rec(*channel);
    channel->resize(91, 33, 0, 0);
    channel->write("stty size; exit 3\n");
    ASSERT_TRUE(rec.waitForEnd(15s)) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains("33 91")) << rec.bytes.toStdString();
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(3));
    EXPECT_TRUE(rec.outputEnded);
}

TEST(SshShellChannel, StandardErrorAfterStandardOutputClosedIsDelivered) {
    auto connection = test::connectToSshd();
    auto channel = std::make_unique<SshShellChannel>(
        runTask(connection->exec("echo out; exec 1>&-; sleep 0.3; echo late-err >&2; exit 5")));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd(15s));
    EXPECT_TRUE(rec.bytes.contains("out\n"));
    EXPECT_TRUE(rec.bytes.contains("late-err")) << rec.bytes.toStdString();
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(5));
}

TEST(SshShellChannel, AKilledSessionIsLostAndALocalCloseIsClean) {
    {
        auto connection = test::connectToSshd();
        auto channel = openShell(*connection);
        ChannelRecorder rec(*channel);
        channel->write("echo ready\n");
        ASSERT_TRUE(rec.waitFor("ready", 15s));
        test::sshd().signalSessions(SIGKILL);
        ASSERT_TRUE(rec.waitForEnd(15s));
        // With the library's own text of what went wrong.
        ASSERT_TRUE(rec.end->message);
        EXPECT_TRUE(rec.end->message->startsWith(QStringLiteral("The connection to the host was lost. ")))
            << rec.end->message->toStdString();
        EXPECT_GT(rec.end->message->size(), 40) << rec.end->message->toStdString();
    }
    {
        auto connection = test::connectToSshd();
        auto channel = openShell(*connection);
        ChannelRecorder rec(*channel);
        channel->close();
        ASSERT_TRUE(rec.end.has_value());
        EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd());
    }
}

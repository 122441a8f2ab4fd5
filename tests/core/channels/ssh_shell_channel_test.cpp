/*
 * Tests SshShellChannel in two parts. endOf turns a session's exit record (exit status, signal
 * name, lost flag, library text) into a ChannelEnd, and that part needs no server. The other tests
 * run shells and commands on the one shared test sshd through connectToSshd and follow each
 * channel with a ChannelRecorder until its end. The lost-connection sentences are user text, so
 * they must match the channel's wording exactly.
 */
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
// Each call opens a new shell on the given connection and waits for it; the channel takes
// ownership of what the shell call returned.
std::unique_ptr<SshShellChannel> openShell(SshConnection& connection) {
    return std::make_unique<SshShellChannel>(runTask(connection.shell(80, {}, 24)));
}
}  // namespace

// An exit status ends cleanly with that status, and a signal with no status ends cleanly with
// none. A lost flag, or an empty record, ends as lost with the plain sentence. When a status is
// present, the library text is ignored.
TEST(SshShellChannel, EndMapping) {
    EXPECT_EQ(SshShellChannel::endOf({0, {}, false}), ChannelEnd::cleanEnd(0));
    EXPECT_EQ(SshShellChannel::endOf({std::nullopt, "KILL", false}), ChannelEnd::cleanEnd());
    const ChannelEnd lost = ChannelEnd::lost(QStringLiteral("The connection to the host was lost."));
    EXPECT_EQ(SshShellChannel::endOf({std::nullopt, {}, true}), lost);
    EXPECT_EQ(SshShellChannel::endOf({}), lost);
    EXPECT_EQ(SshShellChannel::endOf({0, {}, false, "ignored with an exit status"}), ChannelEnd::cleanEnd(0));
}

// What the library says when the connection goes under a shell reaches the user in our
// words only: the cause where its text tells one, the plain sentence otherwise.
TEST(SshShellChannel, ALostConnectionIsToldInOurWords) {
    const struct {
        const char* library;
        const char* sentence;
    } cases[] = {
        {"Socket error: disconnected", "The connection to the host was lost: the host closed it."},
        {"Received SSH_MSG_DISCONNECT: 11:Bye", "The connection to the host was lost: the host closed it."},
        {"Socket error: Connection reset by peer",
         "The connection to the host was lost: the host or the network reset it."},
        {"Socket error: Connection timed out",
         "The connection to the host was lost: the network stopped answering."},
        {"Socket error: No route to host",
         "The connection to the host was lost: the network to it is unreachable."},
        {"HMAC error", "The connection to the host was lost."},
    };
    // Each library text gets its own trace line, so a failing case names itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // Only the lost flag and the library text are set. The sentence picked from that text
        // becomes the end, and unknown text such as "HMAC error" falls back to the plain sentence.
        EXPECT_EQ(SshShellChannel::endOf({std::nullopt, {}, true, c.library}),
                  ChannelEnd::lost(QString::fromLatin1(c.sentence)));
    }
}

TEST(SshShellChannel, ShellExitEndsCleanWithItsStatus) {
    auto connection = test::connectToSshd();
    auto channel = openShell(*connection);
    ChannelRecorder rec(*channel);
    // Resized before the command runs, so stty reports 33 rows and 91 columns as "33 91".
    channel->resize(91, 33, 0, 0);
    channel->write("stty size; exit 3\n");
    ASSERT_TRUE(rec.waitForEnd(15s)) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains("33 91")) << rec.bytes.toStdString();
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(3));
    EXPECT_TRUE(rec.outputEnded);
}

// The command closes its standard output, waits 0.3 s, and only then writes to standard error. The
// channel must keep reading until that late text and exit status 5 have both arrived.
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

// Each half has its own connection, so the session killed in the first cannot affect the second.
TEST(SshShellChannel, AKilledSessionIsLostAndALocalCloseIsClean) {
    {
        auto connection = test::connectToSshd();
        auto channel = openShell(*connection);
        ChannelRecorder rec(*channel);
        channel->write("echo ready\n");
        ASSERT_TRUE(rec.waitFor("ready", 15s));
        // Killing the server-side sessions closes the socket under the shell, with no exit status
        // to report.
        test::sshd().signalSessions(SIGKILL);
        ASSERT_TRUE(rec.waitForEnd(15s));
        // The session's end closed the socket: told as the host's doing, not in the library's words.
        ASSERT_TRUE(rec.end->message);
        EXPECT_EQ(rec.end->message->toStdString(),
                  "The connection to the host was lost: the host closed it.");
    }
    {
        auto connection = test::connectToSshd();
        auto channel = openShell(*connection);
        ChannelRecorder rec(*channel);
        // Close reports a clean end at once, with no status, and no server reply is needed.
        channel->close();
        ASSERT_TRUE(rec.end.has_value());
        EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd());
    }
}

// After a local close the server goes on sending until its own close arrives; what still comes
// meanwhile must not reach the closed channel, and the connection goes on.
TEST(SshShellChannel, OutputAfterALocalCloseIsDropped) {
    // One connection serves all twenty rounds. `yes` keeps output flowing while each close
    // happens, so leftover data keeps arriving for a channel that is already closed.
    auto connection = test::connectToSshd();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto channel = std::make_unique<SshShellChannel>(runTask(connection->exec("exec yes flood")));
        ChannelRecorder rec(*channel);
        ASSERT_TRUE(rec.waitFor("flood\n", 15s));
        channel->close();
        EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd());
    }
    // A new command on the same connection still runs and delivers its output after all the
    // flooded closes.
    auto after = std::make_unique<SshShellChannel>(runTask(connection->exec("echo still-here")));
    ChannelRecorder rec(*after);
    ASSERT_TRUE(rec.waitForEnd(15s));
    EXPECT_TRUE(rec.bytes.contains("still-here")) << rec.bytes.toStdString();
}

// An opener needs nothing of a session but its context: these open a real shell with a
// context made here, as the session connector makes one.
#include "core/channels/opener_table.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/ssh/ssh_connection.h"

#include "channel_recorder.h"
#include "ssh_test_server.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::ChannelRecorder;
using halvo::test::runTask;

namespace {

// Builds a host that points at the shared test sshd and leaves every other field at its default.
// Tests add a start folder or start-up command on top.
HostPayload sshdHost() {
    HostPayload host;
    host.hostname = test::sshd().host();
    host.port = test::sshd().port();
    return host;
}

// Records what the opener did with the context: how many times it asked for a connect request, and
// which connection it handed back to be kept. The context's lambdas capture it by reference, so it
// must outlive the open.
struct ContextSeen {
    int requests = 0;
    std::shared_ptr<SshConnection> kept;
};

// The size and cancelled callbacks return the fixed values captured here. sshRequest fills in the
// test server's credentials, turns keep-alives off and accepts every host key prompt.
OpenContext contextFor(ContextSeen& seen, ChannelSize size, bool cancelled) {
    OpenContext context;
    context.size = [size] { return size; };
    context.cancelled = [cancelled] { return cancelled; };
    context.sshRequest = [&seen](const HostPayload& host) {
        ++seen.requests;
        SshConnectRequest request;
        request.host = host.hostname;
        request.port = host.port;
        request.credentials.username = test::SshdServer::userName().toStdString();
        request.credentials.password = test::SshdServer::password();
        request.options.keepAliveSeconds = 0;
        request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
        request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
        return request;
    };
    // Holding the connection here lets the test close it at the end and check that one was handed
    // over at all.
    context.keepConnection = [&seen](std::shared_ptr<SshConnection> connection) {
        seen.kept = std::move(connection);
    };
    return context;
}

}  // namespace

// The shell's `stty size` prints rows then columns, so the size {91, 33} shows as "33 91".
// "started" must not appear, because the start-up line comes back in firstInput instead of being
// written to the shell.
TEST(ChannelOpener, AnSshShellOpensAtTheContextsSizeAndKeepsItsConnection) {
    HostPayload host = sshdHost();
    host.initialPath = "/tmp";
    host.startupCommand = "echo started";
    ContextSeen seen;
    OpenedChannel opened =
        runTask(openerFor(HostProtocol::ssh).open(host, contextFor(seen, {91, 33}, false)));
    ASSERT_TRUE(opened.channel);
    EXPECT_EQ(seen.requests, 1);
    ASSERT_TRUE(seen.kept);
    // The start-up line is handed back to be typed once the output runs, not sent here.
    EXPECT_EQ(opened.firstInput, QByteArray("cd '/tmp' && echo started\n"));
    ChannelRecorder rec(*opened.channel);
    opened.channel->write("stty size; pwd; exit 4\n");
    ASSERT_TRUE(rec.waitForEnd(15s)) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains("33 91")) << rec.bytes.toStdString();
    EXPECT_FALSE(rec.bytes.contains("started")) << rec.bytes.toStdString();
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(4));
    // Closes the kept connection so it does not outlive the test.
    seen.kept->close();
}

// Cancelled is true from the start, yet one connect request is still made. The result is then
// dropped: no channel, no kept connection and no start-up input.
TEST(ChannelOpener, AnAttemptCancelledWhileSigningInGivesNoChannelAndKeepsNothing) {
    ContextSeen seen;
    OpenedChannel opened =
        runTask(openerFor(HostProtocol::ssh).open(sshdHost(), contextFor(seen, {80, 24}, true)));
    EXPECT_EQ(seen.requests, 1);
    EXPECT_FALSE(opened.channel);
    EXPECT_FALSE(seen.kept);
    EXPECT_FALSE(opened.firstInput);
}

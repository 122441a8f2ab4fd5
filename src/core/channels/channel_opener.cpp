/*
 * Signs in to a host over SSH with the request the context builds, and returns the connection as
 * shared so more than one holder can keep it.
 */
#include "core/channels/channel_opener.h"

#include "core/ssh/ssh_connection.h"

namespace halvo {

QCoro::Task<std::shared_ptr<SshConnection>> connectOverSsh(HostPayload host, OpenContext context) {
    SshConnectRequest request = context.sshRequest(host);
    auto connecting = SshService::connect(std::move(request));
    std::unique_ptr<SshConnection> connection = co_await connecting;
    co_return std::shared_ptr<SshConnection>(std::move(connection));
}

}  // namespace halvo

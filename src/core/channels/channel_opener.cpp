#include "core/channels/channel_opener.h"

#include "core/channels/mosh_start.h"
#include "core/channels/serial_channel.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/channels/telnet_channel.h"
#include "core/ssh/ssh_connection.h"

namespace halvo {

const ChannelOpener& openerFor(HostProtocol protocol) {
    static const SshShellOpener ssh;
    static const MoshOpener mosh;
    static const TelnetOpener telnet;
    static const SerialOpener serial;
    switch (protocol) {
        case HostProtocol::ssh:
            return ssh;
        case HostProtocol::mosh:
            return mosh;
        case HostProtocol::telnet:
            return telnet;
        case HostProtocol::serial:
            return serial;
    }
    return ssh;
}

QCoro::Task<std::shared_ptr<SshConnection>> connectOverSsh(HostPayload host, OpenContext context) {
    SshConnectRequest request = context.sshRequest(host);
    auto connecting = SshService::connect(std::move(request));
    std::unique_ptr<SshConnection> connection = co_await connecting;
    co_return std::shared_ptr<SshConnection>(std::move(connection));
}

}  // namespace halvo

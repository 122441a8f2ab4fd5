/*
 * Maps each host protocol to its opener, built once on first use as a function-local static and
 * returned by reference.
 */
#include "core/channels/opener_table.h"

#include "core/channels/mosh_start.h"
#include "core/channels/serial_channel.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/channels/telnet_channel.h"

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
    // Reached only for a value outside the listed cases, such as a cast integer; it falls back to
    // SSH.
    return ssh;
}

}  // namespace halvo

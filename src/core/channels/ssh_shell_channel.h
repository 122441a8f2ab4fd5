#pragma once
// An interactive SSH shell as a terminal channel, and its opener.
#include "core/channels/channel_opener.h"
#include "core/channels/transport_channel.h"
#include "core/ssh/ssh_channel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

class SshShellChannel final : public TransportChannel<SshChannel> {
    Q_OBJECT
  public:
    // Takes the shell session that SshConnection::shell opened. Standard output and
    // standard error both reach output(), in arrival order.
    explicit SshShellChannel(std::unique_ptr<SshChannel> session);
    ~SshShellChannel() override;

    // An exit status gives a clean end with that code, an exit signal a clean end
    // without one; a session that closed with neither was lost.
    static ChannelEnd endOf(const SshChannelEnd& end);

  protected:
    // Closing from this side is a clean end.
    void closeTransport() override;
};

// Signs in, keeps the connection with the session, and opens a shell at the terminal's
// size with the host's environment; the start-up line is the first input.
class SshShellOpener final : public ChannelOpener {
  public:
    QCoro::Task<OpenedChannel> open(HostPayload host, OpenContext context) const override;
};

// "'" + text + "'", each "'" inside written as '\''.
std::string shellQuote(const std::string& text);
// ^[A-Za-z_][A-Za-z0-9_]*$
bool isShellName(const std::string& name);
// The line typed into a new SSH shell: exports of the refused variables that are shell
// names, cd to the start folder, the start-up command, joined by " && " and ended by a
// line feed; none when there is nothing to send.
std::optional<std::string> startupLine(const HostPayload& host,
                                       const std::vector<std::string>& rejectedRequests);

}  // namespace halvo

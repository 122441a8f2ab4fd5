#pragma once
// An interactive SSH shell as a terminal channel.
#include "core/channels/transport_channel.h"
#include "core/ssh/ssh_channel.h"

#include <memory>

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

}  // namespace halvo

#pragma once
// A telnet connection as a terminal channel, and its opener.
#include "core/channels/channel_opener.h"
#include "core/channels/transport_channel.h"
#include "core/telnet/telnet_client.h"

#include <memory>

namespace halvo {

class TelnetChannel final : public TransportChannel<TelnetClient> {
    Q_OBJECT
  public:
    explicit TelnetChannel(std::unique_ptr<TelnetClient> client);
    ~TelnetChannel() override;

  protected:
    void closeTransport() override;
};

// Connects to the host's address and port, telling the terminal's size.
class TelnetOpener final : public ChannelOpener {
  public:
    QCoro::Task<OpenedChannel> open(HostPayload host, OpenContext context) const override;
};

}  // namespace halvo

#pragma once
// A telnet connection as a terminal channel.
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

}  // namespace halvo

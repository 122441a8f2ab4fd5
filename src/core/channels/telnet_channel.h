#pragma once
// A telnet connection as a terminal channel.
#include "core/channels/terminal_channel.h"

#include <memory>

namespace halvo {

class TelnetClient;

class TelnetChannel final : public TerminalChannel {
    Q_OBJECT
  public:
    explicit TelnetChannel(std::unique_ptr<TelnetClient> client);
    ~TelnetChannel() override;

    void write(const QByteArray& bytes) override;
    void resize(int cols, int rows, int pixelWidth, int pixelHeight) override;
    void close() override;

  protected:
    void pauseTransport(bool paused) override;

  private:
    std::unique_ptr<TelnetClient> _client;
};

}  // namespace halvo

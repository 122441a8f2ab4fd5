#pragma once
// An interactive SSH shell as a terminal channel.
#include "core/channels/terminal_channel.h"

#include <memory>

namespace halvo {

class SshChannel;
struct SshChannelEnd;

class SshShellChannel final : public TerminalChannel {
    Q_OBJECT
  public:
    // Takes the shell session that SshConnection::shell opened.
    explicit SshShellChannel(std::unique_ptr<SshChannel> session);
    ~SshShellChannel() override;

    // Standard output and standard error both reach output(), in arrival order.
    void write(const QByteArray& bytes) override;
    void resize(int cols, int rows, int pixelWidth, int pixelHeight) override;
    // Closing from this side is a clean end.
    void close() override;

    // An exit status gives a clean end with that code, an exit signal a clean end
    // without one; a session that closed with neither was lost.
    static ChannelEnd endOf(const SshChannelEnd& end);

  protected:
    void pauseTransport(bool paused) override;

  private:
    std::unique_ptr<SshChannel> _session;
};

}  // namespace halvo

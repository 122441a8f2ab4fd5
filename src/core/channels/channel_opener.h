#pragma once
// Opening a host's terminal channel, one opener per transport. The session that asks
// gives an OpenContext: the terminal's size, and how to reach the host over SSH (with the
// questions and the trust of a new key answered through the request it makes). An opener
// knows nothing of the session beyond that.
#include "core/channels/terminal_channel.h"
#include "core/ssh/ssh_service.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace halvo {

class SshConnection;

struct ChannelSize {
    int cols = 80;
    int rows = 24;
};

struct OpenContext {
    // The terminal's size now: read when the channel opens, which may be after the view
    // has laid it out.
    std::function<ChannelSize()> size;
    // Whether the session stopped wanting this channel (closed, or reconnected anew).
    std::function<bool()> cancelled;
    // The sign-in to a host over SSH: its credentials, jump, known keys and questions.
    std::function<SshConnectRequest(const HostPayload&)> sshRequest;
    // An SSH connection that lasts with the channel: the session holds it, so closing the
    // session closes it too.
    std::function<void(std::shared_ptr<SshConnection>)> keepConnection;
    // What the session learns from the host over an SSH connection that does not last
    // (mosh's), awaited before that connection closes.
    std::function<QCoro::Task<void>(std::shared_ptr<SshConnection>)> identify;
};

struct OpenedChannel {
    // None when the session was cancelled on the way.
    std::unique_ptr<TerminalChannel> channel;
    // Typed into the channel once its output runs; not tracked, not remembered.
    std::optional<QByteArray> firstInput;
};

class ChannelOpener {
  public:
    virtual ~ChannelOpener() = default;
    // Throws the transport's Failure (SshFailure, TelnetFailure, SerialFailure, ...).
    virtual QCoro::Task<OpenedChannel> open(HostPayload host, OpenContext context) const = 0;
};

// Signs in to `host` over SSH with the context's request.
QCoro::Task<std::shared_ptr<SshConnection>> connectOverSsh(HostPayload host, OpenContext context);

}  // namespace halvo

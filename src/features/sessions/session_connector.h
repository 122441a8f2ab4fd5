#pragma once
// Connecting one session: the opener its host's protocol calls for (or the local shell, or
// SSH with its file client for a files session), the channel hooked to the terminal, the
// recording's start, and what is learnt on the way (a trusted host key, the host's system,
// when it was last connected). The manager hands it a SessionLink for the questions it
// asks and what it tells, and gets back how the attempt went.
#include "core/channels/channel_opener.h"
#include "core/ssh/ssh_service.h"
#include "features/sessions/session_state.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace halvo {

class ProviderContainer;
class SshConnection;
class VaultRepository;
struct SessionRuntime;

// How the connector reaches the session it connects. Every call is about this one attempt.
struct SessionLink {
    // Whether this attempt is still the session's (not closed, not replaced by a reconnect).
    std::function<bool()> current;
    HostKeyCallback askAboutHostKey;
    AuthPrompter askForInput;
    // The session is connected and shows (its output may still be held back).
    std::function<void()> connected;
    // The channel (or a files session's connection) ended after connecting; told once.
    std::function<void(ChannelEnd)> ended;
    // The host's system, found while connecting.
    std::function<void(std::string osId)> osFound;
    // Keys typed into the terminal.
    std::function<void(std::string_view)> typed;
};

struct ConnectResult {
    // Set when the attempt failed; none when it connected or was let go on the way.
    std::optional<QString> error;
    std::optional<QString> errorDetail;
};

class SessionConnector {
  public:
    // `owner` holds the work that goes on after a connection is up.
    SessionConnector(QObject& owner, ProviderContainer& container, SshDeadlines deadlines);

    // Connects `state` through `runtime`; a failure comes back in the result.
    QCoro::Task<ConnectResult> connect(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                       SessionLink link);

  private:
    QCoro::Task<void> _connectSteps(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                    SessionLink link);
    QCoro::Task<void> _connectHost(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                   SessionLink link);
    OpenContext _context(const SessionState& state, const std::shared_ptr<SessionRuntime>& runtime,
                         const SessionLink& link, const std::string& hostItemId, const HostPayload& host);
    QCoro::Task<void> _openFiles(HostPayload host, OpenContext context,
                                 std::shared_ptr<SessionRuntime> runtime, SessionLink link);
    QCoro::Task<void> _trust(KnownHostPayload key);
    void _hook(const std::shared_ptr<SessionRuntime>& runtime, const SessionLink& link);
    QCoro::Task<void> _sizeSettled(std::shared_ptr<SessionRuntime> runtime);
    void _watchFiles(const std::shared_ptr<SessionRuntime>& runtime, const SessionLink& link);
    QCoro::Task<void> _attach(SessionState state, std::shared_ptr<SessionRuntime> runtime, SessionLink link,
                              std::unique_ptr<TerminalChannel> channel);
    // Settles the size and starts the recording; false when the session went meanwhile.
    QCoro::Task<bool> _startRecording(SessionState state, std::shared_ptr<SessionRuntime> runtime,
                                      SessionLink link);
    QCoro::Task<void> _identify(std::string hostItemId, HostPayload host,
                                std::shared_ptr<SshConnection> connection,
                                std::function<void(std::string)> osFound);
    QCoro::Task<void> _saveLastConnected(std::string hostItemId);

    QObject& _owner;
    ProviderContainer& _container;
    VaultRepository& _vault;
    SshDeadlines _deadlines;
};

}  // namespace halvo

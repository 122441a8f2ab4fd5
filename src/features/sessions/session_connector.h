#pragma once
// Connecting one session of the session manager: the transport its kind and host call
// for (a local shell, telnet, serial, SSH for a terminal or for files, mosh started over
// SSH), the channel hooked to the terminal, the recording's start, and what is learnt on
// the way (a trusted host key, the host's system, when it was last connected). The
// questions it asks and the state it publishes stay with the manager.
#include "core/ssh/ssh_service.h"
#include "features/sessions/session_manager.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace halvo {

class SshConnection;
class TerminalChannel;
class VaultRepository;

class SessionConnector {
  public:
    using Runtime = SessionManager::Runtime;

    SessionConnector(SessionManager& manager, ProviderContainer& container, SshDeadlines deadlines);

    // Connects session `id` through the runtime it has now; a failure becomes its error.
    QCoro::Task<void> connect(std::string id);

  private:
    QCoro::Task<void> _connectSteps(std::string id, std::shared_ptr<Runtime> runtime);
    SshConnectRequest _sshRequest(const std::string& id, const HostPayload& host);
    QCoro::Task<std::shared_ptr<SshConnection>> _sshConnect(std::string id, HostPayload host);
    QCoro::Task<void> _trust(KnownHostPayload key);
    QCoro::Task<void> _connectMosh(std::string id, std::shared_ptr<Runtime> runtime, HostPayload host,
                                   std::string hostItemId);
    QCoro::Task<void> _startShell(std::string id, std::shared_ptr<Runtime> runtime, HostPayload host);
    void _hook(const std::string& id, const std::shared_ptr<Runtime>& runtime);
    QCoro::Task<void> _sizeSettled(std::shared_ptr<Runtime> runtime);
    void _watchFiles(const std::string& id, const std::shared_ptr<Runtime>& runtime);
    QCoro::Task<void> _attach(std::string id, std::shared_ptr<Runtime> runtime,
                              std::unique_ptr<TerminalChannel> channel);
    QCoro::Task<void> _identify(std::string id, std::string hostItemId, HostPayload host,
                                std::shared_ptr<SshConnection> connection);
    QCoro::Task<void> _saveLastConnected(std::string hostItemId);

    SessionManager& _manager;
    ProviderContainer& _container;
    VaultRepository& _vault;
    SshDeadlines _deadlines;
};

}  // namespace halvo

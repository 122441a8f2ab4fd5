#pragma once
// The peers and the unlocked vault every sessions test shares, started once per program:
// sshd with an agent and both proxies, telnetd, the fake account server and a registered
// account in one provider container.
#include "core/state/provider.h"
#include "models/vault_payload.h"
#include "support/feature_world.h"
#include "support/run_task.h"
#include "support/telnetd_server.h"

#include <memory>
#include <string>

namespace halvo {
class SessionManager;
class VaultRepository;
class TerminalModel;
}  // namespace halvo

namespace halvo::test {

struct SessionWorld : FeatureWorld {
    std::unique_ptr<MicrosocksProcess> socks;
    std::unique_ptr<TinyproxyProcess> http;
    std::unique_ptr<TelnetdServer> telnetd;
    std::string password = kWorldPassword;

    void start() override;
    void stop() override;
};

SessionWorld& world();
VaultRepository& vault();
SessionManager& manager();

// Saves a host and returns its item.
VaultItem saveHost(const HostPayload& host);
// An SSH host on the fixture's sshd signing in with the test user's password.
HostPayload sshHost(int port = 0);
// All text of a terminal's buffer.
std::string screenText(const TerminalModel& model);
// Waits until the session's terminal shows `text`.
bool waitForText(const std::string& sessionId, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(15));
// Asks the session's shell for its terminal size until it answers `rows` and `columns`.
bool waitForShellSize(const std::string& sessionId, int rows, int columns);
// Answers every host-key question with yes while it waits.
bool waitConnected(const std::string& sessionId, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Closes every session and lets the teardowns finish.
void closeEverything();

}  // namespace halvo::test

#pragma once
// Opening SSH connections, and the public-key helpers of the vault screens.
#include "core/ssh/host_credentials.h"
#include "core/ssh/ssh_connection.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

enum class HostKeyVerdict { trusted, unknown, changed };

struct HostKeyPrompt {
    std::string host;
    int port = 22;
    std::string keyType;
    std::string fingerprint;
    HostKeyVerdict verdict = HostKeyVerdict::unknown;
    std::optional<KnownHostPayload> existing;
};

struct AuthPromptItem {
    bool echo = false;
    std::string text;
};

struct AuthPrompt {
    std::string name;
    std::string instruction;
    std::vector<AuthPromptItem> prompts;
};

using HostKeyCallback = std::function<QCoro::Task<bool>(HostKeyPrompt)>;
using TrustCallback = std::function<QCoro::Task<void>(KnownHostPayload)>;
using AuthPrompter = std::function<QCoro::Task<std::optional<std::vector<std::string>>>(AuthPrompt)>;

// Real deadlines; tests shorten them.
struct SshDeadlines {
    std::chrono::milliseconds tcpConnect{20000};
    std::chrono::milliseconds proxyHandshake{20000};
    std::chrono::milliseconds signIn{20000};
};

struct SshConnectRequest {
    HostKeyCallback onHostKey;
    SshCredentials credentials;
    std::string host;
    std::optional<SshJumpTarget> jump;
    // Keyed by KnownHostPayload::keyFor(host, port).
    std::map<std::string, KnownHostPayload> knownHosts;
    SshTransportOptions options;
    TrustCallback onTrust;
    int port = 22;
    AuthPrompter prompter;  // optional
    SshDeadlines deadlines;
};

class SshService {
  public:
    // Throws SshFailure (or an AgentFailure while listing the agent's keys).
    static QCoro::Task<std::unique_ptr<SshConnection>> connect(SshConnectRequest request);

    // "SHA256:..." of the second field of an OpenSSH public-key line, or none.
    static std::optional<std::string> fingerprintOfPublicKey(std::string_view line);
    // The sentence refusing a private key that reads but must not be used: one asking for too
    // costly a key derivation (found before deriving anything, see keyDerivationProblem), or
    // one whose parts do not belong together. None for every other key, readable or not.
    // Derives the key, so never on the event loop.
    static std::optional<QString> keyRefusal(const std::string& privateKey,
                                             const std::optional<std::string>& passphrase);
    // The OpenSSH public-key line of the first key in a private-key text, or none; none too
    // for a key asking for too costly a key derivation. Derives the key, so never on the
    // event loop.
    static std::optional<std::string> derivePublicKey(const std::string& privateKey,
                                                      const std::string& comment,
                                                      const std::optional<std::string>& passphrase);
};

}  // namespace halvo

#pragma once
// What a host record needs to connect: its sign-in material, its transport settings and
// its jump host, resolved against the items of the vault before any network activity.
#include "models/vault_payload.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo {

struct SshCredentials {
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> privateKey;
    std::optional<std::string> passphrase;
    std::optional<std::string> certificate;
    bool useAgent = false;
};

struct SshTransportOptions {
    int keepAliveSeconds = 30;  // 0 or less: no keep-alive
    HostProxy proxy;
    bool forwardAgent = false;
};

struct SshJumpTarget {
    SshCredentials credentials;
    std::string hostname;
    SshTransportOptions options;
    int port = 22;
};

// `items` is the vault state's item list (tombstones included). Throws SshFailure.
SshCredentials resolveCredentials(const HostPayload& host, const std::vector<VaultItem>& items);
std::optional<SshJumpTarget> resolveJump(const HostPayload& host, const std::vector<VaultItem>& items);
SshTransportOptions transportOptionsFor(const HostPayload& host);

}  // namespace halvo

#pragma once
// The vault holder and the sorted lists the screens show.
#include "core/state/provider.h"
#include "core/vault/vault_repository.h"

#include <map>
#include <string>
#include <vector>

namespace halvo {

// Options for the repository that vaultProvider creates (tests point it at their own folders).
VaultOptions& vaultProviderOptions();

extern const Provider<VaultRepository> vaultProvider;
// Live hosts: most recently connected first (never connected counts as 0), then by name ignoring case.
extern const Provider<Computed<std::vector<VaultItem>>> hostsProvider;
// Live SSH keys and credentials by name ignoring case.
extern const Provider<Computed<std::vector<VaultItem>>> sshKeysProvider;
extern const Provider<Computed<std::vector<VaultItem>>> credentialsProvider;
// "host:port" to the live pinned host key; a later item with the same key wins.
extern const Provider<Computed<std::map<std::string, KnownHostPayload>>> knownHostsProvider;

std::vector<VaultItem> sortedHosts(const VaultState& state);
std::vector<VaultItem> sortedByName(const VaultState& state, VaultItemKind kind);
std::map<std::string, KnownHostPayload> knownHostsByKey(const VaultState& state);

}  // namespace halvo

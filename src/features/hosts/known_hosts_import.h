#pragma once
// Pinning the host keys of an OpenSSH known_hosts file, and the sheet that shows one pinned
// key. The vault screen calls both.
#include "core/ssh/known_hosts.h"
#include "core/state/provider.h"
#include "core/vault/vault_state.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace halvo {

class HSheet;

// 0 for the best key type, none for a type without a rank.
std::optional<int> knownHostTypeRank(const std::string& keyType);
// One entry per host and port, in the order of their first entry, the best-ranked type kept.
std::vector<KnownHostEntry> chooseKnownHostEntries(const std::vector<KnownHostEntry>& entries);

struct KnownHostsPlan {
    std::vector<KnownHostEntry> toPin;
    int differing = 0;
};
KnownHostsPlan planKnownHostsImport(const std::vector<KnownHostEntry>& chosen,
                                    const std::map<std::string, KnownHostPayload>& pinned);
// What an import leaves out, for its message.
struct KnownHostsLeftOut {
    int uncheckableHosts = 0;                   // hosts whose every key is of a type Halvo cannot check
    std::vector<std::string> uncheckableTypes;  // those types, each once, in file order
    int unmatchedNames = 0;                     // names ssh never looks up
    int unmatchedHashes = 0;                    // hashed names that stand for no host of the vault
};
// The hosts and names `parseKnownHosts` skipped that no chosen entry stands for.
KnownHostsLeftOut knownHostsLeftOut(const std::vector<KnownHostEntry>& chosen,
                                    const KnownHostsSkipped& skipped);
QString knownHostsImportMessage(int pinned, int differing, const KnownHostsLeftOut& leftOut = {});
// The hosts and ports a hashed name of known_hosts may stand for: the vault's hosts and pins.
std::vector<KnownHostName> knownHostNamesOf(const VaultState& state);

// Reads ~/.ssh/known_hosts, or a file the user picks, and pins the keys the vault lacks.
QCoro::Task<void> importKnownHosts(QWidget* context, ProviderContainer& container);

// The details of a pinned key, its fingerprint to copy and "Stop trusting", which closes the
// sheet and then calls `onForget`.
HSheet* showKnownHostDetail(QWidget* context, ProviderContainer& container, const VaultItem& item,
                            std::function<void()> onForget);
// "Dec 14, 2026 3:04 PM" in local time.
QString pinnedTimeText(std::int64_t millisecondsSinceEpoch);

}  // namespace halvo

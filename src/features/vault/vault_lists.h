#pragma once
// What the vault screen shows, worked out from the vault state: the three lists, the
// search filter, and the words of the delete question.
#include "core/vault/vault_state.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo {

enum class VaultTab { credentials, keys, knownHosts };

inline constexpr VaultTab kVaultTabs[] = {VaultTab::credentials, VaultTab::keys, VaultTab::knownHosts};

QString labelOf(VaultTab tab);

// The tab's whole list: credentials and keys by name ignoring case, pinned keys in item order.
std::vector<VaultItem> vaultListFor(VaultTab tab, const VaultState& state);

// Items whose name contains the trimmed query, ignoring case; order kept.
std::vector<VaultItem> filterVaultItems(const std::vector<VaultItem>& items, const QString& query);

// Names of the hosts (in the given order) that refer to `itemId` as credential or key.
QStringList dependentHostNames(const std::string& itemId, const std::vector<VaultItem>& hosts);

QString deleteTitle(const QString& name);
QString deleteMessage(const QStringList& hostNames);

// "ssh-ed25519  ·  SHA256:..."
QString knownHostSubtitle(const KnownHostPayload& pin);
// "Dec 14, 2026" in local time.
QString pinnedDate(std::int64_t millisecondsSinceEpoch);

}  // namespace halvo

/*
 * Builds one provider that creates the VaultRepository from shared options, and four computed
 * views over that repository's state() that are tied to its changed signal. Hosts are ordered by
 * last connection and then by lower-cased name. SSH keys and credentials are ordered by
 * lower-cased name. Known hosts are keyed by hostname and port.
 */
#include "core/vault/vault_providers.h"

#include <QString>

#include <algorithm>

namespace halvo {

namespace {

// Lowers through QString, so letters beyond ASCII are folded as well.
std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Sorts by a precomputed lower-case name so that each name is lowered once.
template <typename Less>
std::vector<VaultItem> sortItems(std::vector<VaultItem> items, Less less) {
    // Each item is paired with its lowered name, so the comparator never lowers a name again;
    // stable_sort keeps state order for equal keys.
    std::vector<std::pair<std::string, VaultItem>> keyed;
    keyed.reserve(items.size());
    for (VaultItem& item : items) keyed.emplace_back(lower(item.name()), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), less);
    std::vector<VaultItem> out;
    out.reserve(keyed.size());
    for (auto& [name, item] : keyed) out.push_back(std::move(item));
    return out;
}

template <typename V>
Provider<Computed<V>> derived(V (*compute)(const VaultState&)) {
    // The computed value reads state(), the stored items, not latest() with writes still in
    // flight.
    return {[compute](ProviderContainer& container) {
        VaultRepository* repository = &container.read(vaultProvider);
        return std::make_unique<Computed<V>>(repository, &VaultRepository::changed,
                                             [repository, compute] { return compute(repository->state()); });
    }};
}

std::vector<VaultItem> sshKeys(const VaultState& state) {
    return sortedByName(state, VaultItemKind::sshKey);
}
std::vector<VaultItem> credentials(const VaultState& state) {
    return sortedByName(state, VaultItemKind::credential);
}

}  // namespace

VaultOptions& vaultProviderOptions() {
    // A single static object: changes reach only repositories that vaultProvider creates
    // afterwards.
    static VaultOptions options;
    return options;
}

const Provider<VaultRepository> vaultProvider{
    [](ProviderContainer&) { return std::make_unique<VaultRepository>(vaultProviderOptions()); }};

const Provider<Computed<std::vector<VaultItem>>> hostsProvider = derived(&sortedHosts);
const Provider<Computed<std::vector<VaultItem>>> sshKeysProvider = derived(&sshKeys);
const Provider<Computed<std::vector<VaultItem>>> credentialsProvider = derived(&credentials);
const Provider<Computed<std::map<std::string, KnownHostPayload>>> knownHostsProvider =
    derived(&knownHostsByKey);

std::vector<VaultItem> sortedHosts(const VaultState& state) {
    auto lastConnected = [](const VaultItem& item) {
        return item.as<HostPayload>()->lastConnectedAt.value_or(0);
    };
    return sortItems(state.ofKind(VaultItemKind::host), [&](const auto& a, const auto& b) {
        const auto ta = lastConnected(a.second), tb = lastConnected(b.second);
        // A larger timestamp sorts first, so 200 comes before 100. A host that has never connected
        // counts as 0, and when times tie the name decides.
        if (ta != tb) return ta > tb;
        return a.first < b.first;
    });
}

std::vector<VaultItem> sortedByName(const VaultState& state, VaultItemKind kind) {
    return sortItems(state.ofKind(kind), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::map<std::string, KnownHostPayload> knownHostsByKey(const VaultState& state) {
    std::map<std::string, KnownHostPayload> out;
    for (const VaultItem& item : state.ofKind(VaultItemKind::knownHost)) {
        const auto* known = item.as<KnownHostPayload>();
        out.insert_or_assign(KnownHostPayload::keyFor(known->hostname, known->port), *known);
    }
    return out;
}

}  // namespace halvo

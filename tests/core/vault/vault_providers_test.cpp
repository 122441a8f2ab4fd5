/*
 * Tests the provider container and the lists derived from the vault. Providers are built lazily on
 * their first read, cached per container, and destroyed in the reverse order of creation. A
 * factory may read other providers, and that read creates them first. The host list derived from
 * the vault repository is re-published each time the repository emits changed. The sort and key
 * rules behind the host and known-host lists are checked on a hand-built state.
 */
#include "core/vault/vault_providers.h"
#include "core/ssh/host_probe_provider.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace halvo;

namespace vault_providers_tests {

// Builds a vault item holding a host payload with the given name and last-connected time. Revision
// and both timestamps are zero and the item is not marked for push; `deleted` makes it a
// tombstone, which the sorted host list must leave out.
VaultItem host(std::string id, std::string name, std::optional<std::int64_t> lastConnected,
               bool deleted = false) {
    auto payload = std::make_shared<HostPayload>();
    payload->name_ = std::move(name);
    payload->lastConnectedAt = lastConnected;
    return VaultItem{std::move(id), payload, 0, 0, 0, deleted, false};
}

// Builds a known-host item; knownHostsByKey indexes these by "hostname:port", so two items with
// the same hostname and port collide.
VaultItem known(std::string id, std::string hostname, int port, std::string fingerprint) {
    auto payload = std::make_shared<KnownHostPayload>();
    payload->hostname = std::move(hostname);
    payload->port = port;
    payload->fingerprint = std::move(fingerprint);
    return VaultItem{std::move(id), payload, 0, 0, 0, false, false};
}

// Keeps the ids in list order so a whole ordering can be compared in one assertion.
std::vector<std::string> ids(const std::vector<VaultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// The holders log their creation and destruction, so the final log shows both the creation order
// and the destruction order.
TEST(ProviderContainerTest, CreatesOnFirstReadAndDestroysInReverseOrder) {
    std::vector<std::string> log;
    struct Holder {
        std::vector<std::string>* log;
        std::string name;
        ~Holder() { log->push_back("drop " + name); }
    };
    const Provider<Holder> first{[&](ProviderContainer&) {
        log.push_back("make first");
        return std::make_unique<Holder>(Holder{&log, "first"});
    }};
    // Reading `first` inside this factory makes `first` a dependency, so it is built before
    // `second` finishes, even though only `second` is read below.
    const Provider<Holder> second{[&](ProviderContainer& c) {
        c.read(first);
        log.push_back("make second");
        return std::make_unique<Holder>(Holder{&log, "second"});
    }};
    {
        ProviderContainer container;
        EXPECT_FALSE(container.exists(second));
        // The first read of `second` creates it, and `first` along with it.
        Holder& a = container.read(second);
        // A second read returns the same object rather than building a new one.
        EXPECT_EQ(&a, &container.read(second));
        EXPECT_TRUE(container.exists(first));
        // Only "drop" lines written while the factories ran are removed here; the drops logged at
        // the closing brace come from the container itself.
        log.erase(std::remove_if(log.begin(), log.end(), [](auto& l) { return l.rfind("drop", 0) == 0; }),
                  log.end());  // temporaries moved into the holders
    }
    // "second" is created last and dropped first, so the container destroys in reverse creation
    // order.
    EXPECT_EQ(log, (std::vector<std::string>{"make first", "make second", "drop second", "drop first"}));
}

TEST(ProviderContainerTest, DerivedListsFollowTheRepository) {
    QTemporaryDir folder;
    // The data folder is set before the container first reads the vault provider, so the
    // repository opens an empty vault in a throwaway directory.
    vaultProviderOptions().dataFolder = folder.path();
    ProviderContainer container;
    auto& hosts = container.read(hostsProvider);
    int changes = 0;
    QObject::connect(&hosts, &Notifier::changed, [&] { ++changes; });
    EXPECT_TRUE(hosts.value().empty());
    // Emitting the repository's changed signal makes the host list re-derive and notify exactly
    // once; with no items it is still empty.
    Q_EMIT container.read(vaultProvider).changed();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(hosts.value().empty());
}

TEST(VaultListsTest, HostOrderAndKnownHostKeys) {
    VaultState state;
    state.items = {
        host("a", "beta", std::nullopt), host("b", "Alpha", 500),       host("c", "alpha2", 500),
        host("d", "zed", 900),           host("e", "gone", 999, true),  host("f", "Able", std::nullopt),
        known("k1", "h", 22, "one"),     known("k2", "h", 2222, "two"), known("k3", "h", 22, "three")};
    // Most recently connected first (d at 900, then b and c at 500), then the hosts never
    // connected. Ties are broken by name. The deleted host e is left out even though it has the
    // latest time.
    EXPECT_EQ(ids(sortedHosts(state)), (std::vector<std::string>{"d", "b", "c", "f", "a"}));
    // k1 and k3 share "h:22", and the later item in the list wins, so that key holds "three"; the
    // other port keeps its own entry.
    const auto keys = knownHostsByKey(state);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.at("h:22").fingerprint, "three");
    EXPECT_EQ(keys.at("h:2222").fingerprint, "two");
}

TEST(ProviderContainerTest, HostProbeReadsTheVaultHolder) {
    QTemporaryDir folder;
    vaultProviderOptions().dataFolder = folder.path();
    ProviderContainer container;
    // The probe is cached like every provider: two reads return one object.
    HostProbe& probe = container.read(hostProbeProvider);
    EXPECT_EQ(&probe, &container.read(hostProbeProvider));
    // Building the probe reads the vault provider as a dependency, so the vault exists without
    // being read directly.
    EXPECT_TRUE(container.exists(vaultProvider));
    // Nothing to detect in an empty vault: the run ends without connecting anywhere.
    test::runTask(probe.probeUnidentified());
    // After the run finishes, no host is left in the probing set.
    EXPECT_TRUE(probe.probing().empty());
}

}  // namespace vault_providers_tests

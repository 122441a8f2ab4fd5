#pragma once
// What every vault-screen test shares, started once per program: sshd whose sessions see
// their own temporary HOME (so installed keys land in a folder of this program and sign in
// from there), the fake account server, and an unlocked vault in one provider container
// with scripted platform services.
#include "core/state/provider.h"
#include "models/vault_payload.h"
#include "support/feature_world.h"
#include "support/platform/fake_platform.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace halvo {
class VaultRepository;
}

namespace halvo::test {

struct VaultWorld : FeatureWorld {
    std::unique_ptr<QTemporaryDir> home;  // HOME of the sshd sessions
    FakeClipboard* clipboard = nullptr;
    FakeEnvironment* environment = nullptr;
    FakeClock* clock = nullptr;

    void start() override;
    void stop() override;
};

VaultWorld& world();
ProviderContainer& container();
VaultRepository& vault();

// The sessions' ~/.ssh/authorized_keys, and a way to start it over.
QString authorizedKeysPath();
QByteArray authorizedKeys();
void resetAuthorizedKeys();

// Saves a payload and returns its item.
VaultItem saveItem(std::shared_ptr<const VaultPayload> payload);
// Deletes every live item, so a test starts from an empty vault.
void clearVault();
// An SSH host on the fixture's sshd that signs in with the test user's password from a
// saved credential.
VaultItem savePasswordHost(const std::string& name = "fixture");
// Pins the fixture's host keys so that sign-in needs no question.
void pinFixtureHostKeys();

}  // namespace halvo::test

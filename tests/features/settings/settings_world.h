#pragma once
// One provider container over a temporary data folder, pointed at the fake account server,
// shared by every settings test of the program; each test signs up a fresh account. The
// program has no keyring: its device cannot keep a key.
#include "core/vault/vault_repository.h"
#include "support/feature_world.h"
#include "support/platform/fake_platform.h"
#include "support/run_task.h"

#include <memory>
#include <string>

namespace halvo::test {

inline const std::string kPassword = kWorldPassword;

struct SettingsWorld : FeatureWorld {
    SettingsWorld() { withKeyring = false; }
    FakeFileDialogs* dialogs = nullptr;
    FakeLinkOpener* links = nullptr;

    void start() override;
};

SettingsWorld& world();
VaultRepository& vault();
// Signs the shared device out if needed and registers a new account there; its e-mail.
std::string freshAccount();
// Another device of the same server, signed out, with its own folder.
std::unique_ptr<VaultRepository> otherDevice(const QTemporaryDir& folder);
// Saves a host named `name` and returns its id.
std::string saveHost(VaultRepository& repo, const std::string& name);

}  // namespace halvo::test

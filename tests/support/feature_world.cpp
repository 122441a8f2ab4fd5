#include "support/feature_world.h"

#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "support/registered_vault.h"
#include "support/run_task.h"

namespace halvo::test {

FeatureWorld::~FeatureWorld() = default;

VaultRepository& FeatureWorld::vault() const {
    return container->read(vaultProvider);
}

void FeatureWorld::open(const QString& keyringService) {
    RegisteredVault prepared = prepareVault(keyringService);
    server = std::move(prepared.server);
    folder = std::move(prepared.folder);
    container = std::make_unique<ProviderContainer>();
}

void FeatureWorld::startSshd(const SshdOptions& options, bool withAgent) {
    sshd = std::make_unique<SshdServer>(options);
    if (!withAgent) return;
    agent = std::make_unique<SshAgentProcess>();
    agent->add(sshd->keys().ed25519Path);
    SshAgentProcess::setEnvironment(agent->socketPath());
}

void FeatureWorld::bootstrap() {
    VaultRepository& repo = vault();
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(server->url()));
}

void FeatureWorld::signUp(const std::string& email, const std::string& password) {
    registerVault(*container, server->url(), email, password);
}

void FeatureWorldEnvironment::SetUp() {
    _world = _make();
    if (_world->withKeyring) _keyring.SetUp();
    qputenv("SHELL", "/bin/sh");
    _publish(_world.get());
    _world->start();
}

void FeatureWorldEnvironment::TearDown() {
    if (_world) {
        _world->stop();
        if (_world->container) waitUntil([this] { return !_world->vault().state().syncing; });
        const bool keyring = _world->withKeyring;
        _publish(nullptr);
        _world.reset();
        if (keyring) _keyring.TearDown();
    }
}

}  // namespace halvo::test

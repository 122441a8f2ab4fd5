/*
 * prepareVault starts a fake account server and a temporary folder. It points the global vault
 * provider options at that folder and at a fresh keyring service name. The returned struct keeps
 * both alive. registerVault then drives the repository's bootstrap, server choice and registration
 * to completion, in order.
 */
#include "support/registered_vault.h"

#include "core/vault/vault_providers.h"
#include "support/run_task.h"

#include <QUuid>

namespace halvo::test {

RegisteredVault prepareVault(const QString& servicePrefix) {
    RegisteredVault vault;
    vault.server = std::make_unique<FakeAccountServer>();
    vault.server->start();
    vault.folder = std::make_unique<QTemporaryDir>();
    vaultProviderOptions().dataFolder = vault.folder->path();
    // Id128 gives 32 hex digits with no braces or hyphens, so each call gets its own keyring
    // service.
    vaultProviderOptions().secureService =
        servicePrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    return vault;
}

void registerVault(ProviderContainer& container, const QString& serverUrl, const std::string& email,
                   const std::string& password) {
    VaultRepository& repo = container.read(vaultProvider);
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(serverUrl));
    runTask(repo.registerAccount(email, password, std::nullopt));
}

}  // namespace halvo::test

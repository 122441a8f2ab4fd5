#pragma once
// The vault the screen tests' worlds stand on: an account on a fake server of its own, kept
// in a temporary folder under a keyring service of its own.
#include "core/state/provider.h"
#include "support/fake_account_server.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace halvo::test {

struct RegisteredVault {
    std::unique_ptr<FakeAccountServer> server;
    std::unique_ptr<QTemporaryDir> folder;
};

// Starts the server and points the vault providers at a fresh folder and a keyring service
// named `servicePrefix` and a random suffix; call before the container reads the vault.
RegisteredVault prepareVault(const QString& servicePrefix);
// Bootstraps the container's vault and registers `email` on the server at `serverUrl`.
void registerVault(ProviderContainer& container, const QString& serverUrl, const std::string& email,
                   const std::string& password);

}  // namespace halvo::test

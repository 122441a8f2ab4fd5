/*
 * Prepares an account with one stored password credential and one host aimed at the sshd fixture,
 * driving the vault repository directly through its own provider container: bootstrap, server
 * address, registration, then the two saves.
 */
#include "prepared_account.h"

#include "core/state/provider.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "models/vault_payload.h"
#include "support/run_task.h"

#include <memory>

namespace halvo::test {

using namespace std::chrono_literals;

void prepareAccountWithHost(const FakeAccountServer& server, const SshdServer& sshd, const std::string& email,
                            const std::string& password) {
    ProviderContainer container;
    VaultRepository& repo = container.read(vaultProvider);
    runTask(repo.bootstrap());
    runTask(repo.setServerUrl(server.url()));
    runTask(repo.registerAccount(email, password, std::nullopt));
    auto credential = std::make_shared<CredentialPayload>();
    credential->name_ = "fixture login";
    credential->username = SshdServer::userName().toStdString();
    credential->password = SshdServer::password();
    // The host points at the credential by this id, so the credential is saved first.
    const std::string credentialId = runTask(repo.saveItem(credential));
    auto host = std::make_shared<HostPayload>();
    host->name_ = "fixture";
    host->hostname = sshd.host();
    host->port = sshd.port();
    host->username = SshdServer::userName().toStdString();
    host->credentialId = credentialId;
    runTask(repo.saveItem(host));
    // Returns once syncing stops with nothing pending, or after 20 seconds.
    waitUntil([&] { return !repo.state().syncing && repo.state().pendingCount() == 0; }, 20s);
}

}  // namespace halvo::test

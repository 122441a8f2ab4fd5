/*
 * Builds the shared settings test world and the helpers tests call on it. A file-scope pointer is
 * registered through addFeatureWorld during static initialization. start() opens the provider
 * container, turns device authentication off, installs fake file dialogs and a fake link opener,
 * then bootstraps. world() and vault() dereference that pointer, so they need start() to have run
 * first.
 */
#include "settings_world.h"

#include "core/vault/vault_providers.h"
#include "platform/platform_services.h"

#include <QUuid>

#include <atomic>

namespace halvo::test {

namespace {

VaultOptions optionsFor(const QString& folder) {
    VaultOptions options;
    options.dataFolder = folder;
    options.secureService =
        QStringLiteral("HalvoSettingsTest-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    options.deviceCanAuthenticate = []() -> QCoro::Task<bool> { co_return false; };
    return options;
}

SettingsWorld* shared = nullptr;

[[maybe_unused]] auto* const registered = addFeatureWorld(shared);

}  // namespace

void SettingsWorld::start() {
    open(QStringLiteral("HalvoSettingsTest"));
    vaultProviderOptions().deviceCanAuthenticate = optionsFor(folder->path()).deviceCanAuthenticate;
    dialogs = fake<FakeFileDialogs>(fileDialogsProvider);
    links = fake<FakeLinkOpener>(linkOpenerProvider);
    bootstrap();
}

SettingsWorld& world() {
    return *shared;
}

VaultRepository& vault() {
    return world().container->read(vaultProvider);
}

std::string freshAccount() {
    static std::atomic<int> counter{0};
    VaultRepository& repo = vault();
    // Any running sync is waited out before faults are cleared, the device signs out, or the
    // server URL changes.
    waitUntil([&] { return !repo.state().syncing; });
    world().server->clearFaults();
    if (repo.state().status != VaultStatus::signedOut) runTask(repo.signOut());
    runTask(repo.setServerUrl(world().server->url()));
    const std::string email = "settings" + std::to_string(++counter) + "@example.com";
    runTask(repo.registerAccount(email, kPassword, std::nullopt));
    return email;
}

std::unique_ptr<VaultRepository> otherDevice(const QTemporaryDir& folder) {
    auto repo = std::make_unique<VaultRepository>(optionsFor(folder.path()));
    runTask(repo->bootstrap());
    runTask(repo->setServerUrl(world().server->url()));
    return repo;
}

std::string saveHost(VaultRepository& repo, const std::string& name) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = name;
    host->hostname = name + ".example.com";
    return runTask(repo.saveItem(host));
}

}  // namespace halvo::test

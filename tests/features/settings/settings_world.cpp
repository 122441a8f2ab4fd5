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

}  // namespace

SettingsWorld& world() {
    static SettingsWorld* made = [] {
        auto* w = new SettingsWorld;
        w->server = std::make_unique<FakeAccountServer>();
        if (w->server->start() == 0) throw std::runtime_error("the fake account server did not start");
        w->folder = std::make_unique<QTemporaryDir>();
        vaultProviderOptions() = optionsFor(w->folder->path());
        w->container = std::make_unique<ProviderContainer>();
        w->dialogs = new FakeFileDialogs;
        w->container->set(fileDialogsProvider, std::unique_ptr<FileDialogs>(w->dialogs));
        w->links = new FakeLinkOpener;
        w->container->set(linkOpenerProvider, std::unique_ptr<LinkOpener>(w->links));
        VaultRepository& repo = w->container->read(vaultProvider);
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(w->server->url()));
        return w;
    }();
    return *made;
}

VaultRepository& vault() {
    return world().container->read(vaultProvider);
}

std::string freshAccount() {
    static std::atomic<int> counter{0};
    VaultRepository& repo = vault();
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

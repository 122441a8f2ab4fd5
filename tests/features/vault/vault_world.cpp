#include "vault_world.h"

#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "platform/platform_services.h"
#include "support/keyring_session.h"
#include "support/registered_vault.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace halvo::test {

namespace {

VaultWorld* shared = nullptr;

class WorldEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        keyring.SetUp();
        HalvoTheme::apply(*qApp, Brightness::dark);
        shared = new VaultWorld();
        VaultWorld& w = *shared;
        w.home = std::make_unique<QTemporaryDir>();
        const QString home = w.home->path();
        SshdOptions options;
        options.extraConfig = {QStringLiteral("SetEnv HOME=") + home, QStringLiteral("Match all"),
                               QStringLiteral("    AuthorizedKeysFile ") + home + "/.ssh/authorized_keys"};
        w.sshd = std::make_unique<SshdServer>(options);
        const QByteArray user = SshdServer::userName().toUtf8();
        if (const passwd* pw = ::getpwnam(user.constData())) {
            if (::chown(home.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0)
                ADD_FAILURE() << "chown home";
        }
        RegisteredVault vault = prepareVault(QStringLiteral("HalvoVaultScreens"));
        w.server = std::move(vault.server);
        w.folder = std::move(vault.folder);
        w.container = std::make_unique<ProviderContainer>();
        auto clipboard = std::make_unique<FakeClipboard>();
        w.clipboard = clipboard.get();
        w.container->set<Clipboard>(clipboardProvider, std::move(clipboard));
        auto environment = std::make_unique<FakeEnvironment>();
        w.environment = environment.get();
        w.container->set<halvo::Environment>(environmentProvider, std::move(environment));
        auto clock = std::make_unique<FakeClock>();
        w.clock = clock.get();
        w.container->set<Clock>(clockProvider, std::move(clock));
        registerVault(*w.container, w.server->url(), "vault@example.com", "correct horse battery staple");
    }
    void TearDown() override {
        if (shared) {
            waitUntil([] { return !vault().state().syncing; });
            // The session user's files, so the folder can be removed.
            runProgram(QStringLiteral("chown"),
                       {QStringLiteral("-R"), QStringLiteral("root:root"), shared->home->path()});
        }
        delete shared;
        shared = nullptr;
        keyring.TearDown();
    }
    KeyringEnvironment keyring;
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

}  // namespace

VaultWorld& world() {
    return *shared;
}

ProviderContainer& container() {
    return *world().container;
}

VaultRepository& vault() {
    return container().read(vaultProvider);
}

QString authorizedKeysPath() {
    return world().home->path() + "/.ssh/authorized_keys";
}

QByteArray authorizedKeys() {
    QFile f(authorizedKeysPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void resetAuthorizedKeys() {
    const QString ssh = world().home->path() + "/.ssh";
    QFile::remove(ssh);
    QDir(ssh).removeRecursively();
}

VaultItem saveItem(std::shared_ptr<const VaultPayload> payload) {
    const std::string id = runTask(vault().saveItem(std::move(payload)));
    return *vault().state().byId(id);
}

void clearVault() {
    for (const VaultItem& item : vault().state().live()) runTask(vault().deleteItem(item.id));
}

VaultItem savePasswordHost(const std::string& name) {
    auto credential = std::make_shared<CredentialPayload>();
    credential->name_ = name + " login";
    credential->username = SshdServer::userName().toStdString();
    credential->password = SshdServer::password();
    const VaultItem saved = saveItem(credential);
    auto host = std::make_shared<HostPayload>();
    host->name_ = name;
    host->hostname = world().sshd->host();
    host->port = world().sshd->port();
    host->username = SshdServer::userName().toStdString();
    host->authMethod = SshAuthMethod::password;
    host->credentialSource = CredentialSource::vault;
    host->credentialId = saved.id;
    return saveItem(host);
}

void pinFixtureHostKeys() {
    // One pin per host and port: the key type sshd offers first.
    auto pin = std::make_shared<KnownHostPayload>();
    pin->hostname = world().sshd->host();
    pin->port = world().sshd->port();
    pin->keyType = "ssh-ed25519";
    pin->fingerprint = world().sshd->hostKeyFingerprint().toStdString();
    pin->firstSeenAt = 1'765'700'000'000;
    saveItem(pin);
}

}  // namespace halvo::test

/*
 * Builds the shared world for the vault-screen feature tests, then gives tests short helpers that
 * read that world and seed the vault. start() runs in this order: it starts sshd with HOME and
 * authorized_keys pointed at a fresh temporary folder, hands that folder to the session user,
 * opens the screens, swaps in the fake clipboard, environment and clock, and signs up. Every free
 * helper goes through world(), so it depends on shared having been set. stop() waits for sync to
 * end before handing the folder back.
 */
#include "vault_world.h"

#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "platform/platform_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace halvo::test {

namespace {

VaultWorld* shared = nullptr;

// The call runs during static initialisation of this file. The pointer is kept only so that the
// call is made.
[[maybe_unused]] auto* const registered = addFeatureWorld(shared);

}  // namespace

void VaultWorld::start() {
    HalvoTheme::apply(*qApp, Brightness::dark);
    home = std::make_unique<QTemporaryDir>();
    const QString homePath = home->path();
    SshdOptions options;
    // The sshd sessions get HOME set to the temporary folder, and Match all reads authorized_keys
    // from inside it, so keys that a test installs land where authorizedKeys() reads them.
    options.extraConfig = {QStringLiteral("SetEnv HOME=") + homePath, QStringLiteral("Match all"),
                           QStringLiteral("    AuthorizedKeysFile ") + homePath + "/.ssh/authorized_keys"};
    startSshd(options, false);
    const QByteArray user = SshdServer::userName().toUtf8();
    // If the session user is unknown, the chown is skipped without a failure. If the user is
    // known, a failed chown is recorded but start goes on.
    if (const passwd* pw = ::getpwnam(user.constData())) {
        if (::chown(homePath.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0)
            ADD_FAILURE() << "chown home";
    }
    open(QStringLiteral("HalvoVaultScreens"));
    clipboard = fake<FakeClipboard>(clipboardProvider);
    environment = fake<FakeEnvironment>(environmentProvider);
    clock = fake<FakeClock>(clockProvider);
    signUp("vault@example.com");
}

void VaultWorld::stop() {
    // This waits before changing owners, so a sync still running does not fail partway through.
    waitUntil([] { return !halvo::test::vault().state().syncing; });
    // The session user's files, so the folder can be removed.
    runProgram(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("root:root"), home->path()});
}

// This dereferences shared unchecked. It is only valid after the world has been set up.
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
    // .ssh may exist as either a plain file or a folder. The first call removes the file form and
    // the second removes the folder form.
    QFile::remove(ssh);
    QDir(ssh).removeRecursively();
}

VaultItem saveItem(std::shared_ptr<const VaultPayload> payload) {
    const std::string id = runTask(vault().saveItem(std::move(payload)));
    // This dereferences the lookup by id without a check. It assumes the saved item is already in
    // state when the task returns.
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
    // The credential is saved first so that its id exists for the host's credentialId.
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
    // The value is fixed, so the saved pin is the same on every run.
    pin->firstSeenAt = 1'765'700'000'000;
    saveItem(pin);
}

}  // namespace halvo::test

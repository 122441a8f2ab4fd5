/*
 * Shared setup for the hosts tests: one HostsWorld is registered with the feature-world machinery,
 * and its start brings up sshd, opens a vault container, puts fakes in place of file dialogs,
 * environment and clipboard, and signs up. The free functions reach the vault and session manager
 * through that world's provider container, so world() must be called only once start has run.
 * Vault helpers run the asynchronous repository calls to completion with runTask. window lazily
 * makes one shared top-level widget, which stop deletes.
 */
#include "hosts_world.h"

#include "core/vault/vault_providers.h"
#include "design/halvo_theme.h"
#include "features/sessions/session_manager.h"
#include "platform/platform_services.h"
#include "support/screenshots.h"

#include <QDir>

namespace halvo::test {

namespace {

// Passed to addFeatureWorld during static initialisation; world() dereferences it without a check.
HostsWorld* shared = nullptr;
QWidget* shownWindow = nullptr;

// Registration happens as a side effect of this initialiser; the value itself is never used.
[[maybe_unused]] auto* const registered = addFeatureWorld(shared);

}  // namespace

void HostsWorld::start() {
    startSshd();
    open(QStringLiteral("HalvoHosts"));
    // The fakes are installed in the container before signUp runs.
    dialogs = fake<FakeFileDialogs>(fileDialogsProvider);
    environment = fake<FakeEnvironment>(environmentProvider);
    clipboard = fake<FakeClipboard>(clipboardProvider);
    signUp("hosts@example.com");
}

void HostsWorld::stop() {
    // Resetting the pointer lets a later window() call build a fresh window.
    delete shownWindow;
    shownWindow = nullptr;
    closeSessions();
}

HostsWorld& world() {
    return *shared;
}

ProviderContainer& container() {
    return *world().container;
}

VaultRepository& vault() {
    return container().read(vaultProvider);
}

SessionManager& manager() {
    return container().read(sessionManagerProvider);
}

void clearVault() {
    // Ids are gathered first and deleted afterwards, so the loop never walks the items while
    // deleteItem changes the vault's state; items already marked deleted are skipped.
    std::vector<std::string> ids;
    for (const VaultItem& item : vault().state().items)
        if (!item.deleted) ids.push_back(item.id);
    for (const std::string& id : ids) runTask(vault().deleteItem(id));
}

std::string saveItem(std::shared_ptr<VaultPayload> payload) {
    return runTask(vault().saveItem(std::move(payload)));
}

const VaultItem& itemOf(const std::string& id) {
    const VaultItem* item = vault().state().byId(id);
    // Throws instead of returning a null reference when the id is unknown.
    if (!item) throw std::runtime_error("no item " + id);
    return *item;
}

std::vector<VaultItem> liveItems(VaultItemKind kind) {
    std::vector<VaultItem> out;
    for (const VaultItem& item : vault().state().items)
        if (!item.deleted && item.kind() == kind) out.push_back(item);
    return out;
}

HostPayload fixtureHost() {
    HostPayload host;
    host.name_ = "fixture";
    host.hostname = world().sshd->host();
    host.port = world().sshd->port();
    host.username = SshdServer::userName().toStdString();
    host.authMethod = SshAuthMethod::password;
    host.credentialSource = CredentialSource::inline_;
    host.inlinePassword = SshdServer::password();
    return host;
}

bool connects(const VaultItem& host, bool* askedHostKey) {
    // Accepts the host key whenever the session asks. The wait ends when the session disappears,
    // connects or fails, with a 25 second limit. The result is true only if the session still
    // exists and is connected afterwards.
    const std::string id = manager().openTerminal(host);
    bool asked = false;
    const bool ok = waitUntil(
                        [&] {
                            const auto s = manager().byId(id);
                            if (!s) return true;
                            if (s->phase == SessionPhase::awaitingHostKey) {
                                asked = true;
                                manager().resolveHostKey(id, true);
                            }
                            return s->phase == SessionPhase::connected || s->phase == SessionPhase::failed;
                        },
                        std::chrono::seconds(25)) &&
                    manager().byId(id) && manager().byId(id)->phase == SessionPhase::connected;
    if (askedHostKey) *askedHostKey = asked;
    return ok;
}

void closeSessions() {
    manager().closeAll();
    // A fixed 100 ms pause lets the closing sessions go through the event loop.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
}

QWidget& window() {
    if (!shownWindow) {
        shownWindow = new QWidget;
        // The shell paints the page background in the application; here the window does.
        QPalette palette = shownWindow->palette();
        // Without the palette fill the window's background would not match the theme colour the
        // screenshots expect; 1100 by 900 is larger than the widest screen the tests open.
        palette.setColor(QPalette::Window, HalvoTheme::colors(shownWindow).background);
        shownWindow->setPalette(palette);
        shownWindow->setAutoFillBackground(true);
        shownWindow->resize(1100, 900);
        shownWindow->show();
    }
    return *shownWindow;
}

void grab(QWidget* widget, const QString& name) {
    saveShot(widget, QStringLiteral("hosts"), name);
}

}  // namespace halvo::test

#pragma once
// What every hosts test shares, started once per program: sshd with an ssh-agent holding a
// key, the fake account server, a registered and unlocked vault in one provider container,
// and scripted file dialogs, environment and clipboard.
#include "core/state/provider.h"
#include "models/vault_payload.h"
#include "support/feature_world.h"
#include "support/platform/fake_platform.h"
#include "support/run_task.h"

#include <QWidget>

#include <memory>
#include <string>

namespace halvo {
class VaultRepository;
class SessionManager;
}  // namespace halvo

namespace halvo::test {

struct HostsWorld : FeatureWorld {
    FakeFileDialogs* dialogs = nullptr;
    FakeEnvironment* environment = nullptr;
    FakeClipboard* clipboard = nullptr;

    void start() override;
    void stop() override;
};

HostsWorld& world();
ProviderContainer& container();
VaultRepository& vault();
SessionManager& manager();

// Removes every item, so that each test starts from an empty vault.
void clearVault();
std::string saveItem(std::shared_ptr<VaultPayload> payload);
const VaultItem& itemOf(const std::string& id);
std::vector<VaultItem> liveItems(VaultItemKind kind);
// An SSH host on the fixture's sshd signing in with the test user's password.
HostPayload fixtureHost();
// Opens a terminal on the host and waits until it is connected; `askedHostKey` tells
// whether the session asked about the host key on the way.
bool connects(const VaultItem& host, bool* askedHostKey = nullptr);
void closeSessions();

// A window the size of a desktop, shown offscreen, for sheets and screens.
QWidget& window();
// Saves `widget` as artefacts/hosts/<name>.png.
void grab(QWidget* widget, const QString& name);

}  // namespace halvo::test

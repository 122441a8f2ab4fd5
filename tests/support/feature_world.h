#pragma once
// The set-up every feature test program shares, started once per program: a private keyring,
// the fake account server, a vault in a temporary folder under a keyring service of its own,
// one provider container, and on request sshd and an ssh-agent holding its key. Each folder's
// world derives from it and adds its own peers and fakes in `start`.
#include "core/state/provider.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/sshd_fixture.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvo {
class VaultRepository;
}

namespace halvo::test {

inline const std::string kWorldPassword = "correct horse battery staple";

class FeatureWorld {
  public:
    virtual ~FeatureWorld();

    std::unique_ptr<SshdServer> sshd;
    std::unique_ptr<SshAgentProcess> agent;
    std::unique_ptr<FakeAccountServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ProviderContainer> container;
    // A world whose tests need a device without a keyring sets this off in its constructor.
    bool withKeyring = true;

    VaultRepository& vault() const;

    // Puts `fake` in the container in place of the real service; the container owns it.
    template <typename Fake, typename Service>
    Fake* fake(const Provider<Service>& provider, std::unique_ptr<Fake> fake = std::make_unique<Fake>()) {
        Fake* raw = fake.get();
        container->set<Service>(provider, std::move(fake));
        return raw;
    }

    // Called once before the first test, with the keyring running unless `withKeyring` is off.
    virtual void start() = 0;
    // Called once after the last test, before the vault's last sync is awaited.
    virtual void stop() {}

  protected:
    // Starts the server, points the vault providers at a fresh folder and a keyring service
    // named `keyringService` and a random suffix, and makes the container.
    void open(const QString& keyringService);
    // Starts sshd, and with `withAgent` an ssh-agent holding the fixture's ed25519 key that
    // this process's SSH_AUTH_SOCK points at.
    void startSshd(const SshdOptions& options = {}, bool withAgent = true);
    // Bootstraps the vault and points it at the server, signed out.
    void bootstrap();
    // Bootstraps the vault and registers `email` there.
    void signUp(const std::string& email, const std::string& password = kWorldPassword);
};

// Runs a world for the whole program: made before the first test, on a private keyring,
// and gone after the last.
class FeatureWorldEnvironment : public ::testing::Environment {
  public:
    using Make = std::unique_ptr<FeatureWorld> (*)();
    using Publish = void (*)(FeatureWorld*);
    FeatureWorldEnvironment(Make make, Publish publish) : _make(make), _publish(publish) {}
    void SetUp() override;
    void TearDown() override;

  private:
    Make _make;
    Publish _publish;
    std::unique_ptr<FeatureWorld> _world;
    KeyringEnvironment _keyring;
};

// Registers `World` as the program's world; `world()` of the folder returns `*slot`.
template <typename World>
::testing::Environment* addFeatureWorld(World*& slot) {
    static World** target = &slot;
    return ::testing::AddGlobalTestEnvironment(
        new FeatureWorldEnvironment([] { return std::unique_ptr<FeatureWorld>(new World); },
                                    [](FeatureWorld* made) { *target = static_cast<World*>(made); }));
}

}  // namespace halvo::test

// A Secret Service that takes every request and never answers, on a private session bus
// of this program's own: the keyring of a desktop that hangs. Start-up must still finish,
// in a bounded time, as on a device without a keyring.
#include "app/auth_gate.h"
#include "app/halvo_root.h"
#include "core/storage/secure_store.h"
#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "support/keyring_session.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Owns org.freedesktop.secrets and swallows every call to it without a reply.
class SilentSecretService : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() == QDBusMessage::MethodCallMessage) ++calls;
        return true;  // taken, and never answered
    }
    int calls = 0;
};

class SilentKeyring : public ::testing::Environment {
  public:
    void SetUp() override {
        bus = std::make_unique<KeyringSession>();
        bus->start(false);
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->busAddress().toUtf8());
        QDBusConnection owner = QDBusConnection::connectToBus(bus->busAddress(), QStringLiteral("silent"));
        ASSERT_TRUE(owner.isConnected()) << owner.lastError().message().toStdString();
        ASSERT_TRUE(owner.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
        ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus.reset();
    }
    static inline std::unique_ptr<KeyringSession> bus;
    static inline SilentSecretService service;
};

[[maybe_unused]] auto* const silentKeyring = ::testing::AddGlobalTestEnvironment(new SilentKeyring);

}  // namespace

// The first request runs out its limit; the keyring still owes that answer, so the rest of
// start-up does not queue behind it: the service sees one request in all, and start-up ends
// as without a keyring.
TEST(SilentKeyring, StartUpWaitsOnceWithinItsLimitAndGoesOnWithoutTheKeyring) {
    QTemporaryDir data;
    VaultOptions options;
    options.dataFolder = data.path();
    options.secureService = QStringLiteral("HalvoSilentKeyringTest");
    options.keyringWaitLimit = std::chrono::seconds(2);
    options.deviceCanAuthenticate = []() -> QCoro::Task<bool> { co_return false; };
    VaultRepository repository(options);
    const int callsBefore = SilentKeyring::service.calls;

    bool done = false;
    std::exception_ptr error;
    auto run = [](VaultRepository* repo, bool* finished, std::exception_ptr* failure) -> QCoro::Task<void> {
        try {
            co_await repo->bootstrap();
        } catch (...) {
            *failure = std::current_exception();
        }
        *finished = true;
    };
    auto bootstrapping = run(&repository, &done, &error);
    EXPECT_TRUE(waitUntil([&] { return repository.waitingForKeyring() || done; }, std::chrono::seconds(30)))
        << "start-up never waited for the keyring";
    EXPECT_FALSE(done) << "start-up ended without waiting for the keyring";
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(120)))
        << "start-up was still waiting for a keyring that never answers";
    ASSERT_FALSE(error);
    EXPECT_EQ(repository.state().status, VaultStatus::signedOut);
    EXPECT_FALSE(repository.state().keychainAvailable);
    EXPECT_EQ(SilentKeyring::service.calls - callsBefore, 1)
        << "requests after the unanswered one were sent to the keyring too";
}

// One store alone: a request that runs out of time reads as nothing and marks the store
// unavailable; a write while the keyring still owes an answer fails without waiting.
TEST(SilentKeyring, ARequestPastTheLimitFailsAndTheNextDoesNotQueueBehindIt) {
    SecureStore store(QStringLiteral("HalvoSilentKeyringTest"), std::chrono::seconds(1));
    EXPECT_FALSE(runTask(store.readDeviceId(), std::chrono::seconds(60)).has_value());
    EXPECT_FALSE(store.available());
    EXPECT_TRUE(store.waiting());
    const int callsBefore = SilentKeyring::service.calls;
    EXPECT_FALSE(runTask(store.writeDeviceId("id"), std::chrono::seconds(60)));
    EXPECT_EQ(SilentKeyring::service.calls, callsBefore);
}

// The real root over that keyring: after a few seconds the start-up screen says what it
// waits for, and once the limit has passed the signed-out pages follow.
TEST(SilentKeyring, TheStartUpScreenSaysItWaitsForTheKeyringThenGoesOn) {
    QTemporaryDir data;
    vaultProviderOptions().dataFolder = data.path();
    vaultProviderOptions().secureService = QStringLiteral("HalvoSilentKeyringTest");
    // Long past the screen's own few seconds, so the note has time to show on a slow machine.
    vaultProviderOptions().keyringWaitLimit = std::chrono::seconds(20);
    {
        ProviderContainer container;
        HalvoRoot root(container);
        root.resize(1000, 700);
        root.show();
        QWidget* note = root.findChild<QWidget*>(QStringLiteral("keyringNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_FALSE(note->isVisible());
        ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }, std::chrono::seconds(30)))
            << "the start-up screen never said it waits for the keyring";
        EXPECT_EQ(root.current()->objectName(), QStringLiteral("startingScreen"));
        saveShot(&root, QStringLiteral("app"), QStringLiteral("starting-waits-for-keyring"));
        ASSERT_TRUE(waitUntil([&] { return root.current() == root.gate(); }, std::chrono::seconds(90)))
            << "start-up never went on without the keyring";
        EXPECT_FALSE(container.read(vaultProvider).state().keychainAvailable);
    }
    vaultProviderOptions() = VaultOptions();
}

// Against a real Secret Service (gnome-keyring in a private D-Bus session).
#include "core/storage/secure_store.h"
#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using test::runTask;

// The child run of this program that starts without any session bus.
constexpr char kChildBusVariable[] = "HALVO_TEST_LATER_BUS";

// The shared keyring session is registered only in the parent run; the child run started by
// AvailabilityFollowsTheKeychain has the variable set and uses no such environment. Because the
// registration happens during static initialization, it is in place before any test runs.
const bool keyringRegistered = [] {
    if (qEnvironmentVariableIsEmpty(kChildBusVariable))
        ::testing::AddGlobalTestEnvironment(new test::KeyringEnvironment);
    return true;
}();

class SecureStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // In the child run only the disabled test is meant to run, so every fixture test skips.
        if (!qEnvironmentVariableIsEmpty(kChildBusVariable)) GTEST_SKIP() << "child run";
    }
};

TEST_F(SecureStoreTest, KeepsTheThreeSecretsAndClearAllKeepsTheDeviceId) {
    SecureStore store;
    EXPECT_EQ(runTask(store.readTokens()), std::nullopt);
    EXPECT_TRUE(store.available()) << "an absent key is an answer";

    EXPECT_TRUE(runTask(store.writeTokens(R"({"access_token":"a","refresh_token":"r"})")));
    EXPECT_TRUE(runTask(store.writeDeviceId("5b0c3f4e-8f1a-4d5e-9c1b-2a3b4c5d6e7f")));
    EXPECT_TRUE(runTask(store.writeQuickUnlockKey("q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=")));
    EXPECT_TRUE(runTask(store.writeTokens("ünïcode ✓")));  // overwrite

    // Another store object sees the same entries.
    SecureStore other;
    EXPECT_EQ(runTask(other.readTokens()), "ünïcode ✓");
    EXPECT_EQ(runTask(other.readQuickUnlockKey()), "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=");

    // clearAll removes the tokens and the quick unlock key but keeps the device id.
    runTask(other.clearAll());
    EXPECT_EQ(runTask(store.readTokens()), std::nullopt);
    EXPECT_EQ(runTask(store.readQuickUnlockKey()), std::nullopt);
    EXPECT_EQ(runTask(store.readDeviceId()), "5b0c3f4e-8f1a-4d5e-9c1b-2a3b4c5d6e7f");
    runTask(store.clearQuickUnlockKey());  // already gone: still fine
    EXPECT_TRUE(store.available());
}

TEST_F(SecureStoreTest, AvailabilityFollowsTheKeychain) {
    // The bus is process-wide state, so the run without one happens in a child process.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no bus address and no DISPLAY, the child can't find a session bus; the real address
    // travels in the child variable for later use.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QString::fromLatin1(kChildBusVariable), test::KeyringEnvironment::session()->busAddress());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary again, filtered to the one test whose DISABLED_ prefix keeps it
    // out of ordinary runs.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecureStoreWithoutBus.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(SecureStoreWithoutBus, DISABLED_GoesUnavailableAndBack) {
    const QByteArray later = qgetenv(kChildBusVariable);
    ASSERT_FALSE(later.isEmpty());
    SecureStore store;
    // available starts true before any call; each failed read, write or remove turns it false.
    EXPECT_TRUE(store.available());
    EXPECT_EQ(runTask(store.read(SecureStore::deviceIdKey)), std::nullopt);
    EXPECT_FALSE(store.available());
    EXPECT_FALSE(runTask(store.write(SecureStore::deviceIdKey, "x")));
    EXPECT_FALSE(store.available());
    runTask(store.remove(SecureStore::deviceIdKey));  // silent
    EXPECT_FALSE(store.available());

    // The keychain comes back: the next successful read sets the flag again.
    qputenv("DBUS_SESSION_BUS_ADDRESS", later);
    EXPECT_EQ(runTask(store.read(SecureStore::quickUnlockKeyKey)), std::nullopt);
    EXPECT_TRUE(store.available());
}

}  // namespace
}  // namespace halvo

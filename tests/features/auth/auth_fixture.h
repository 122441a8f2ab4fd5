/*
 * Runs one fake account server for the whole suite and gives each test its own device: a fresh
 * temporary data folder, a keyring service name, an email address and a repository. SetUp resets
 * the server's faults, recorded requests and capabilities before startRepository builds and
 * bootstraps the repository, pointing it at the server when it comes up signed out. restart waits
 * for syncing to end, drops the repository and builds another over the same folder and service.
 * ScriptedConfirmer lets a test set what confirmation reports and counts how often it was asked.
 */
#pragma once
// A device for the account forms: its own data folder and keyring service, a repository
// pointed at the shared fake account server, and ways to reach each vault status.
#include "core/vault/vault_repository.h"
#include "platform/user_confirmer.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace halvo::test {

inline const std::string kMasterPassword = "correct horse battery staple";

// A confirmer the test answers by hand.
class ScriptedConfirmer : public UserConfirmer {
  public:
    bool can = true;
    std::vector<BiometricKind> kinds{BiometricKind::fingerprint};
    std::optional<bool> answer = true;  // nothing: throws
    int asked = 0;

    QCoro::Task<bool> canConfirm() override { co_return can; }
    QCoro::Task<std::vector<BiometricKind>> enrolledBiometrics() override { co_return kinds; }
    QCoro::Task<bool> confirm(QString, UserConfirmOptions) override {
        ++asked;
        // The throw is inside the coroutine, so the Failure reaches the caller when the task is
        // awaited.
        if (!answer) throw Failure(QStringLiteral("The platform could not ask."));
        co_return *answer;
    }
};

class AuthTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new FakeAccountServer;
        ASSERT_NE(server->start(), 0);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        server->clearFaults();
        server->clearRequests();
        server->setCapabilities(false, false);
        static std::atomic<int> counter{0};
        email = "person" + std::to_string(++counter) + "@example.com";
        // Id128 gives the UUID as bare hex digits, so each test has its own keyring entries.
        service = QStringLiteral("HalvoAuthTest-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        startRepository();
    }
    void TearDown() override {
        // The repository must not be destroyed while it is still syncing.
        if (repo) waitUntil([&] { return !repo->state().syncing; });
    }

    void startRepository() {
        VaultOptions options;
        options.dataFolder = folder.path();
        options.secureService = service;
        // Copied so the lambda keeps the value from build time; changing quickCapable afterwards
        // takes effect only after restart.
        const bool quick = quickCapable;
        options.deviceCanAuthenticate = [quick]() -> QCoro::Task<bool> { co_return quick; };
        repo = std::make_unique<VaultRepository>(options);
        runTask(repo->bootstrap());
        // The server URL is set only when bootstrap leaves the repository signed out.
        if (repo->state().status == VaultStatus::signedOut) runTask(repo->setServerUrl(server->url()));
    }
    void restart() {
        waitUntil([&] { return !repo->state().syncing; });
        repo.reset();
        startRepository();
    }
    void registerAccount() {
        runTask(repo->registerAccount(email, kMasterPassword, std::nullopt));
        // A failed ASSERT returns only from this helper, and the calling test goes on running.
        ASSERT_EQ(repo->state().status, VaultStatus::unlocked);
    }
    bool sawRequest(const QString& path) const { return server->count(path) > 0; }

    static inline FakeAccountServer* server = nullptr;
    bool quickCapable = false;
    QTemporaryDir folder;
    QString service;
    std::string email;
    std::unique_ptr<VaultRepository> repo;
};

}  // namespace halvo::test

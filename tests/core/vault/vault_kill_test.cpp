// Halvo killed with SIGKILL while it works: this program runs itself again as the child, a
// device on a data folder of the parent's choosing that reports each step on its output;
// the parent kills it at those steps and opens the folder as the next start would.
#include "core/crypto/vault_crypto.h"
#include "core/vault/vault_repository.h"
#include "models/json.h"
#include "support/die_with_parent.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "vault_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace halvo;
using halvo::test::FakeAccountServer;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace vault_kill_tests {

// Set in the child only: the data folder and keyring service it works on, and its round.
using halvo::test::kKillChildFolder;
using halvo::test::VaultDevice;
constexpr const char* kChildFolder = kKillChildFolder;
constexpr char kChildService[] = "HALVO_TEST_KILL_SERVICE";
constexpr char kChildRound[] = "HALVO_TEST_KILL_ROUND";

const std::string kOldPassword = "correct horse battery staple";
const std::string kNewPassword = "a whole new password";

bool inChild() {
    return !qEnvironmentVariableIsEmpty(kChildFolder);
}

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::shared_ptr<HostPayload> hostNamed(std::string name) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = std::move(name);
    host->hostname = "127.0.0.1";
    return host;
}

// Straight to the pipe, unbuffered: what the parent reads has been done.
void report(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

std::unique_ptr<VaultRepository> openDevice(const QString& folder, const QString& service) {
    VaultOptions options;
    options.dataFolder = folder;
    options.secureService = service;
    options.deviceCanAuthenticate = []() -> QCoro::Task<bool> { co_return true; };
    auto repo = std::make_unique<VaultRepository>(options);
    runTask(repo->bootstrap());
    return repo;
}

// --- the child ---------------------------------------------------------------------------------

// Saves until killed: new items, and every third save an edit of one saved before.
TEST(VaultKillChild, DISABLED_SavesUntilKilled) {
    ASSERT_TRUE(inChild());
    auto repo = openDevice(qEnvironmentVariable(kChildFolder), qEnvironmentVariable(kChildService));
    runTask(repo->unlockWithStoredKey());
    std::vector<std::string> ids;
    for (const VaultItem& item : repo->state().live()) ids.push_back(item.id);
    const std::string round = qEnvironmentVariable(kChildRound).toStdString();
    for (std::size_t n = 0;; ++n) {
        const bool edit = n % 3 == 2;
        const std::string id = edit ? ids[(n * 7919) % ids.size()] : newId();
        const std::string name = "round " + round + " save " + std::to_string(n);
        report("saving " + id + " " + name);
        runTask(repo->saveItem(hostNamed(name), id));
        report("saved " + id + " " + name);
        if (!edit) ids.push_back(id);
    }
}

// Changes the master password, then waits to be killed.
TEST(VaultKillChild, DISABLED_ChangesThePassword) {
    ASSERT_TRUE(inChild());
    auto repo = openDevice(qEnvironmentVariable(kChildFolder), qEnvironmentVariable(kChildService));
    runTask(repo->unlock(kOldPassword));
    report("unlocked");
    runTask(repo->changeMasterPassword(kOldPassword, kNewPassword), std::chrono::minutes(5));
    report("changed");
    waitUntil([] { return false; }, std::chrono::minutes(5));
}

// --- the parent --------------------------------------------------------------------------------

// One run of the child on a folder, and the lines it reported.
struct Child {
    Child(const char* test, const QString& folder, const QString& service, int round = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildFolder), folder);
        env.insert(QString::fromLatin1(kChildService), service);
        env.insert(QString::fromLatin1(kChildRound), QString::number(round));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setChildProcessModifier(test::dieWithParent);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=VaultKillChild.DISABLED_%1").arg(QLatin1String(test)),
                       QStringLiteral("--gtest_also_run_disabled_tests")});
        started = process.waitForStarted(30000);
    }
    ~Child() {
        if (process.state() != QProcess::NotRunning) kill();
    }
    void read() {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            lines.push_back(pending.left(end).toStdString());
            pending.remove(0, end + 1);
        }
    }
    // Waits until the child has reported `count` lines that begin with `word`.
    bool reported(const std::string& word, std::size_t count = 1) {
        return waitUntil(
                   [&] {
                       read();
                       return said(word) >= count || process.state() == QProcess::NotRunning;
                   },
                   std::chrono::minutes(2)) &&
               said(word) >= count;
    }
    std::size_t said(const std::string& word) const {
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(word + " ", 0) == 0 || line == word;
        }));
    }
    void kill() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(30000);
        read();
    }
    std::string errors() { return process.readAllStandardError().right(4000).toStdString(); }

    QProcess process;
    bool started = false;
    QByteArray pending;
    std::vector<std::string> lines;
};

class VaultKillTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new FakeAccountServer;
        ASSERT_NE(server->start(), 0);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { fresh(); }
    // A new device with a new folder, keyring service and account.
    void fresh() {
        server->clearFaults();
        device = std::make_unique<VaultDevice>(*server, /*canConfirm=*/true);
        email = "killed" + std::to_string(++accounts) + "@example.com";
    }
    QString path() const { return device->folder.path(); }
    // Registers an account on the device, lets its first items reach the server, and stops
    // it: the child is the one program on the folder.
    void registerWith(const std::vector<std::shared_ptr<const VaultPayload>>& payloads) {
        runTask(device->repo->registerAccount(email, kOldPassword, std::nullopt));
        Json items = Json::array();
        for (const auto& payload : payloads)
            items.push_back(Json{{"id", newId()}, {"payload", payload->toJson()}});
        if (!items.empty()) {
            const std::string backup = runTask(VaultCrypto::sealBackup(Json{{"items", items}}, "backup"));
            runTask(device->repo->importBackup(backup, "backup"), std::chrono::minutes(2));
        }
        ASSERT_TRUE(device->pushed());
        before = device->shown();
        account = device->state().account->id;
        device->stop();
    }
    // vault.json is one whole readable document, and nothing was kept aside as damaged.
    void expectReadableVaultFile() const {
        const Json vault = device->vaultJson();
        EXPECT_TRUE(vault.is_object() && vault.contains("items") && vault["items"].is_array());
        EXPECT_TRUE(device->keptAside().isEmpty());
    }

    static FakeAccountServer* server;
    static inline int accounts = 0;
    std::unique_ptr<VaultDevice> device;
    std::string email;
    std::string account;
    std::map<std::string, std::string> before;
};

FakeAccountServer* VaultKillTest::server = nullptr;

// Every save the child reported done is there after the kill, whatever it was doing then;
// the save it had begun is there whole or not at all.
TEST_F(VaultKillTest, EverySaveReportedBeforeAKillIsThere) {
    // Enough items that a kill often lands inside a write of the file.
    std::vector<std::shared_ptr<const VaultPayload>> payloads;
    for (int i = 0; i < 2000; ++i) payloads.push_back(hostNamed("fleet " + std::to_string(i)));
    registerWith(payloads);
    std::map<std::string, std::string> expected = before;
    ASSERT_EQ(expected.size(), 2000u);

    const std::size_t killAfter[] = {1, 2, 3, 5, 8, 13, 4, 7};
    std::size_t saves = 0;
    for (std::size_t round = 0; round < std::size(killAfter); ++round) {
        SCOPED_TRACE(round);
        Child child("SavesUntilKilled", path(), device->service, int(round));
        ASSERT_TRUE(child.started);
        ASSERT_TRUE(child.reported("saved", killAfter[round])) << child.errors();
        child.kill();
        ASSERT_EQ(child.process.exitStatus(), QProcess::CrashExit);

        // The save under way when the child died: it may or may not have reached the file.
        std::optional<std::pair<std::string, std::string>> underWay;
        for (const std::string& line : child.lines) {
            const auto id = line.find(' ') + 1;
            const auto name = line.find(' ', id) + 1;
            if (line.rfind("saving ", 0) == 0) underWay = {line.substr(id, name - 1 - id), line.substr(name)};
            if (line.rfind("saved ", 0) == 0) {
                expected[line.substr(id, name - 1 - id)] = line.substr(name);
                underWay.reset();
                ++saves;
            }
        }

        expectReadableVaultFile();
        // Opened as the next start would, off the network so that it writes nothing.
        device->start();
        device->goOffline();
        runTask(device->repo->unlockWithStoredKey());
        EXPECT_FALSE(device->state().notice);
        std::map<std::string, std::string> now = device->shown();
        if (underWay && now.count(underWay->first) && now[underWay->first] == underWay->second)
            expected[underWay->first] = underWay->second;
        EXPECT_EQ(now.size(), expected.size());
        for (const auto& [id, name] : expected) EXPECT_EQ(now[id], name) << id;
        device->stop();
    }
    EXPECT_GE(saves, std::size_t(43));
}

// A password change killed at each of its steps: after the restart the account is the same
// one, the device ends on the password the server holds, and every item is there.
TEST_F(VaultKillTest, APasswordChangeKilledMidWayEndsOnThePasswordTheServerHolds) {
    struct Case {
        const char* what;
        std::optional<FakeAccountServer::Fault> fault;
        std::string ends;
    };
    FakeAccountServer::Fault actedAndHeld = FakeAccountServer::afterActing(204, "/api/v1/account/rekey");
    actedAndHeld.hold = true;
    const Case cases[] = {
        {"while the server had the request but had not acted",
         FakeAccountServer::held("/api/v1/account/rekey"), kOldPassword},
        {"after the server acted, before its answer came", actedAndHeld, kNewPassword},
        {"after the change ended", std::nullopt, kNewPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        registerWith({hostNamed("web"), hostNamed("db")});

        if (c.fault) server->addFault(*c.fault);
        {
            Child child("ChangesThePassword", path(), device->service);
            ASSERT_TRUE(child.started);
            if (c.fault) {
                ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }, std::chrono::minutes(2)))
                    << child.errors();
            } else {
                ASSERT_TRUE(child.reported("changed")) << child.errors();
            }
            child.kill();
        }
        // The server sees the connection go before it would answer on it.
        ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
        server->releaseHeld();
        server->clearFaults();

        device->start();
        ASSERT_EQ(device->state().status, VaultStatus::locked);
        EXPECT_EQ(device->state().account->id, account);
        runTask(device->repo->unlock(c.ends));
        const std::string serverSalt = server->accountRecord(email)["kdf_salt"].get<std::string>();
        // Settled: the record holds the server's salt, and the change noted down is gone.
        ASSERT_TRUE(waitUntil([&] {
            const Json noted =
                Json::parse(device->file("password_change.json").toStdString(), nullptr, false);
            return !device->state().syncing && device->state().account->kdfSalt == serverSalt &&
                   noted.is_object() && !noted.contains("account");
        })) << device->state().syncMessage.value_or("no message").toStdString();
        EXPECT_EQ(device->state().account->id, account);
        EXPECT_EQ(device->shown(), before);

        // From now on only that password opens the vault, after the next start too.
        device->restart();
        const std::string other = c.ends == kOldPassword ? kNewPassword : kOldPassword;
        EXPECT_THROW(runTask(device->repo->unlock(other)), CryptoFailure);
        runTask(device->repo->unlock(c.ends));
        EXPECT_EQ(device->shown(), before);
    }
}

}  // namespace vault_kill_tests

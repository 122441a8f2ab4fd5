// What the repository does with what it finds on the device: a damaged vault or account file
// is kept aside and told, never written over; text it cannot store is refused in its own words.
#include "core/vault/vault_repository.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "vault_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

using namespace halvo;
using halvo::test::FakeAccountServer;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace vault_store_tests {

// The one master password that every account in this file is registered, unlocked and signed in
// with.
const std::string kMasterPassword = "correct horse battery staple";
std::atomic<int> accounts{0};

using halvo::test::VaultDevice;

// Builds a host item with a loopback hostname; only its name is checked later.
std::shared_ptr<HostPayload> host(std::string name) {
    auto payload = std::make_shared<HostPayload>();
    payload->name_ = std::move(name);
    payload->hostname = "127.0.0.1";
    return payload;
}

// Sorted so that comparisons do not depend on the order in which the state lists live items.
std::vector<std::string> liveNames(const VaultState& state) {
    std::vector<std::string> names;
    for (const VaultItem& item : state.live()) names.push_back(item.name());
    std::sort(names.begin(), names.end());
    return names;
}

class VaultStoreTest : public ::testing::Test {
  protected:
    // One fake server serves the whole suite; if start() returns zero, setup fails.
    static void SetUpTestSuite() {
        server = new FakeAccountServer;
        ASSERT_NE(server->start(), 0);
    }
    static void TearDownTestSuite() { delete server; }
    // Without this, faults left by an earlier test would make this test's requests fail.
    void SetUp() override { server->clearFaults(); }
    static std::string newEmail() { return "store" + std::to_string(++accounts) + "@example.com"; }

    static FakeAccountServer* server;
};

FakeAccountServer* VaultStoreTest::server = nullptr;

TEST_F(VaultStoreTest, ADamagedVaultFileIsKeptAsideAndToldAndTheSyncedItemsComeBack) {
    struct Case {
        const char* what;
        std::function<QByteArray(QByteArray)> damage;
    };
    // The three damages are: a changed last byte, a file cut to two thirds (a 900-byte file keeps
    // its first 600), and an empty file.
    const Case cases[] = {
        {"its last byte changed",
         [](QByteArray bytes) {
             bytes.back() = '!';
             return bytes;
         }},
        {"cut short", [](QByteArray bytes) { return bytes.left(bytes.size() * 2 / 3); }},
        {"empty", [](QByteArray) { return QByteArray(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared again for each case, because all cases run inside one test and SetUp runs only
        // once.
        server->clearFaults();
        VaultDevice device(*server);
        const std::string email = newEmail();
        runTask(device.repo->registerAccount(email, kMasterPassword, std::nullopt));
        runTask(device.repo->saveItem(host("synced")));
        // Waits until "synced" has reached the server, so it is the one item the server can give
        // back after the damage.
        ASSERT_TRUE(waitUntil([&] { return device.state().pendingCount() == 0 && !device.state().syncing; }));

        // Two saves the server never takes, then the file is damaged while Halvo is closed.
        server->addFault(FakeAccountServer::status(503, "/api/v1/items", -1));
        // Under the fault, these two saves stay pending and exist only in the local vault file.
        runTask(device.repo->saveItem(host("unsynced one")));
        runTask(device.repo->saveItem(host("unsynced two")));
        // The restart waits until the failed push has marked the repository offline.
        ASSERT_TRUE(waitUntil([&] { return device.state().offline; }));
        device.restart();
        server->clearFaults();
        // The damaged bytes are kept so they can be compared with the file set aside.
        const QByteArray damaged = c.damage(device.file("vault.json"));
        device.put("vault.json", damaged);

        // Unlocking is what meets the damage: exactly one file must be kept aside, byte for byte
        // what was there.
        runTask(device.repo->unlock(kMasterPassword));
        ASSERT_EQ(device.keptAside().size(), 1);
        const QString kept = QDir(device.folder.path()).filePath(device.keptAside().front());
        EXPECT_EQ(device.fileAt(kept), damaged) << "the kept file is not what was there";
        ASSERT_TRUE(device.state().notice);
        // The notice gives the kept file's full path in the platform's native separators.
        EXPECT_EQ(
            *device.state().notice,
            QStringLiteral("Halvo could not read the vault stored on this device, so it kept that file as "
                           "%1. Items that had synced come back from the server; changes that had not "
                           "synced yet are only in that file.")
                .arg(QDir::toNativeSeparators(kept)));

        // The account stays, and what had reached the server comes back whole.
        EXPECT_EQ(device.state().status, VaultStatus::unlocked);
        ASSERT_TRUE(waitUntil([&] { return !device.state().syncing && !device.state().live().empty(); }));
        EXPECT_EQ(liveNames(device.state()), (std::vector<std::string>{"synced"}));
        // A matching revision shows that the vault was rebuilt from the server's copy rather than
        // left empty.
        EXPECT_EQ(device.state().revision, server->vaultRevision(email));

        // Later saves write a new vault file beside it and never touch the kept one.
        runTask(device.repo->saveItem(host("after")));
        // Saving after recovery writes a new vault file and must leave the kept one unchanged.
        EXPECT_EQ(device.fileAt(kept), damaged);
        device.repo->dismissNotice();
        EXPECT_FALSE(device.state().notice);
        // After a restart, the new file holds both items, the dismissed notice does not return,
        // and no second file is kept aside.
        device.restart();
        runTask(device.repo->unlock(kMasterPassword));
        EXPECT_EQ(liveNames(device.state()), (std::vector<std::string>{"after", "synced"}));
        EXPECT_FALSE(device.state().notice);
        EXPECT_EQ(device.keptAside().size(), 1);
    }
}

TEST_F(VaultStoreTest, ADamagedAccountFileKeepsTheVaultBesideItFromTheNextSignIn) {
    VaultDevice device(*server);
    const std::string email = newEmail();
    runTask(device.repo->registerAccount(email, kMasterPassword, std::nullopt));
    server->addFault(FakeAccountServer::status(503, "/api/v1/items", -1));
    runTask(device.repo->saveItem(host("unsynced")));
    ASSERT_TRUE(waitUntil([&] { return device.state().offline; }));
    device.stop();
    server->clearFaults();
    const QByteArray vault = device.file("vault.json");
    QByteArray account = device.file("account.json");
    // Dropping the last byte is enough to make the account file unreadable at the next start.
    account.chop(1);
    device.put("account.json", account);

    // Starting with an unreadable account signs out and keeps two files aside: the account, and
    // its vault with the unsynced save still in it.
    device.start();
    EXPECT_EQ(device.state().status, VaultStatus::signedOut);
    const QStringList kept = device.keptAside();
    // On failure, the names of the kept files are printed.
    ASSERT_EQ(kept.size(), 2) << kept.join(' ').toStdString();
    EXPECT_TRUE(kept[0].startsWith(QStringLiteral("account.damaged-")));
    EXPECT_TRUE(kept[1].startsWith(QStringLiteral("vault.kept-")));
    EXPECT_EQ(device.fileAt(QDir(device.folder.path()).filePath(kept[1])), vault);
    ASSERT_TRUE(device.state().notice);
    EXPECT_TRUE(device.state().notice->startsWith(
        QStringLiteral("Halvo could not read the account stored on this device, so it kept that file as ")));
    EXPECT_TRUE(device.state().notice->endsWith(
        QStringLiteral("The vault of that account is kept as %1.")
            .arg(QDir::toNativeSeparators(QDir(device.folder.path()).filePath(kept[1])))));

    // Signing in again writes a new vault file; the kept one stays as it was.
    runTask(device.repo->setServerUrl(server->url()));
    // The server URL is set again first; signing in then writes a fresh vault file and leaves the
    // kept vault byte-identical.
    runTask(device.repo->signIn(email, kMasterPassword));
    EXPECT_EQ(device.state().status, VaultStatus::unlocked);
    EXPECT_EQ(device.fileAt(QDir(device.folder.path()).filePath(kept[1])), vault);
}

TEST_F(VaultStoreTest, TextThatIsNotUtf8IsRefusedInOurWordsAndNothingChanges) {
    VaultDevice device(*server);
    runTask(device.repo->registerAccount(newEmail(), kMasterPassword, std::nullopt));
    runTask(device.repo->saveItem(host("kept")));
    ASSERT_TRUE(waitUntil([&] { return device.state().pendingCount() == 0 && !device.state().syncing; }));
    const QByteArray before = device.file("vault.json");

    auto snippet = std::make_shared<SnippetPayload>();
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be stored.
    snippet->name_ = "deploy \xff\xfe";
    snippet->command = "make deploy";
    const QString sentence = QStringLiteral(
        "Some of this item's text is not valid UTF-8, so it was not saved. Correct the text and save again.");
    // The save must throw VaultError; returning normally counts as a failure.
    try {
        runTask(device.repo->saveItem(snippet));
        ADD_FAILURE() << "the snippet was saved";
    } catch (const VaultError& e) {
        EXPECT_EQ(e.message(), sentence);
        // what() carries the same sentence as message(), encoded as UTF-8.
        EXPECT_EQ(QString::fromUtf8(e.what()), sentence);
    }
    // A refused save leaves everything as it was: the same live items, nothing pending, and
    // vault.json unchanged.
    EXPECT_EQ(liveNames(device.state()), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(device.state().pendingCount(), 0);
    EXPECT_EQ(device.file("vault.json"), before);
}

}  // namespace vault_store_tests

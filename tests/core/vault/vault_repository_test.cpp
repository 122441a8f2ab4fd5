/*
 * Tests the vault repository from end to end, driving test devices against a fake account server
 * through registration, sign-in, sync between devices, offline saves, password changes, backups
 * and account deletion. One server is started for the whole suite, and each test gets a fresh
 * e-mail address, so accounts from earlier tests never collide. Faults queued on the server shape
 * its next answers: held until released, fixed statuses, rewritten bodies, or failing after the
 * server has acted. The pure helpers pushBatches and mergeRemote are tested directly for their
 * batching, merge and bounding rules. Later sections time the event loop during large merges and
 * check that bent server answers and refused file writes leave stored state unchanged.
 */
#include "core/vault/vault_repository.h"
#include "models/json.h"

#include "core/crypto/base64.h"
#include "core/crypto/vault_crypto.h"
#include "core/errors/user_message.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/refused_writes.h"
#include "support/run_task.h"
#include "vault_device.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>

using namespace halvo;
using halvo::test::FakeAccountServer;
using halvo::test::RefusedWrites;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace vault_repository_tests {

// The one master password most devices register and unlock with.
const std::string kPassword = "correct horse battery staple";
// A child run of this program (vault_kill_test.cpp) uses the keyring of its parent.
const bool keyringRegistered = [] {
    if (qEnvironmentVariableIsEmpty(test::kKillChildFolder))
        ::testing::AddGlobalTestEnvironment(new test::KeyringEnvironment);
    return true;
}();
// Each test draws a new number to make its e-mail address unique on the shared server.
std::atomic<int> counter{0};

// A host payload with a name and a loopback hostname, enough to save as an item.
std::shared_ptr<HostPayload> hostNamed(std::string name) {
    auto host = std::make_shared<HostPayload>();
    host->name_ = std::move(name);
    host->hostname = "127.0.0.1";
    return host;
}

std::string nameOf(const VaultState& state, const std::string& id) {
    const VaultItem* item = state.byId(id);
    return item ? item->name() : std::string("<none>");
}

// Sealed under another key: these never open here.
std::vector<RemoteItem> foreignItems(std::size_t count, std::int64_t firstRev, bool deleted = false) {
    // A new random 32-byte key is made on each call, so no account's key can open these items.
    // Revisions run consecutively from firstRev, both timestamps are 1, and deleted items carry an
    // empty ciphertext, as tombstones do.
    const SecretBytes other(VaultCrypto::randomBytes(32).data(), 32);
    std::vector<RemoteItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Random UUIDs keep these ids apart from the ids of any item the account saved.
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        items.push_back({id, deleted ? std::string() : VaultCrypto::_seal(id, other, R"({"type":"host"})"),
                         firstRev + std::int64_t(i), deleted, 1, 1});
    }
    return items;
}

using Device = test::VaultDevice;

// Fixture that shares one fake server across the suite and gives each test its own account
// address.
class VaultRepositoryTest : public ::testing::Test {
  protected:
    // start returns the listening port; 0 means the server could not listen, which fails the whole
    // suite.
    static void SetUpTestSuite() {
        server = new FakeAccountServer;
        ASSERT_NE(server->start(), 0);
    }
    static void TearDownTestSuite() { delete server; }
    // Faults and recorded requests left by the previous test are cleared, so counts and injected
    // answers only ever concern this test.
    void SetUp() override {
        server->clearFaults();
        server->clearRequests();
        email = "person" + std::to_string(++counter) + "@example.com";
    }

    // Returns a device already registered under this test's address and unlocked. canConfirm is
    // handed to the device, and with it set the quick-unlock test finds quick unlock enabled after
    // registration.
    std::unique_ptr<Device> registered(bool canConfirm = false) {
        auto device = std::make_unique<Device>(*server, canConfirm);
        runTask(device->repo->registerAccount(email, kPassword, std::nullopt));
        return device;
    }

    static FakeAccountServer* server;
    std::string email;
};

FakeAccountServer* VaultRepositoryTest::server = nullptr;

// A first start creates a device id in the keyring, and that id survives a restart.
TEST_F(VaultRepositoryTest, FirstStartThenRegistrationAndRestart) {
    Device device(*server);
    EXPECT_EQ(device.state().status, VaultStatus::signedOut);
    const auto id = runTask(SecureStore(device.service).readDeviceId());
    ASSERT_TRUE(id);
    device.restart();
    EXPECT_EQ(runTask(SecureStore(device.service).readDeviceId()), id);
    // A device with no saved address uses the suite's server.
    EXPECT_EQ(device.state().serverUrl, server->url());

    // Requests are cleared so the sync count below only sees what registration caused.
    server->clearRequests();
    runTask(device.repo->registerAccount(email, kPassword, std::nullopt));
    // Registration leaves the vault unlocked and stamps a sync time without sending a sync
    // request.
    EXPECT_EQ(device.state().status, VaultStatus::unlocked);
    EXPECT_TRUE(device.state().lastSyncAt);
    EXPECT_EQ(server->count("/api/v1/sync"), 0);  // the first sync waits for the timer or a request
    ASSERT_TRUE(server->hasAccount(email));

    // Stored tokens that are not JSON are dropped; the device is still locked, not signed out.
    runTask(SecureStore(device.service).writeTokens("not json"));
    device.restart();
    // The account record is still on disk, so after the bad tokens are dropped the device asks for
    // the password instead of a new sign-in.
    EXPECT_EQ(device.state().status, VaultStatus::locked);
    EXPECT_FALSE(runTask(SecureStore(device.service).readTokens()));
    EXPECT_EQ(device.state().account->email, email);
}

// Device A's saves reach the server before B signs in, so B's first fetch carries them.
TEST_F(VaultRepositoryTest, TwoDevicesShareEditsAndDeletions) {
    auto a = registered();
    const std::string web = runTask(a->repo->saveItem(hostNamed("web")));
    const std::string db = runTask(a->repo->saveItem(hostNamed("db")));
    ASSERT_TRUE(a->pushed());

    Device b(*server);
    runTask(b.repo->signIn(email, kPassword));
    EXPECT_EQ(b.state().status, VaultStatus::unlocked);
    EXPECT_EQ(nameOf(b.state(), web), "web");
    EXPECT_EQ(nameOf(b.state(), db), "db");
    // After sign-in, B's revision equals the server's vault revision, so nothing is left to fetch.
    EXPECT_EQ(b.state().revision, server->vaultRevision(email));

    // B deletes one item and renames the other; both changes must reach A through a single sync.
    runTask(b.repo->deleteItem(db));
    runTask(b.repo->saveItem(hostNamed("web, renamed"), web));
    ASSERT_TRUE(b.pushed());
    runTask(a->repo->sync());
    // The deleted item stays in A's state as a tombstone, while live() counts only the rename.
    EXPECT_TRUE(a->state().byId(db)->deleted);
    EXPECT_EQ(a->state().live().size(), 1u);
    EXPECT_EQ(nameOf(a->state(), web), "web, renamed");
    EXPECT_FALSE(a->state().syncMessage);

    // A sync asked for while one runs returns at once.
    server->clearRequests();
    // The held fault keeps the first sync request at the server until releaseHeld, so the second
    // sync overlaps it for certain.
    server->addFault(FakeAccountServer::held("/api/v1/sync"));
    auto first = a->repo->sync();
    // syncing is already set before the first task is awaited.
    EXPECT_TRUE(a->state().syncing);
    // Waiting until the request is held proves the first sync is in flight before the second one
    // starts.
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }))
        << "the first sync never reached the server";
    runTask(a->repo->sync());
    server->releaseHeld();
    runTask(std::move(first));
    // Only the held request reached the server; the overlapping sync sent nothing.
    EXPECT_EQ(server->count("/api/v1/sync"), 1);
}

TEST_F(VaultRepositoryTest, OfflineSaveSurvivesRestartAndIsPushedAfterUnlock) {
    auto device = registered();
    // With a count of -1 the 503 repeats for every push, so the item cannot leave while the fault
    // stands.
    server->addFault(FakeAccountServer::status(503, "/api/v1/items", -1));
    const std::string id = runTask(device->repo->saveItem(hostNamed("offline")));
    // The offline flag is raised once the background push fails, which happens after saveItem
    // returns.
    ASSERT_TRUE(waitUntil([&] { return device->state().offline; }));
    const Json vault = device->vaultJson();
    // The saved item is stored with pending_push set, and the mark must outlast a restart.
    EXPECT_TRUE(vault["items"][0]["pending_push"].get<bool>());

    device->restart();
    server->clearFaults();
    // Restarting leaves the vault locked; the key has to come from the password again.
    ASSERT_EQ(device->state().status, VaultStatus::locked);
    try {
        runTask(device->repo->unlock("wrong password"));
        ADD_FAILURE() << "a wrong password unlocked the vault";
    } catch (const CryptoFailure& e) {
        EXPECT_EQ(e.message(), "That master password did not unlock this vault.");
    }
    // A failed unlock leaves no items in memory and the status unchanged.
    EXPECT_EQ(device->state().status, VaultStatus::locked);
    EXPECT_TRUE(device->state().items.empty());

    // Unlocking with the right password loads the offline item and sends it, and the offline flag
    // clears once the push succeeds.
    runTask(device->repo->unlock(kPassword));
    EXPECT_EQ(nameOf(device->state(), id), "offline");
    ASSERT_TRUE(device->pushed());
    ASSERT_TRUE(server->item(email, id));
    EXPECT_FALSE(device->state().offline);
}

TEST_F(VaultRepositoryTest, EditDuringPushKeepsItsMarkAndReachesTheServer) {
    auto device = registered();
    server->clearRequests();
    // The first push of the item is held at the server, so the edit below happens while that push
    // travels.
    server->addFault(FakeAccountServer::held("/api/v1/items"));
    const std::string id = runTask(device->repo->saveItem(hostNamed("first")));
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }))
        << "the first push never reached the server";
    // The edit lands while the first version is in flight; its answer must not clear the pending
    // mark, or this version would never be sent.
    runTask(device->repo->saveItem(hostNamed("second"), id));
    server->releaseHeld();
    // Two pushes in all, and nothing left pending, show the second version was sent after the
    // first was answered.
    ASSERT_TRUE(waitUntil(
        [&] { return server->count("/api/v1/items") == 2 && device->state().pendingCount() == 0; }));
    const auto remote = server->item(email, id);
    ASSERT_TRUE(remote);
    const VaultItem local = *device->state().byId(id);
    // The local revision matches the server's, so the answer to the second push is the one kept.
    EXPECT_EQ(local.rev, remote->rev);
    // What the server holds is the second version.
    Device other(*server);
    runTask(other.repo->signIn(email, kPassword));
    EXPECT_EQ(nameOf(other.state(), id), "second");
}

TEST_F(VaultRepositoryTest, UnreadableItemsAreKeptAndDoNotBlockSync) {
    auto device = registered();
    const std::string mine = runTask(device->repo->saveItem(hostNamed("mine")));
    ASSERT_TRUE(device->pushed());
    // A random key stands for another account's key; the item sealed under it can never be opened
    // here.
    const SecretBytes otherKey(VaultCrypto::randomBytes(32).data(), 32);
    const std::string foreign = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // The item is placed on the server directly, as if another client had pushed it.
    server->putItem(email, foreign, VaultCrypto::_seal(foreign, otherKey, R"({"type":"host"})"), false);
    runTask(device->repo->sync());
    // The sync neither shows the foreign item nor fails: the revision catches up and no message is
    // raised.
    EXPECT_FALSE(device->state().byId(foreign));
    EXPECT_EQ(device->state().revision, server->vaultRevision(email));
    EXPECT_FALSE(device->state().syncMessage);

    // Lists the ids in vault.json in file order, including entries that never open.
    auto stored = [&] {
        std::vector<std::string> ids;
        const Json vault = device->vaultJson();
        for (const Json& entry : vault["items"]) ids.push_back(entry["id"]);
        return ids;
    };
    // The unopened item is kept in the file after the item that opens.
    EXPECT_EQ(stored(), (std::vector<std::string>{mine, foreign}));
    // Unlocking again skips it without losing it; saving rewrites the file with it still there.
    device->repo->lock();
    runTask(device->repo->unlock(kPassword));
    EXPECT_EQ(device->state().items.size(), 1u);
    // Saving rewrites vault.json with three entries, and the unopened one is written after the two
    // that open.
    runTask(device->repo->saveItem(hostNamed("more")));
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_EQ(stored()[2], foreign);
}

TEST_F(VaultRepositoryTest, UnopenedItemsAreKeptOnlyWithinBounds) {
    auto device = registered();
    const SecretBytes otherKey(VaultCrypto::randomBytes(32).data(), 32);
    // Seals a host document under the foreign key, with notes padded to a given length to control
    // the ciphertext's size.
    auto foreignSealed = [&](const std::string& id, std::size_t padding) {
        return VaultCrypto::_seal(id, otherKey,
                                  R"({"type":"host","notes":")" + std::string(padding, 'n') + "\"}");
    };
    const std::string small = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const std::string huge = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    server->putItem(email, small, foreignSealed(small, 10), false);
    // Padding alone reaches kMaxUnreadableItemChars, so the sealed text is longer than the
    // per-item bound and this item is not kept.
    server->putItem(email, huge, foreignSealed(huge, kMaxUnreadableItemChars), false);
    runTask(device->repo->sync());
    EXPECT_EQ(device->state().revision, server->vaultRevision(email));
    EXPECT_FALSE(device->state().syncMessage);
    // The small unopened item is written and the huge one is not, and the whole file stays under
    // 10,000 bytes.
    const QByteArray written = device->file("vault.json");
    EXPECT_TRUE(written.contains(QByteArray::fromStdString(small)));
    EXPECT_FALSE(written.contains(QByteArray::fromStdString(huge)));
    EXPECT_LT(written.size(), 10'000);

    // A vault.json that already carries an oversized unopened item sheds it.
    device->repo->lock();
    Json vault = device->vaultJson();
    vault["items"].push_back(
        StoredItem{huge, foreignSealed(huge, kMaxUnreadableItemChars), 9, false, 1, 1, false, {}}.toJson());
    device->put("vault.json", QByteArray::fromStdString(vault.dump()));
    // Unlocking and then saving rewrites the file, which drops the oversized entry and keeps the
    // small one.
    runTask(device->repo->unlock(kPassword));
    runTask(device->repo->saveItem(hostNamed("more")));
    EXPECT_FALSE(device->file("vault.json").contains(QByteArray::fromStdString(huge)));
    EXPECT_TRUE(device->file("vault.json").contains(QByteArray::fromStdString(small)));
}

TEST_F(VaultRepositoryTest, EntriesOfUnexpectedFormSurviveUnlockAndSave) {
    auto device = registered();
    const std::string mine = runTask(device->repo->saveItem(hostNamed("mine")));
    device->repo->lock();
    Json vault = device->vaultJson();
    // An entry whose rev and pending_push are strings, not the expected types; it cannot load as
    // an item.
    const Json odd = Json::parse(R"({"id":"odd","ciphertext":"x","rev":"3","pending_push":"later"})");
    vault["items"].push_back(odd);
    device->put("vault.json", QByteArray::fromStdString(vault.dump()));
    runTask(device->repo->unlock(kPassword));
    // Only the real item loads; the odd entry is neither shown nor fatal to the unlock.
    EXPECT_EQ(device->state().items.size(), 1u);
    runTask(device->repo->saveItem(hostNamed("another")));
    const Json after = device->vaultJson();
    ASSERT_EQ(after["items"].size(), 3u);
    // After a save the odd entry is written back exactly as it was, in third place.
    EXPECT_EQ(after["items"][2], odd);
    EXPECT_EQ(nameOf(device->state(), mine), "mine");
}

TEST_F(VaultRepositoryTest, ARefusedAccountRecordLeavesNoTokensBehind) {
    // Registers the account on a throwaway device and settles it, so the account exists on the
    // server before this device signs in.
    registered()->settle();
    Device device(*server);
    // The sign-in's own address and key derivation, with a vault key that does not open.
    Json account = server->accountRecord(email);
    // The vault key is replaced with text that cannot be unwrapped, while the salt and
    // key-derivation settings stay the account's own.
    account["protected_vault_key"] = "sealed";
    // This answer replaces the server's reply to the next login, handing out a session whose vault
    // key never opens.
    auto login = FakeAccountServer::status(200, "/api/v1/auth/login");
    login.body = QByteArray::fromStdString(Json{
        {"access_token", "issued"},
        {"refresh_token", "issued-refresh"},
        {"expires_in", 900},
        {"account", account}}.dump());
    server->addFault(login);
    try {
        runTask(device.repo->signIn(email, kPassword));
        ADD_FAILURE() << "signed in";
    } catch (const CryptoFailure& e) {
        EXPECT_EQ(e.message(), "That master password did not unlock this vault.");
    }
    // The failed sign-in stays signed out, and the client holds no tokens in memory.
    EXPECT_EQ(device.state().status, VaultStatus::signedOut);
    EXPECT_FALSE(device.repo->api()->hasTokens());
    device.settle();
    // Removal from the keyring may finish after the call returns, hence the wait of up to five
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return !runTask(SecureStore(device.service).readTokens()); },
                          std::chrono::seconds(5)));
    // One logout request went out, carrying the refresh token the bad answer issued, so the
    // server's session is ended too.
    ASSERT_EQ(server->count("/api/v1/auth/logout"), 1);
    EXPECT_EQ(Json::parse(server->requests().back().body.toStdString())["refresh_token"], "issued-refresh");
}

TEST_F(VaultRepositoryTest, AReplyFromBeforeASignOutNeverReachesTheNextAccount) {
    auto device = registered();
    // A canned sync answer with revision 1000 and an item that cannot open, held until released so
    // it arrives after the sign-out.
    auto late = FakeAccountServer::status(200, "/api/v1/sync");
    late.body = R"({"revision":1000,"items":[{"id":"from-before","ciphertext":"garbage","rev":1000}]})";
    late.hold = true;
    server->addFault(late);
    auto lateSync = device->repo->sync();
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }));
    // Signing out and registering a new account happen while the old sync's reply is still held.
    runTask(device->repo->signOut());
    email = "next-" + email;
    runTask(device->repo->registerAccount(email, kPassword, std::nullopt));
    const std::string id = runTask(device->repo->saveItem(hostNamed("new account")));
    ASSERT_TRUE(device->pushed());
    server->releaseHeld();
    // When the late reply arrives it is dropped: the revision, the state and vault.json show
    // nothing of it, and syncing is cleared.
    runTask(std::move(lateSync));
    EXPECT_NE(device->state().revision, 1000);
    EXPECT_FALSE(device->state().byId("from-before"));
    EXPECT_FALSE(device->file("vault.json").contains("from-before"));
    EXPECT_FALSE(device->state().syncing);
    // A real sync for the new account then brings the revision to the server's.
    runTask(device->repo->sync());
    EXPECT_EQ(device->state().revision, server->vaultRevision(email));
    EXPECT_EQ(nameOf(device->state(), id), "new account");
}

TEST_F(VaultRepositoryTest, TokensStayWithTheAddressThatIssuedThem) {
    auto device = registered();
    const std::string id = runTask(device->repo->saveItem(hostNamed("kept")));
    ASSERT_TRUE(device->pushed());
    // This edit is made after the push above, so it waits to be sent.
    runTask(device->repo->saveItem(hostNamed("kept, edited offline"), id));
    device->settle();
    // An address the rule refuses in settings.json; the default server is one that would accept the tokens.
    device->put("settings.json", R"({"server_url":"http://sync.example.com"})");
    // An empty path makes the 503 apply to every request, so the edit is not pushed during the
    // restart.
    server->addFault(FakeAccountServer::status(503, {}, -1));  // the edit above stays unsent
    device->restart();
    server->clearFaults();
    // The second restart uses the real server as the default address.
    device->defaultServer = server->url();
    server->clearRequests();
    device->restart();
    ASSERT_EQ(device->state().status, VaultStatus::locked);
    runTask(device->repo->unlock(kPassword));
    device->settle();
    runTask(device->repo->sync());
    // No request from this point carries an authorization header or asks for a token refresh.
    for (const auto& request : server->requests()) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(request.authorization.isEmpty());
        EXPECT_FALSE(request.path.startsWith("/api/v1/auth/refresh"));
    }
    // Sync reports an expired session, while the offline edit is kept and still pending.
    EXPECT_EQ(device->state().syncMessage, "This session expired. Sign in again to resume syncing.");
    EXPECT_EQ(nameOf(device->state(), id), "kept, edited offline");
    EXPECT_EQ(device->state().pendingCount(), 1);
}

TEST_F(VaultRepositoryTest, MasterPasswordChangeAndAccountDeletion) {
    auto device = registered();
    const std::string id = runTask(device->repo->saveItem(hostNamed("kept")));
    // The master password changes while the vault is unlocked.
    runTask(device->repo->changeMasterPassword(kPassword, "a whole new password"));
    device->repo->lock();
    // After a lock, only the new password opens the vault, and the saved item is still there.
    EXPECT_THROW(runTask(device->repo->unlock(kPassword)), CryptoFailure);
    runTask(device->repo->unlock("a whole new password"));
    EXPECT_EQ(nameOf(device->state(), id), "kept");

    // Deleting the account with the old password is refused by the server and leaves the vault
    // unlocked.
    EXPECT_THROW(runTask(device->repo->deleteAccount(kPassword)), ApiException);
    EXPECT_EQ(device->state().status, VaultStatus::unlocked);
    // The item reaches the server before the deletion, so the deletion removes an account that
    // holds data.
    ASSERT_TRUE(device->pushed());
    runTask(device->repo->deleteAccount("a whole new password"));
    EXPECT_EQ(device->state().status, VaultStatus::signedOut);
    // Once the deletion succeeds, the device is signed out and the server no longer has the
    // account.
    EXPECT_FALSE(server->hasAccount(email));
}

TEST_F(VaultRepositoryTest, SignOutKeepsSettingsAndDeviceId) {
    auto device = registered();
    runTask(device->repo->saveItem(hostNamed("gone")));
    ASSERT_TRUE(device->pushed());
    const auto deviceId = runTask(SecureStore(device->service).readDeviceId());
    // settings.json is captured before the sign-out so it can be compared byte for byte.
    const QByteArray settings = device->file("settings.json");
    runTask(device->repo->signOut());
    EXPECT_EQ(device->state().status, VaultStatus::signedOut);
    EXPECT_EQ(device->state().serverUrl, server->url());
    // Settings and the device id survive sign-out, while the vault, the account file and the
    // tokens are removed.
    EXPECT_EQ(device->file("settings.json"), settings);
    EXPECT_TRUE(device->file("vault.json").isEmpty());
    EXPECT_TRUE(device->file("account.json").isEmpty());
    EXPECT_EQ(runTask(SecureStore(device->service).readDeviceId()), deviceId);
    EXPECT_FALSE(runTask(SecureStore(device->service).readTokens()));
    // The server holds no session for the account afterwards, so the sign-out reached it.
    EXPECT_EQ(server->sessionCount(email), 0);
    device->restart();
    // A restart stays signed out; nothing on disk brings the account back.
    EXPECT_EQ(device->state().status, VaultStatus::signedOut);
}

TEST_F(VaultRepositoryTest, QuickUnlockUsesOnlyAKeyThatOpensThisAccount) {
    // With canConfirm set, registration turns quick unlock on and makes it available.
    auto device = registered(/*canConfirm=*/true);
    EXPECT_TRUE(device->state().quickUnlockEnabled);
    EXPECT_TRUE(device->state().quickUnlockAvailable);
    const std::string id = runTask(device->repo->saveItem(hostNamed("quick")));
    ASSERT_TRUE(device->pushed());
    device->restart();
    EXPECT_TRUE(device->state().quickUnlockAvailable);
    // After a restart, the stored key opens the vault without the password.
    runTask(device->repo->unlockWithStoredKey());
    EXPECT_EQ(nameOf(device->state(), id), "quick");

    // The vault file is captured so each failed quick unlock below can be shown to leave it
    // untouched.
    const QByteArray cache = device->file("vault.json");
    const std::string wrongKey = toBase64(VaultCrypto::randomBytes(32));
    // Three stored keys that must not open this account: text that is not Base64, a value far too
    // short, and a random 32-byte key.
    for (const std::string& bad : {std::string("not base64!"), std::string("AAAA"), wrongKey}) {
        SCOPED_TRACE(bad);
        device->repo->lock();
        // The bad key is written straight into the keyring, as if it had been stored there
        // earlier.
        ASSERT_TRUE(runTask(SecureStore(device->service).writeQuickUnlockKey(bad)));
        try {
            runTask(device->repo->unlockWithStoredKey());
            ADD_FAILURE() << "a foreign key unlocked the vault";
        } catch (const VaultError& e) {
            EXPECT_EQ(e.message(), "Quick unlock is not set up on this device.");
        }
        // Each refusal keeps the vault locked, turns quick unlock off, deletes the stored key and
        // leaves vault.json as it was.
        EXPECT_EQ(device->state().status, VaultStatus::locked);
        EXPECT_FALSE(device->state().quickUnlockAvailable);
        EXPECT_FALSE(runTask(SecureStore(device->service).readQuickUnlockKey()));
        EXPECT_EQ(device->file("vault.json"), cache);
    }

    runTask(device->repo->unlock(kPassword));
    // Turning quick unlock off deletes the stored key, and turning it on stores a new one.
    runTask(device->repo->setQuickUnlock(false));
    EXPECT_FALSE(runTask(SecureStore(device->service).readQuickUnlockKey()));
    runTask(device->repo->setQuickUnlock(true));
    EXPECT_TRUE(device->state().quickUnlockAvailable);
    EXPECT_TRUE(runTask(SecureStore(device->service).readQuickUnlockKey()));
}

TEST_F(VaultRepositoryTest, ServerAddressRule) {
    struct Case {
        QString input;
        // An empty `stored` value marks a case that normalizeServerUrl must refuse.
        QString stored;  // empty: refused with `error`
        QString error;
    };
    const QString scheme = "Enter an address starting with https://.";
    const std::vector<Case> cases = {
        {"  https://sync.example.com///  ", "https://sync.example.com", {}},
        {"https://sync.example.com:8443/base/", "https://sync.example.com:8443/base", {}},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787", {}},
        {"http://127.9.9.9", "http://127.9.9.9", {}},
        {"http://localhost:1/", "http://localhost:1", {}},
        {"http://[::1]:8080", "http://[::1]:8080", {}},
        {"   ", {}, "Enter a server address."},
        {"ftp://sync.example.com", {}, scheme},
        {"HTTPS://sync.example.com", {}, scheme},
        {"sync.example.com", {}, scheme},
        {"http://sync.example.com", {}, scheme},
        {"http://127.0.0.1.example.com", {}, scheme},
        {"https://", {}, scheme},
    };
    // A refused address throws VaultError. A case expected to pass that throws fails on the
    // isEmpty check, and its message is compared too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        try {
            EXPECT_EQ(VaultRepository::normalizeServerUrl(c.input), c.stored);
        } catch (const VaultError& e) {
            EXPECT_TRUE(c.stored.isEmpty());
            EXPECT_EQ(e.message(), c.error);
        }
    }
    Device device(*server);
    // setServerUrl applies the same rule, hands the trimmed address to the client and writes it to
    // settings.json.
    runTask(device.repo->setServerUrl(" https://sync.example.com/ "));
    EXPECT_EQ(device.repo->api()->serverUrl(), "https://sync.example.com");
    EXPECT_EQ(Json::parse(device.file("settings.json").toStdString())["server_url"],
              "https://sync.example.com");
}

TEST_F(VaultRepositoryTest, PrivateLocalDocuments) {
    auto device = registered();
    const Json doc{{"commands", {"ls", "top"}}};
    // A document is sealed under a purpose label; only the same label opens it again.
    const std::string sealed = runTask(device->repo->sealLocal(doc, "halvo.history.1"));
    EXPECT_EQ(runTask(device->repo->openLocal(sealed, "halvo.history.1")), doc);
    // A different label or text that is not a sealed document gives an empty result rather than an
    // error.
    EXPECT_FALSE(runTask(device->repo->openLocal(sealed, "halvo.other.1")));
    EXPECT_FALSE(runTask(device->repo->openLocal("garbage", "halvo.history.1")));
    device->repo->lock();
    // Once the vault is locked, both sealing and saving throw VaultError.
    EXPECT_THROW(runTask(device->repo->sealLocal(doc, "halvo.history.1")), VaultError);
    EXPECT_THROW(runTask(device->repo->saveItem(hostNamed("x"))), VaultError);
}

TEST_F(VaultRepositoryTest, BackupRestoresOnAnotherDeviceAndBrokenFilesChangeNothing) {
    auto a = registered();
    const std::string web = runTask(a->repo->saveItem(hostNamed("web")));
    const std::string old = runTask(a->repo->saveItem(hostNamed("old")));
    // The deleted item is in the vault when the backup is made, so the import below shows whether
    // tombstones are carried over.
    runTask(a->repo->deleteItem(old));
    const std::string file = runTask(a->repo->exportBackup("backup password"));
    const Json parsed = Json::parse(file);
    // The backup is a JSON document with a format name and version, checked before anything is
    // decrypted.
    EXPECT_EQ(parsed["format"], "halvo-backup");
    EXPECT_EQ(parsed["version"], 1);
    ASSERT_TRUE(a->pushed());

    // Device B belongs to a different account, with one item of its own that the import must keep.
    email = "restore-" + email;
    auto b = registered();
    const std::string local = runTask(b->repo->saveItem(hostNamed("local only")));
    ASSERT_TRUE(b->pushed());
    const QByteArray before = b->file("vault.json");
    const auto itemsBefore = b->state().items.size();

    auto altered = parsed;
    std::string data = altered["data"];
    // One character of the encrypted data is switched between A and B, so the text always changes
    // whatever it held.
    data[10] = data[10] == 'A' ? 'B' : 'A';
    altered["data"] = data;
    auto newer = parsed;
    newer["version"] = 2;
    auto badSalt = parsed;
    // A salt that is not Base64 raises a FormatError rather than a password failure.
    badSalt["salt"] = "***";
    auto wrongFormat = parsed;
    wrongFormat["format"] = "other";
    struct Broken {
        const char* what;
        std::string text;
        std::string password;
        QString message;  // empty: a format failure
    };
    // Each broken file must raise its own sentence: not a backup, too new, or a password that does
    // not open it. Tampered data counts as a wrong password.
    const std::vector<Broken> broken = {
        {"not JSON", "{", "backup password", "This file is not a Halvo backup."},
        {"array", "[]", "backup password", "This file is not a Halvo backup."},
        {"other format", wrongFormat.dump(), "backup password", "This file is not a Halvo backup."},
        {"newer", newer.dump(), "backup password",
         "This backup was made by a newer version of Halvo. Update to open it."},
        {"wrong password", file, "not it", "That password does not open this backup."},
        {"altered", altered.dump(), "backup password", "That password does not open this backup."},
        {"salt not Base64", badSalt.dump(), "backup password", {}},
    };
    for (const Broken& c : broken) {
        SCOPED_TRACE(c.what);
        try {
            runTask(b->repo->importBackup(c.text, c.password));
            ADD_FAILURE() << "imported";
        } catch (const CryptoFailure& e) {
            EXPECT_EQ(e.message(), c.message);
        } catch (const FormatError&) {
            EXPECT_TRUE(c.message.isEmpty());
        }
        // Every failed import leaves B's items and vault.json exactly as they were.
        EXPECT_EQ(b->state().items.size(), itemsBefore);
        EXPECT_EQ(b->file("vault.json"), before);
    }

    // The import reports one item: the live host, not the deleted one.
    EXPECT_EQ(runTask(b->repo->importBackup(file, "backup password")), 1);
    EXPECT_EQ(nameOf(b->state(), web), "web");
    EXPECT_EQ(nameOf(b->state(), local), "local only");
    EXPECT_FALSE(b->state().byId(old));
    // Imported items are pushed to B's account like any other save.
    ASSERT_TRUE(b->pushed());
    EXPECT_TRUE(server->item(email, web));
}

// The processor time of this thread, in ms.
double threadCpuMs() {
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID counts only the time this thread ran, not the time it waited.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest stretch the event loop spends away from its own timers while `work` runs: as
// wall time, and as this thread's own processor time (which a busy machine does not inflate).
struct Stall {
    qint64 wallMs = 0;
    double cpuMs = 0;
};
template <typename Work>
Stall longestStall(Work work) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double lastCpu = threadCpuMs();
    Stall longest;
    // Each tick records the gap since the previous one. The timer only fires while the event loop
    // is free, so a long gap is a stretch the loop spent on other work.
    auto tick = [&] {
        const qint64 now = clock.elapsed();
        const double cpu = threadCpuMs();
        longest.wallMs = std::max(longest.wallMs, now - last);
        longest.cpuMs = std::max(longest.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    };
    QTimer probe;
    // A precise 2 ms timer keeps the gaps fine enough to tell a short step from a long one.
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, tick);
    probe.start(2);
    // Ticks arrive only while `work` lets the event loop run.
    work();
    // A last tick measures the stretch between the final timer tick and the end of the work.
    tick();
    return longest;
}

// A server on a thread of its own, so that sending a large answer does not count as the
// client's time on the event loop. It answers every request with `fault`.
class ServerThread : public QThread {
  public:
    // Starts the thread and blocks for up to 60 seconds until run() reports that the server is
    // listening, so url() has a real port once the constructor returns.
    explicit ServerThread(FakeAccountServer::Fault fault) : _fault(std::move(fault)) {
        start();
        if (!_listening.tryAcquire(1, 60'000))
            throw std::runtime_error("the server thread never started listening");
    }
    // Stops the thread's event loop and then joins it, so the server is destroyed on its own
    // thread.
    ~ServerThread() override {
        quit();
        wait();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port.load()); }
    // Atomic because run() writes the port on the server thread while url() reads it on the test
    // thread.
    std::atomic<quint16> port{0};

  private:
    // The server is built inside run(), so its sockets belong to this thread.
    void run() override {
        FakeAccountServer server;
        // A count of -1 makes the fault answer every request, not just the first.
        _fault.times = -1;
        server.addFault(_fault);
        port = server.start();
        _listening.release();
        exec();
    }
    FakeAccountServer::Fault _fault;
    QSemaphore _listening;
};

// Points the client at another address and takes the tokens along (as a sign-in there would).
void moveClient(VaultRepository& repo, const QString& url) {
    // The address is changed first, so the tokens set next are held for the new address.
    repo.api()->setServerUrl(url);
    repo.api()->setTokens(repo.api()->tokens());
}

TEST_F(VaultRepositoryTest, LargePagesMergeWhileTheEventLoopKeepsAnswering) {
    auto device = registered();
    const std::string mine = runTask(device->repo->saveItem(hostNamed("mine")));
    ASSERT_TRUE(device->pushed());
    // 100,000 items that never open, in one page whose revision is 200,000.
    const std::vector<RemoteItem> foreign = foreignItems(100'000, 1'000);
    Json items = Json::array();
    for (const RemoteItem& r : foreign) {
        items.push_back(Json{{"id", r.id},
                             {"ciphertext", r.ciphertext},
                             {"rev", r.rev},
                             {"deleted", false},
                             {"created_at", 1},
                             {"updated_at", 1}});
    }
    auto page = FakeAccountServer::status(200, "/api/v1/sync");
    // The page is serialised once and reused as the body of every request the remote thread
    // answers.
    page.body = QByteArray::fromStdString(Json{{"revision", 200'000}, {"items", std::move(items)}}.dump());

    Stall syncStall;
    QElapsedTimer clock;
    qint64 syncMs = 0;
    {
        // Inside this block the client talks to the remote thread. It is pointed back at the
        // shared server before the block ends and the remote is destroyed.
        ServerThread remote(page);
        moveClient(*device->repo, remote.url());
        clock.start();
        // Only the sync is timed, both as a whole and as its longest stretch away from the event
        // loop.
        syncStall = longestStall([&] { runTask(device->repo->sync()); });
        syncMs = clock.elapsed();
        moveClient(*device->repo, server->url());
    }
    // The whole page is taken: the revision jumps to 200,000 with no error message.
    EXPECT_EQ(device->state().revision, 200'000);
    EXPECT_FALSE(device->state().syncMessage);
    // Mine, and as many unopened ones as are kept.
    EXPECT_EQ(device->vaultJson()["items"].size(), 1 + kMaxUnreadableItems);

    // A save made while a page merges is neither lost nor overwritten.
    server->addFault(page);
    // The sync is started and left running while the save below goes ahead; the page then merges
    // against a list the save has changed.
    auto syncing = device->repo->sync();
    const std::string during = runTask(device->repo->saveItem(hostNamed("during")));
    runTask(std::move(syncing));
    EXPECT_EQ(nameOf(device->state(), during), "during");
    EXPECT_EQ(nameOf(device->state(), mine), "mine");
    EXPECT_TRUE(device->pushed());

    device->repo->lock();
    clock.start();
    // Unlocking the large file is held to the same bound on the longest step.
    const Stall unlockStall = longestStall([&] { runTask(device->repo->unlock(kPassword)); });
    const qint64 unlockMs = clock.elapsed();
    // Only the two items that open are loaded.
    EXPECT_EQ(device->state().items.size(), 2u);
    std::cout << "sync of 100,000 unopened items: " << syncMs << " ms, longest step " << syncStall.cpuMs
              << " ms of processor time (" << syncStall.wallMs << " ms of wall time); unlock: " << unlockMs
              << " ms, longest step " << unlockStall.cpuMs << " ms (" << unlockStall.wallMs << " ms)\n";
    // No step of the event loop's own work takes long. Counted in this thread's processor
    // time, which other programs on a busy machine do not stretch (wall time they do, so it
    // is only printed); merging the page on the loop takes over a second of it.
    EXPECT_LT(syncStall.cpuMs, 250);
    EXPECT_LT(unlockStall.cpuMs, 250);
    // Settles the device so that nothing started here is still running when the test ends.
    device->settle();
}

// A large vault's list is edited away from the event loop. Changes started together, and the
// answers to their pushes, all land; a change still away when the vault locks is not made.
TEST_F(VaultRepositoryTest, ChangesToALargeVaultStartedTogetherAllLand) {
    auto device = registered();
    Json entries = Json::array();
    // Builds 5,000 hosts and seals them as a backup, so they arrive in one import instead of 5,000
    // saves.
    for (int i = 0; i < 5'000; ++i) {
        entries.push_back(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                               {"payload", hostNamed("host " + std::to_string(i))->toJson()}});
    }
    const std::string file = runTask(VaultCrypto::sealBackup(Json{{"items", entries}}, "backup"));
    ASSERT_EQ(runTask(device->repo->importBackup(file, "backup")), 5'000);
    ASSERT_TRUE(device->pushed());
    const std::string edited = entries[10]["id"];
    const std::string deleted = entries[20]["id"];

    // Started before any of them is published: each is made again on the list the others left.
    auto adding = device->repo->saveItem(hostNamed("added"));
    auto editing = device->repo->saveItem(hostNamed("host 10, edited"), edited);
    auto deleting = device->repo->deleteItem(deleted);
    auto addingMore = device->repo->saveItem(hostNamed("added too"));
    const std::string added = runTask(std::move(adding));
    runTask(std::move(editing));
    runTask(std::move(deleting));
    const std::string addedToo = runTask(std::move(addingMore));
    ASSERT_TRUE(device->pushed());
    // 5,000 imported, plus two added, minus one deleted, leaves 5,001 live. Each changed item's
    // revision matches the server's, so each push's answer landed too.
    auto expectAll = [&](const VaultState& state) {
        EXPECT_EQ(state.live().size(), 5'001u);
        EXPECT_EQ(nameOf(state, added), "added");
        EXPECT_EQ(nameOf(state, addedToo), "added too");
        EXPECT_EQ(nameOf(state, edited), "host 10, edited");
        ASSERT_TRUE(state.byId(deleted));
        EXPECT_TRUE(state.byId(deleted)->deleted);
        for (const std::string& id : {added, addedToo, edited, deleted})
            EXPECT_EQ(state.byId(id)->rev, server->item(email, id)->rev) << id;
    };
    expectAll(device->state());

    // Every pool thread held, so that the edit is still waiting for one when the vault locks
    // (on a busy machine it could otherwise be done before the lock).
    QSemaphore held;
    // One blocking task per pool thread keeps every worker busy until the semaphore is released.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < threads; ++i) QThreadPool::globalInstance()->start([&held] { held.acquire(); });
    // The save is started and the vault locked while its work still waits for a thread.
    auto never = device->repo->saveItem(hostNamed("never"));
    device->repo->lock();
    held.release(threads);
    try {
        runTask(std::move(never));
        ADD_FAILURE() << "saved while locked";
    } catch (const VaultError& e) {
        // The save that was still waiting fails with the locked message.
        EXPECT_EQ(e.message(), "The vault is locked.");
    }
    // After a restart and unlock, the earlier changes all remain, and the unfinished save left no
    // trace.
    device->restart();
    runTask(device->repo->unlock(kPassword));
    device->settle();
    expectAll(device->state());
    const auto live = device->state().live();
    EXPECT_TRUE(
        std::none_of(live.begin(), live.end(), [](const VaultItem& i) { return i.name() == "never"; }));
}

TEST(PushBatchesTest, CountAndSizeLimits) {
    auto records = [](std::size_t count, std::size_t size) {
        // Makes `count` records, each with a ciphertext of `size` characters.
        return std::vector<PushRecord>(count, PushRecord{std::string(size, 'x'), false, "id"});
    };
    auto shape = [](const std::vector<std::vector<PushRecord>>& batches) {
        std::vector<std::size_t> sizes;
        for (const auto& b : batches) sizes.push_back(b.size());
        return sizes;
    };
    // No records give no batches at all.
    EXPECT_TRUE(pushBatches({}).empty());
    // A batch holds at most 500 records: 1001 small records split 500, 500, 1.
    EXPECT_EQ(shape(pushBatches(records(1001, 10))), (std::vector<std::size_t>{500, 500, 1}));
    // Records this large never share a batch: two of 5,000,000 would pass the size bound.
    EXPECT_EQ(shape(pushBatches(records(3, 5'000'000))), (std::vector<std::size_t>{1, 1, 1}));
    // Two of 4,000,000 fit together, and a third would pass the bound, so it goes alone.
    EXPECT_EQ(shape(pushBatches(records(3, 4'000'000))), (std::vector<std::size_t>{2, 1}));
    // Two of 4,194,304 reach the bound exactly, and a total equal to it still fits.
    EXPECT_EQ(shape(pushBatches(records(2, 4'194'304))), (std::vector<std::size_t>{2}));  // exactly the limit
    // A single record larger than the bound still gets a batch of its own rather than being
    // dropped.
    EXPECT_EQ(shape(pushBatches(records(1, 9'000'000))), (std::vector<std::size_t>{1}));
}

TEST(MergeRemoteTest, MergeRule) {
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    // Seals a host under this test's key, so mergeRemote can open it.
    auto sealed = [&](const std::string& id, const std::string& name) {
        return VaultCrypto::_seal(id, key, hostNamed(name)->toJson().dump());
    };
    // A local item with revision 3 and creation time 100, named "local"; only its update time and
    // pending mark vary.
    auto local = [&](const std::string& id, std::int64_t updatedAt, bool pending) {
        return VaultItem{id, hostNamed("local"), 3, 100, updatedAt, false, pending};
    };
    struct Case {
        const char* what;
        std::vector<VaultItem> items;
        RemoteItem remote;
        std::string name;  // name of "a" afterwards
        bool pending;
        bool deleted;
    };
    // While a local edit waits, the remote wins only if stamped strictly later (2001 against
    // 2000). When nothing waits, the remote wins even stamped older. A revision below the local 3
    // is always ignored, and revision 3 again overwrites only an item with no pending edit.
    const std::vector<Case> cases = {
        {"waiting, remote older",
         {local("a", 2000, true)},
         {"a", sealed("a", "remote"), 9, false, 50, 1999},
         "local",
         true,
         false},
        {"waiting, same time",
         {local("a", 2000, true)},
         {"a", sealed("a", "remote"), 9, false, 50, 2000},
         "local",
         true,
         false},
        {"waiting, remote newer",
         {local("a", 2000, true)},
         {"a", sealed("a", "remote"), 9, false, 50, 2001},
         "remote",
         false,
         false},
        {"not waiting, remote older",
         {local("a", 2000, false)},
         {"a", sealed("a", "remote"), 9, false, 50, 1},
         "remote",
         false,
         false},
        {"remote tombstone keeps payload",
         {local("a", 2000, false)},
         {"a", "", 9, true, 50, 3000},
         "local",
         false,
         true},
        {"unreadable keeps local",
         {local("a", 2000, false)},
         {"a", "garbage", 9, false, 50, 3000},
         "local",
         false,
         false},
        {"replayed older revision",
         {local("a", 2000, false)},
         {"a", sealed("a", "remote"), 2, false, 50, 3000},
         "local",
         false,
         false},
        {"replayed older revision claims a later time over an edit",
         {local("a", 2000, true)},
         {"a", sealed("a", "remote"), 2, false, 50, 9000},
         "local",
         true,
         false},
        {"replayed older tombstone",
         {local("a", 2000, false)},
         {"a", "", 2, true, 50, 9000},
         "local",
         false,
         false},
        {"same revision again",
         {local("a", 2000, false)},
         {"a", sealed("a", "remote"), 3, false, 50, 3000},
         "remote",
         false,
         false},
        {"waiting, the revision it was edited from stamped later",
         {local("a", 2000, true)},
         {"a", sealed("a", "remote"), 3, false, 50, 3000},
         "local",
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StoredItem> unreadable;
        // Each case merges one remote item into the case's local list, and each must leave exactly
        // one item.
        const auto merged = mergeRemote(c.items, {c.remote}, key, unreadable);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].name(), c.name);
        EXPECT_EQ(merged[0].pendingPush, c.pending);
        EXPECT_EQ(merged[0].deleted, c.deleted);
        if (c.items.empty()) {
            EXPECT_EQ(merged[0].createdAt, 50);
        }
        // A remote that cannot open, for an id the device has, keeps the local item and is not
        // added to the unreadable list.
        EXPECT_TRUE(unreadable.empty());
    }

    // This device's own push, whose answer never came, returns stamped later than an edit made
    // while it travelled: the edit stays. Any other version stamped later wins, and so does
    // the push of the very version that waits, even stamped within the same millisecond.
    {
        const std::string own = sealed("a", "pushed before");
        std::vector<StoredItem> unreadable;
        // Maps an id to ciphertexts this device pushed, each with a flag. With the flag set, that
        // version coming back does not displace the pending edit; with it cleared, it is taken.
        const OwnPushes pushes{{"a", {{own, true}}}};
        auto merged =
            mergeRemote({local("a", 2000, true)}, {{"a", own, 9, false, 50, 3000}}, key, unreadable, pushes);
        EXPECT_EQ(merged[0].name(), "local");
        EXPECT_TRUE(merged[0].pendingPush);
        // A different ciphertext stamped 3000 is not one of this device's pushes, so the later
        // stamp wins.
        merged = mergeRemote({local("a", 2000, true)}, {{"a", sealed("a", "remote"), 9, false, 50, 3000}},
                             key, unreadable, pushes);
        EXPECT_EQ(merged[0].name(), "remote");
        // With the flag cleared, the returning push replaces the pending edit even at an equal
        // time: its revision 9 is taken and the pending mark clears.
        merged = mergeRemote({local("a", 2000, true)}, {{"a", own, 9, false, 50, 2000}}, key, unreadable,
                             OwnPushes{{"a", {{own, false}}}});
        EXPECT_EQ(merged[0].name(), "pushed before");
        EXPECT_FALSE(merged[0].pendingPush);
        EXPECT_EQ(merged[0].rev, 9);
        // An empty ciphertext is every tombstone's: never taken for this device's own.
        merged = mergeRemote({local("a", 2000, true)}, {{"a", "", 9, true, 50, 3000}}, key, unreadable,
                             OwnPushes{{"a", {{"", true}}}});
        EXPECT_TRUE(merged[0].deleted);
    }

    // New items append in the answer's order; an unreadable new one is kept sealed.
    std::vector<StoredItem> unreadable;
    // The local item comes first, then the new remote items in answer order, skipping "bad", which
    // goes to the unreadable list.
    const auto merged = mergeRemote({local("x", 1, false)},
                                    {{"c", sealed("c", "c"), 1, false, 1, 1},
                                     {"bad", "garbage", 2, false, 1, 1},
                                     {"b", sealed("b", "b"), 3, false, 1, 1}},
                                    key, unreadable);
    std::vector<std::string> order;
    for (const auto& i : merged) order.push_back(i.id);
    EXPECT_EQ(order, (std::vector<std::string>{"x", "c", "b"}));
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].id, "bad");
    EXPECT_EQ(unreadable[0].ciphertext, "garbage");

    // A kept sealed copy is not replaced by a replay of an older revision either.
    mergeRemote({}, {{"bad", sealed("bad", "old"), 1, false, 1, 9}}, key, unreadable);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].rev, 2);

    // A deletion of an id the device never had leaves no entry, and takes a kept sealed copy.
    EXPECT_TRUE(
        mergeRemote({}, {{"a", "", 9, true, 50, 3000}, {"bad", "", 3, true, 1, 9}}, key, unreadable).empty());
    EXPECT_TRUE(unreadable.empty());
}

TEST(MergeRemoteTest, UnopenedItemsAreKeptWithinBounds) {
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    // One character over the per-item bound and exactly at it, to test the edge on both sides.
    const std::string big(kMaxUnreadableItemChars + 1, 'A');
    const std::string largest(kMaxUnreadableItemChars, 'A');
    std::vector<StoredItem> unreadable;
    // Neither item opens; only the one at the bound is kept.
    auto merged =
        mergeRemote({}, {{"big", big, 1, false, 1, 1}, {"ok", largest, 2, false, 1, 1}}, key, unreadable);
    EXPECT_TRUE(merged.empty());
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].id, "ok");

    // The total is bounded too: once full, further ones are not kept.
    std::vector<RemoteItem> many;
    // One more maximal item than the total bound can hold (integer division, plus one), so at
    // least one must be turned away.
    for (std::size_t i = 0; i < kMaxUnreadableChars / kMaxUnreadableItemChars + 1; ++i)
        many.push_back({"n" + std::to_string(i), largest, 10, false, 1, 1});
    mergeRemote({}, many, key, unreadable);
    std::size_t total = 0;
    for (const StoredItem& s : unreadable) total += storedChars(s);
    // The kept total stays within the bound, and there is no room left for another item of that
    // size.
    EXPECT_LE(total, kMaxUnreadableChars);
    EXPECT_GT(total + storedChars(unreadable.back()), kMaxUnreadableChars);
    // So is their number, however small each one is.
    std::vector<StoredItem> tiny;
    std::vector<RemoteItem> swarm;
    // Ten more one-character items than the count bound, followed by one item that opens.
    for (std::size_t i = 0; i < kMaxUnreadableItems + 10; ++i)
        swarm.push_back({"t" + std::to_string(i), "x", 1, false, 1, 1});
    swarm.push_back(
        {"honest", VaultCrypto::_seal("honest", key, hostNamed("honest")->toJson().dump()), 2, false, 1, 1});
    merged = mergeRemote({}, swarm, key, tiny);
    // The count stops at kMaxUnreadableItems however little space they take, and the item that
    // opens after them is still merged.
    EXPECT_EQ(tiny.size(), kMaxUnreadableItems);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name(), "honest");
    // A newer copy of a kept item replaces it instead of adding to the total.
    mergeRemote({}, {{"ok", "x", 11, false, 1, 1}}, key, unreadable);
    // The newer "ok" at revision 11 replaces the kept copy instead of adding a second entry.
    EXPECT_EQ(std::count_if(unreadable.begin(), unreadable.end(), [](auto& s) { return s.id == "ok"; }), 1);
}

TEST(MergeRemoteTest, LargePagesMergeInLinearTime) {
    const SecretBytes key(VaultCrypto::randomBytes(32).data(), 32);
    // Two sizes, each run with unopened items and with tombstones.
    for (std::size_t count : {80'000, 100'000}) {
        for (bool deleted : {false, true}) {
            SCOPED_TRACE(deleted ? "tombstones" : "unopened items");
            const auto remote = foreignItems(count, 1, deleted);
            std::vector<StoredItem> unreadable;
            // The figures are in bench/vault_bench; a quadratic merge would outlast the
            // program's own time limit.
            const auto merged = mergeRemote({}, remote, key, unreadable);
            // Tombstones for unknown ids leave nothing behind, and unopened items are capped at
            // the count bound.
            EXPECT_EQ(merged.size() + unreadable.size(), deleted ? 0 : kMaxUnreadableItems);
        }
    }
}

// --- several devices on one account ---------------------------------------------------------

using test::kNowhere;

// Waits until the clock has moved on, so that what happens next is strictly later.
void clockMovesOn() {
    // Merges compare millisecond stamps and a later change must be strictly later, so this waits
    // until the clock has moved on by at least one tick.
    const std::int64_t at = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > at; }));
}

// Takes a device off the network: its requests find nothing listening.
void goOffline(Device& device) {
    moveClient(*device.repo, kNowhere);
}

void goOnline(Device& device) {
    // Returns the device to the server it was built with, keeping its tokens.
    moveClient(*device.repo, device.server.url());
}

// What a device shows of an item: its name, "<deleted>" or "<none>".
std::string shown(const Device& device, const std::string& id) {
    const VaultItem* item = device.state().byId(id);
    if (!item) return "<none>";
    return item->deleted ? "<deleted>" : item->name();
}

TEST_F(VaultRepositoryTest, TheLaterChangeWinsAcrossDevices) {
    struct Row {
        const char* what;
        bool deletesOnA;   // A deletes the item rather than editing it
        bool laterOnB;     // B's offline edit comes after A's change
        bool backBySave;   // B comes back by saving another item rather than by a sync
        std::string ends;  // what both devices show at the end
    };
    const std::vector<Row> rows = {
        {"a newer edit elsewhere beats an older offline edit", false, false, false, "by A"},
        {"the same when the device comes back by saving", false, false, true, "by A"},
        {"a newer deletion elsewhere beats an older offline edit", true, false, false, "<deleted>"},
        {"the same when the device comes back by saving", true, false, true, "<deleted>"},
        {"a truly later offline edit beats an edit pushed before it", false, true, false, "by B"},
        {"the same when the device comes back by saving", false, true, true, "by B"},
        {"a truly later offline edit brings back an item deleted before it", true, true, false, "by B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new account, so rows cannot affect one another.
        email = "devices-" + std::to_string(++counter) + "@example.com";
        auto a = registered();
        const std::string x = runTask(a->repo->saveItem(hostNamed("first")));
        ASSERT_TRUE(a->pushed());
        Device b(*server);
        runTask(b.repo->signIn(email, kPassword));
        ASSERT_EQ(shown(b, x), "first");

        // B goes offline before either change, so its edit waits locally with a local timestamp.
        goOffline(b);
        auto changeOnA = [&] {
            if (row.deletesOnA) {
                runTask(a->repo->deleteItem(x));
            } else {
                runTask(a->repo->saveItem(hostNamed("by A"), x));
            }
            ASSERT_TRUE(a->pushed());
        };
        auto editOnB = [&] {
            runTask(b.repo->saveItem(hostNamed("by B"), x));
            ASSERT_TRUE(waitUntil([&] { return b.state().offline; }));
        };
        // The clock moves on between the two changes, so whichever comes second is strictly later.
        if (row.laterOnB) {
            changeOnA();
            clockMovesOn();
            editOnB();
        } else {
            editOnB();
            clockMovesOn();
            changeOnA();
        }
        // B's edit is still waiting when B comes back.
        ASSERT_TRUE(b.state().byId(x)->pendingPush);

        goOnline(b);
        // B comes back either through a save, whose push carries the waiting edit, or through a
        // plain sync.
        if (row.backBySave) {
            runTask(b.repo->saveItem(hostNamed("another")));
        } else {
            runTask(b.repo->sync());
        }
        ASSERT_TRUE(b.pushed());
        // A syncs last, so both devices see the settled result.
        runTask(a->repo->sync());
        EXPECT_EQ(shown(b, x), row.ends);
        EXPECT_EQ(shown(*a, x), row.ends);
        EXPECT_EQ(server->item(email, x)->deleted, row.ends == "<deleted>");
        // A device that signs in now gets the same.
        Device c(*server);
        runTask(c.repo->signIn(email, kPassword));
        // A fresh device never receives a tombstone for an item it never had, so a deletion shows
        // as no item at all.
        EXPECT_EQ(shown(c, x), row.ends == "<deleted>" ? "<none>" : row.ends);
    }
}

TEST_F(VaultRepositoryTest, ThreeDevicesEndWithTheLaterChanges) {
    auto a = registered();
    const std::string x = runTask(a->repo->saveItem(hostNamed("x")));
    const std::string y = runTask(a->repo->saveItem(hostNamed("y")));
    const std::string z = runTask(a->repo->saveItem(hostNamed("z")));
    ASSERT_TRUE(a->pushed());
    Device b(*server);
    runTask(b.repo->signIn(email, kPassword));
    Device c(*server);
    runTask(c.repo->signIn(email, kPassword));

    goOffline(b);
    goOffline(c);
    // B and C edit offline first, so their stamps are the oldest.
    runTask(b.repo->saveItem(hostNamed("x by B, oldest"), x));
    runTask(c.repo->saveItem(hostNamed("y by C, older"), y));
    clockMovesOn();
    // A's changes come after a clock step, so they are newer than the offline edits of B and C.
    runTask(a->repo->saveItem(hostNamed("x by A, newer"), x));
    runTask(a->repo->deleteItem(y));
    runTask(a->repo->saveItem(hostNamed("z by A, older"), z));
    ASSERT_TRUE(a->pushed());
    clockMovesOn();
    // C's edit of z comes after A's, so it must win once it is pushed.
    runTask(c.repo->saveItem(hostNamed("z by C, later"), z));
    ASSERT_TRUE(waitUntil([&] { return b.state().offline && c.state().offline; }));

    // C, then B, then A sync, and a second sync by C picks up what B sent.
    goOnline(c);
    runTask(c.repo->sync());
    goOnline(b);
    runTask(b.repo->sync());
    runTask(a->repo->sync());
    runTask(c.repo->sync());
    ASSERT_TRUE(b.pushed());
    ASSERT_TRUE(c.pushed());
    // All three devices end the same way: A's newer edit of x, A's deletion of y, and C's later
    // edit of z.
    for (Device* device : {a.get(), &b, &c}) {
        EXPECT_EQ(shown(*device, x), "x by A, newer");
        EXPECT_EQ(shown(*device, y), "<deleted>");
        EXPECT_EQ(shown(*device, z), "z by C, later");
    }
}

// A later edit of an item whose push is still on its way is not taken back by that push's
// version coming back in a sync, answered or not.
TEST_F(VaultRepositoryTest, AnEditMadeWhileItsPushTravelsOutlivesThatPush) {
    for (const bool answerCut : {false, true}) {
        SCOPED_TRACE(answerCut ? "the push's answer is cut" : "the push is answered");
        email = "travelling-" + std::to_string(++counter) + "@example.com";
        auto device = registered();
        const std::string x = runTask(device->repo->saveItem(hostNamed("first")));
        ASSERT_TRUE(device->pushed());

        // The push of "second" is held at the server while "third" is saved.
        server->addFault(FakeAccountServer::held("/api/v1/items"));
        runTask(device->repo->saveItem(hostNamed("second"), x));
        ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }));
        // Made before the server stamps the push of "second".
        runTask(device->repo->saveItem(hostNamed("third"), x));
        // The clock moves on before the release, so the held push is stamped later than the local
        // "third".
        clockMovesOn();
        if (answerCut) {
            // The server takes the push, then the device is taken away from its answer.
            goOffline(*device);
            server->releaseHeld();
            goOnline(*device);
        } else {
            server->releaseHeld();
        }
        // After the release, the device pushes what still waits, and a sync brings back the
        // server's version of the earlier push.
        ASSERT_TRUE(device->pushed());
        runTask(device->repo->sync());
        // Both this device and a new one show "third"; the earlier push coming back did not undo
        // the later edit.
        EXPECT_EQ(shown(*device, x), "third");
        Device other(*server);
        runTask(other.repo->signIn(email, kPassword));
        EXPECT_EQ(shown(other, x), "third");
    }
}

// A server sending a page of many tiny entries that never open cannot make vault.json, and
// with it every save and unlock, grow past the bound; the honest items around them still land.
TEST_F(VaultRepositoryTest, HonestItemsMergePastTheBoundOnUnopenedOnes) {
    auto a = registered();
    const std::string before = runTask(a->repo->saveItem(hostNamed("before")));
    ASSERT_TRUE(a->pushed());
    // 500 more junk entries than the count bound, with ciphertext "x", put straight on the server
    // between two real saves.
    const std::size_t junk = kMaxUnreadableItems + 500;
    for (std::size_t i = 0; i < junk; ++i) server->putItem(email, "junk-" + std::to_string(i), "x", false);
    const std::string after = runTask(a->repo->saveItem(hostNamed("after")));
    ASSERT_TRUE(a->pushed());

    // B signs in on a page where real items sit on both sides of the junk; both must arrive, and
    // the revision must catch up.
    Device b(*server);
    runTask(b.repo->signIn(email, kPassword));
    EXPECT_FALSE(b.state().syncMessage);
    EXPECT_EQ(b.state().revision, server->vaultRevision(email));
    EXPECT_EQ(shown(b, before), "before");
    EXPECT_EQ(shown(b, after), "after");
    for (Device* device : {a.get(), &b}) {
        // Each file holds the two real items plus exactly the bound of unopened ones, and stays
        // under the total size bound.
        EXPECT_EQ(device->vaultJson()["items"].size(), 2 + kMaxUnreadableItems);
        EXPECT_LT(std::size_t(device->file("vault.json").size()), kMaxUnreadableChars);
    }

    // A vault.json written with more of them than the bound sheds the rest at the next save.
    b.repo->lock();
    Json vault = b.vaultJson();
    // Twice the bound of extra junk is written by hand into B's file while it is locked.
    for (std::size_t i = 0; i < 2 * kMaxUnreadableItems; ++i)
        vault["items"].push_back(
            StoredItem{"old-" + std::to_string(i), "x", 1, false, 1, 1, false, {}}.toJson());
    b.put("vault.json", QByteArray::fromStdString(vault.dump()));
    runTask(b.repo->unlock(kPassword));
    b.settle();
    const std::string more = runTask(b.repo->saveItem(hostNamed("more")));
    EXPECT_EQ(shown(b, more), "more");
    EXPECT_EQ(shown(b, after), "after");
    // After the next save, the file is back to three real items plus the bound.
    EXPECT_EQ(b.vaultJson()["items"].size(), 3 + kMaxUnreadableItems);
}

// --- answers a hostile server may give -------------------------------------------------------

const QString kUnreadable = QStringLiteral("The server sent a response Halvo could not read.");
// 2^53 + 1, the smallest integer a double cannot hold exactly, so a JSON reader working in doubles
// would change it.
constexpr std::int64_t kPast53 = (std::int64_t(1) << 53) + 1;

// The failure's sentence, or "<none>".
template <typename T>
QString refusal(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("<none>");
}

// Waits up to five seconds for the keyring to hold no tokens, since their removal can finish after
// the failing call returns.
bool tokensGone(const Device& device) {
    return waitUntil([&] { return !runTask(SecureStore(device.service).readTokens()); },
                     std::chrono::seconds(5));
}

TEST_F(VaultRepositoryTest, ARegistrationAnswerWithAnotherRecordStoresNothing) {
    const std::string other = "other-" + email;
    {
        Device someone(*server);
        runTask(someone.repo->registerAccount(other, kPassword, std::nullopt));
        someone.settle();
    }
    // Another account's wrapped vault key, to paste into a registration answer.
    const std::string othersVaultKey = server->accountRecord(other)["protected_vault_key"];
    struct Row {
        const char* what;
        std::function<void(Json&)> bend;
    };
    // Each row changes one part of the account record in the registration answer so it no longer
    // matches what this device sent.
    const std::vector<Row> rows = {
        {"stronger key derivation", [](Json& a) { a["kdf"]["memory_kib"] = 131072; }},
        {"key derivation sign-in refuses", [](Json& a) { a["kdf"]["memory_kib"] = 8; }},
        {"another salt", [](Json& a) { a["kdf_salt"] = toBase64(Bytes(16, 7)); }},
        {"another account's vault key",
         [othersVaultKey](Json& a) { a["protected_vault_key"] = othersVaultKey; }},
        {"another address", [](Json& a) { a["email"] = "someone-else@example.com"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        email = "registering-" + std::to_string(++counter) + "@example.com";
        Device device(*server);
        auto bend = row.bend;
        // The rewriting fault changes only the account record inside the server's answer; the
        // server still stores what the device sent.
        server->addFault(FakeAccountServer::rewriting(
            "/api/v1/auth/register", [bend](Json& answer, const Json&) { bend(answer["account"]); }));
        // Every bent answer is refused as unreadable, and the device keeps no account, files or
        // tokens.
        EXPECT_EQ(refusal(device.repo->registerAccount(email, kPassword, std::nullopt)), kUnreadable);
        EXPECT_EQ(device.state().status, VaultStatus::signedOut);
        EXPECT_FALSE(device.state().account);
        EXPECT_TRUE(device.file("account.json").isEmpty());
        EXPECT_TRUE(device.file("vault.json").isEmpty());
        EXPECT_TRUE(tokensGone(device));

        // The server holds what this device sent: an honest answer opens it, after a restart too.
        runTask(device.repo->signIn(email, kPassword));
        const std::string id = runTask(device.repo->saveItem(hostNamed("kept")));
        ASSERT_TRUE(device.pushed());
        device.restart();
        runTask(device.repo->unlock(kPassword));
        EXPECT_EQ(nameOf(device.state(), id), "kept");
    }
}

TEST_F(VaultRepositoryTest, ASignInAnswerForAnotherAccountSignsNobodyIn) {
    registered()->settle();
    const std::string mine = email;
    const std::string other = "other-" + email;
    {
        Device someone(*server);
        runTask(someone.repo->registerAccount(other, kPassword, std::nullopt));
        someone.settle();
    }
    // Another account's record, used below to pose as the record for this address.
    const Json othersRecord = server->accountRecord(other);
    struct Row {
        const char* what;
        std::function<void(Json&)> bend;
    };
    const std::vector<Row> rows = {
        {"another account's salt and keys under this address",
         [othersRecord, mine](Json& a) {
             a = othersRecord;
             a["email"] = mine;
         }},
        {"another account's whole record", [othersRecord](Json& a) { a = othersRecord; }},
        {"other key-derivation settings", [](Json& a) { a["kdf"]["memory_kib"] = 131072; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Device device(*server);
        auto bend = row.bend;
        server->addFault(FakeAccountServer::rewriting(
            "/api/v1/auth/login", [bend](Json& answer, const Json&) { bend(answer["account"]); }));
        // Every bent sign-in answer is refused as unreadable, and nothing is stored.
        EXPECT_EQ(refusal(device.repo->signIn(mine, kPassword)), kUnreadable);
        EXPECT_EQ(device.state().status, VaultStatus::signedOut);
        EXPECT_TRUE(device.file("account.json").isEmpty());
        EXPECT_TRUE(tokensGone(device));

        // An honest sign-in afterwards gets this account's own address and salt.
        runTask(device.repo->signIn(mine, kPassword));
        EXPECT_EQ(device.state().account->email, mine);
        EXPECT_EQ(device.state().account->kdfSalt, server->accountRecord(mine)["kdf_salt"]);
    }
}

TEST_F(VaultRepositoryTest, HostilePushAnswersNeverMoveARevision) {
    struct Row {
        const char* what;
        bool editsX;  // the push carries x itself rather than a new item y
        std::function<void(Json& answer, const std::string& x)> bend;
        bool refused;
    };
    // Each row bends the answer to one push: an extra result for an item outside the push,
    // revisions past 2^53, above the answer's own revision, negative, or lower for the pushed
    // item. Only the first is accepted.
    const std::vector<Row> rows = {
        {"a result for an item outside the push", false,
         [](Json& a, const std::string& x) {
             a["results"].push_back(Json{{"id", x}, {"rev", 0}});
         },
         false},
        {"a revision past 2^53", false, [](Json& a, const std::string&) { a["results"][0]["rev"] = kPast53; },
         true},
        {"a revision above the answer's own", false,
         [](Json& a, const std::string&) { a["results"][0]["rev"] = a["revision"].get<std::int64_t>() + 5; },
         true},
        {"a negative revision", false, [](Json& a, const std::string&) { a["results"][0]["rev"] = -1; },
         true},
        {"a lower revision for the pushed item", true,
         [](Json& a, const std::string&) { a["results"][0]["rev"] = 0; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        email = "pushing-" + std::to_string(++counter) + "@example.com";
        auto device = registered();
        const std::string x = runTask(device->repo->saveItem(hostNamed("x, first")));
        ASSERT_TRUE(device->pushed());
        runTask(device->repo->saveItem(hostNamed("x, second"), x));
        ASSERT_TRUE(device->pushed());
        // This sync brings the device level with the server before the recorded baseline.
        runTask(device->repo->sync());
        const std::int64_t xRev = device->state().byId(x)->rev;
        const std::int64_t revision = device->state().revision;

        // The save's own push finds the server away; the sync's push gets the bent answer.
        server->addFault(FakeAccountServer::status(503, "/api/v1/items"));
        auto bend = row.bend;
        server->addFault(FakeAccountServer::rewriting(
            "/api/v1/items", [bend, x](Json& answer, const Json&) { bend(answer, x); }));
        // In one row the push carries an edit of x; in the others a new item y.
        const std::string changed = row.editsX ? runTask(device->repo->saveItem(hostNamed("x, third"), x))
                                               : runTask(device->repo->saveItem(hostNamed("y")));
        // The 503 sets the offline flag; the pending change then goes out with the sync below,
        // which gets the bent answer.
        ASSERT_TRUE(waitUntil([&] { return device->state().offline; }));
        // The file is captured before the bent answer, so a refusal can be shown to write nothing.
        const QByteArray stored = device->file("vault.json");
        runTask(device->repo->sync());
        // A refused answer leaves the change pending, the revision unmoved and vault.json
        // unchanged.
        if (row.refused) {
            EXPECT_EQ(device->state().syncMessage, kUnreadable);
            EXPECT_TRUE(device->state().byId(changed)->pendingPush);
            EXPECT_EQ(device->state().revision, revision);
            EXPECT_EQ(device->file("vault.json"), stored);
        } else {
            EXPECT_FALSE(device->state().syncMessage);
        }
        // Either way, x keeps the revision it had before the bent answer.
        EXPECT_EQ(device->state().byId(x)->rev, row.editsX && !row.refused ? -1 : xRev);

        // The next honest answers heal everything, and nothing older comes back.
        runTask(device->repo->sync());
        ASSERT_TRUE(device->pushed());
        runTask(device->repo->sync());
        EXPECT_FALSE(device->state().syncMessage);
        EXPECT_EQ(device->state().byId(changed)->rev, server->item(email, changed)->rev);
        device->restart();
        runTask(device->repo->unlock(kPassword));
        device->settle();
        // After a restart, x shows the last real version and the revision the server holds.
        EXPECT_EQ(nameOf(device->state(), x), row.editsX ? "x, third" : "x, second");
        EXPECT_EQ(device->state().byId(x)->rev, server->item(email, x)->rev);
    }
}

TEST_F(VaultRepositoryTest, HostileSyncPagesChangeNothingStored) {
    auto device = registered();
    const std::string x = runTask(device->repo->saveItem(hostNamed("x")));
    ASSERT_TRUE(device->pushed());
    struct Row {
        const char* what;
        FakeAccountServer::Fault fault;
        bool refused;
    };
    // Wraps a change to the whole sync answer as a rewriting fault on the sync path.
    auto bent = [](std::function<void(Json&)> bend) {
        return FakeAccountServer::rewriting("/api/v1/sync",
                                            [bend](Json& answer, const Json&) { bend(answer); });
    };
    // A tombstone entry with an explicit revision, to point at x with bent numbers.
    auto tombstone = [](const std::string& id, std::int64_t rev) {
        return Json{{"id", id}, {"ciphertext", ""}, {"rev", rev}, {"deleted", true}};
    };
    auto nested = FakeAccountServer::status(200, "/api/v1/sync");
    // 100,000 nested brackets: the page must be refused without the reader going that deep.
    nested.body = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    // Every row is refused except the deletions of unknown ids, which are accepted and store
    // nothing.
    const std::vector<Row> rows = {
        {"an item above the page's revision", bent([&](Json& a) {
             a["revision"] = a["revision"].get<std::int64_t>() + 1;
             a["items"].push_back(tombstone(x, 50));
         }),
         true},
        {"a negative item revision", bent([&](Json& a) { a["items"].push_back(tombstone(x, -1)); }), true},
        {"a page revision past 2^53", bent([&](Json& a) {
             a["revision"] = kPast53;
             a["items"].push_back(tombstone(x, kPast53));
         }),
         true},
        {"an empty body", bent([](Json& a) { a = nullptr; }), true},
        {"a list", bent([](Json& a) {
             a = Json::array({1, 2, 3});
         }),
         true},
        {"a deeply nested list", nested, true},
        {"deletions of ids never seen", bent([](Json& a) {
             for (int i = 0; i < 1'000; ++i)
                 a["items"].push_back(Json{{"id", "never-" + std::to_string(i)}, {"deleted", true}});
         }),
         false},
    };
    // Tracks x's expected name, since each row ends by renaming x from another device.
    std::string name = "x";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Syncing first makes the captured revision and files a current baseline.
        runTask(device->repo->sync());
        const std::int64_t revision = device->state().revision;
        const QByteArray vault = device->file("vault.json");
        const QByteArray account = device->file("account.json");
        server->addFault(row.fault);
        runTask(device->repo->sync());
        if (row.refused) {
            EXPECT_EQ(device->state().syncMessage, kUnreadable);
            EXPECT_EQ(device->state().revision, revision);
            EXPECT_EQ(device->file("vault.json"), vault);
            EXPECT_EQ(device->file("account.json"), account);
        } else {
            EXPECT_FALSE(device->state().syncMessage);
            // The accepted deletions of unknown ids leave no entries; the file grows by less than
            // 1,000 bytes.
            EXPECT_LT(device->file("vault.json").size(), vault.size() + 1'000);
        }
        // Whatever the row, the state keeps just the one item x.
        EXPECT_EQ(device->state().items.size(), 1u);
        EXPECT_EQ(nameOf(device->state(), x), name);

        // The next honest answer heals everything: an edit from elsewhere still arrives.
        Device other(*server);
        runTask(other.repo->signIn(email, kPassword));
        runTask(other.repo->saveItem(hostNamed(std::string("x after ") + row.what), x));
        ASSERT_TRUE(other.pushed());
        runTask(device->repo->sync());
        EXPECT_FALSE(device->state().syncMessage);
        EXPECT_EQ(device->state().revision, server->vaultRevision(email));
        name = std::string("x after ") + row.what;
        EXPECT_EQ(nameOf(device->state(), x), name);
        EXPECT_EQ(device->vaultJson()["items"].size(), 1u);
    }
}

TEST_F(VaultRepositoryTest, AFailedWriteTakesTheChangeBackAndARetryStoresItOnce) {
    auto device = registered();
    const std::string kept = runTask(device->repo->saveItem(hostNamed("kept")));
    const std::string other = runTask(device->repo->saveItem(hostNamed("other")));
    ASSERT_TRUE(device->pushed());
    const std::vector<VaultItem> before = device->state().items;
    const QByteArray stored = device->file("vault.json");
    server->clearRequests();

    // Makes writes into the device folder fail until lift(); sentence() is the message a refused
    // write gives.
    RefusedWrites refused(device->folder.path());
    // Returns the user message of a failure, or "<saved>" when the change went through.
    auto sentenceOf = [&](auto task) {
        try {
            runTask(std::move(task));
        } catch (const std::exception& e) {
            return userMessageFor(e);
        }
        return QStringLiteral("<saved>");
    };
    struct Row {
        const char* what;
        std::function<QCoro::Task<void>()> change;
    };
    const std::vector<Row> rows = {
        {"a new item", [&]() -> QCoro::Task<void> { co_await device->repo->saveItem(hostNamed("new")); }},
        {"an edit",
         [&]() -> QCoro::Task<void> { co_await device->repo->saveItem(hostNamed("kept, edited"), kept); }},
        {"a deletion", [&]() -> QCoro::Task<void> { co_await device->repo->deleteItem(kept); }},
        {"several at once",
         [&]() -> QCoro::Task<void> {
             std::vector<VaultRepository::ItemToSave> items{{hostNamed("other, edited"), other},
                                                            {hostNamed("new"), std::nullopt},
                                                            {hostNamed("kept, edited"), kept}};
             auto save = device->repo->saveItems(std::move(items));
             co_await save;
         }},
    };
    // Not even for a moment while the write is under way does the change show.
    auto unchanged = [&](const VaultState& state) {
        if (state.items.size() != before.size()) return false;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const VaultItem& item = state.items[i];
            if (item.id != before[i].id || item.name() != before[i].name() || item.deleted ||
                item.pendingPush)
                return false;
        }
        return true;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int published = 0, shownChanged = 0;
        // Checks every state published during the failing write, not just the final one.
        auto watch = QObject::connect(device->repo.get(), &VaultRepository::changed, [&] {
            ++published;
            if (!unchanged(device->repo->state())) ++shownChanged;
        });
        // Each kind of change fails with the refused-write sentence.
        EXPECT_EQ(sentenceOf(row.change()), refused.sentence());
        QObject::disconnect(watch);
        EXPECT_EQ(shownChanged, 0) << "of " << published << " states published";
        EXPECT_TRUE(unchanged(device->state()));
        // Nothing is marked pending, and vault.json keeps its earlier bytes.
        EXPECT_EQ(device->state().pendingCount(), 0);
        EXPECT_EQ(device->file("vault.json"), stored);
    }
    device->settle();
    EXPECT_EQ(server->count("/api/v1/items"), 0);  // nothing that was taken back went out

    refused.lift();
    // Once writes are allowed again, a retry saves and pushes as usual.
    const std::string added = runTask(device->repo->saveItem(hostNamed("new")));
    ASSERT_TRUE(device->pushed());
    // Several at once: one write, each where saveItem would have put it.
    const std::vector<std::string> ids = runTask(
        device->repo->saveItems({{hostNamed("other, edited"), other}, {hostNamed("newer"), std::nullopt}}));
    ASSERT_EQ(ids.size(), 2u);
    // The edited item keeps its id; the new item gets a fresh one.
    EXPECT_EQ(ids[0], other);
    ASSERT_TRUE(device->pushed());
    device->restart();
    runTask(device->repo->unlock(kPassword));
    device->settle();
    const auto live = device->state().live();
    // Four live items (kept, other, new, newer) after a restart, each stored once, and a new
    // device sees the same four.
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(nameOf(device->state(), kept), "kept");
    EXPECT_EQ(nameOf(device->state(), other), "other, edited");
    EXPECT_EQ(nameOf(device->state(), added), "new");
    EXPECT_EQ(nameOf(device->state(), ids[1]), "newer");
    Device elsewhere(*server);
    runTask(elsewhere.repo->signIn(email, kPassword));
    EXPECT_EQ(elsewhere.state().live().size(), 4u);
    EXPECT_EQ(nameOf(elsewhere.state(), other), "other, edited");
}

const std::string kNewPassword = "a whole new password";
const QString kKeyringWaiting =
    QString::fromUtf8("Sync waits for the system keyring, which keeps the sign-in, to answer.");

// Which password opens the vault on this device after a lock, and on a new device.
std::string passwordThatOpens(Device& device) {
    device.repo->lock();
    for (const std::string& password : {kPassword, kNewPassword}) {
        try {
            runTask(device.repo->unlock(password));
            return password;
        } catch (const CryptoFailure&) {
        }
    }
    return "<neither>";
}

// Each password is tried on a fresh device, so no earlier session helps. A refused sign-in moves
// on to the next, and a successful one must also show the item.
std::string passwordThatSignsIn(FakeAccountServer& server, const std::string& email, const std::string& id,
                                const char* name) {
    for (const std::string& password : {kPassword, kNewPassword}) {
        Device fresh(server);
        try {
            runTask(fresh.repo->signIn(email, password));
        } catch (const ApiException&) {
            continue;
        }
        EXPECT_EQ(nameOf(fresh.state(), id), name);
        return password;
    }
    return "<neither>";
}

// Whatever becomes of the answer, the device ends on the record the server holds: this device
// and a new one open with the same password, and nothing is lost.
TEST_F(VaultRepositoryTest, APasswordChangeEndsOnTheRecordTheServerHolds) {
    struct Case {
        const char* what;
        FakeAccountServer::Fault fault;
        std::string opens;
        QString failure;  // empty: the change reports success
    };
    // The path of the password-change request.
    const QString rekey = "/api/v1/account/rekey";
    // A change the server made ends on the new password, even if its answer was cut or a 500. A
    // change the server never made ends on the old one with a sentence saying why.
    const std::vector<Case> cases = {
        {"cut after the change", FakeAccountServer::afterActing(0, rekey), kNewPassword, {}},
        {"500 after the change", FakeAccountServer::afterActing(500, rekey), kNewPassword, {}},
        {"unreachable before it", FakeAccountServer::status(502, rekey), kPassword, kOfflineSentence},
        {"ok without the change", FakeAccountServer::status(204, rekey), kPassword,
         "The server did not take the new master password. The current one still opens the vault."},
        {"wrong password",
         FakeAccountServer::errorMessage(403, "The current master password is wrong.", rekey), kPassword,
         "The current master password is wrong."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        email = "change" + std::to_string(++counter) + "@example.com";
        auto device = registered();
        const std::string id = runTask(device->repo->saveItem(hostNamed("kept")));
        ASSERT_TRUE(device->pushed());
        server->clearRequests();
        server->addFault(c.fault);
        QString failure;
        try {
            runTask(device->repo->changeMasterPassword(kPassword, kNewPassword));
        } catch (const std::exception& e) {
            failure = userMessageFor(e);
        }
        server->clearFaults();
        // Compared as std::string so a mismatch prints readably.
        EXPECT_EQ(failure.toStdString(), c.failure.toStdString());
        // Exactly one change request goes out in each case; none is retried.
        EXPECT_EQ(server->count(rekey), 1);
        EXPECT_EQ(passwordThatOpens(*device), c.opens);
        EXPECT_EQ(nameOf(device->state(), id), "kept");
        // A new device signs in with the same password this device opens with.
        EXPECT_EQ(passwordThatSignsIn(*server, email, id, "kept"), c.opens);
    }
}

// Halvo ends while the answer is on its way: the next start opens with either password until
// a sync finds out which one the server holds, and then only with that one.
TEST_F(VaultRepositoryTest, APasswordChangeCutShortByTheProgramEndingIsSettledAtTheNextStart) {
    auto device = registered();
    const std::string id = runTask(device->repo->saveItem(hostNamed("kept")));
    ASSERT_TRUE(device->pushed());
    // The server acts on the change and answers 204, but the answer is held.
    FakeAccountServer::Fault held = FakeAccountServer::afterActing(204, "/api/v1/account/rekey");
    held.hold = true;
    server->addFault(held);
    {
        auto changing = device->repo->changeMasterPassword(kPassword, kNewPassword);
        ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }))
            << "the change never reached the server";
        // The repository goes with the answer still on its way, as a killed program does.
        device->repo.reset();
    }
    server->releaseHeld();
    // A new repository starts on the same folder and keyring, as after a restart.
    device->start();
    ASSERT_EQ(device->state().status, VaultStatus::locked);
    // The new password opens the vault before any sync has settled which password the server
    // holds.
    runTask(device->repo->unlock(kNewPassword));
    EXPECT_EQ(nameOf(device->state(), id), "kept");
    const std::string serverSalt = server->accountRecord(email)["kdf_salt"].get<std::string>();
    // Waits until a sync finishes and the stored salt matches the server's; on failure it prints
    // the sync message and what password_change.json holds.
    ASSERT_TRUE(waitUntil([&] {
        return !device->state().syncing && device->state().account->kdfSalt == serverSalt;
    })) << device->state().syncMessage.value_or("no message").toStdString()
        << " pending " << device->file("password_change.json").toStdString();
    // Once settled, only the new password opens this device or signs in elsewhere.
    EXPECT_EQ(passwordThatOpens(*device), kNewPassword);
    EXPECT_EQ(passwordThatSignsIn(*server, email, id, "kept"), kNewPassword);
}

// Registration and deletion whose answers were lost after the server acted: the device finds
// out and ends as though the answer had come.
TEST_F(VaultRepositoryTest, RegistrationAndDeletionWithLostAnswersEndAsTheServerDid) {
    // Code 0 cuts the connection after the server acts; 500 answers with an error after it acts.
    for (int code : {0, 500}) {
        SCOPED_TRACE(code ? "500 after acting" : "cut after acting");
        email = "lost" + std::to_string(++counter) + "@example.com";
        Device device(*server);
        server->clearRequests();
        server->addFault(FakeAccountServer::afterActing(code, "/api/v1/auth/register"));
        // Registration ends unlocked even though its answer was lost, and only one request went
        // out.
        runTask(device.repo->registerAccount(email, kPassword, std::nullopt));
        EXPECT_EQ(device.state().status, VaultStatus::unlocked);
        EXPECT_EQ(server->count("/api/v1/auth/register"), 1);
        const std::string id = runTask(device.repo->saveItem(hostNamed("first")));
        ASSERT_TRUE(device.pushed());
        EXPECT_TRUE(server->item(email, id));

        server->addFault(FakeAccountServer::afterActing(code, "/api/v1/account"));
        // Deletion ends signed out, the account is gone, and the local vault no longer holds the
        // item.
        runTask(device.repo->deleteAccount(kPassword));
        EXPECT_EQ(device.state().status, VaultStatus::signedOut);
        EXPECT_FALSE(server->hasAccount(email));
        EXPECT_FALSE(device.file("vault.json").contains("first"));
    }

    // An address someone else registered stays theirs; a deletion that did not happen keeps all.
    auto owner = registered();
    Device other(*server);
    try {
        // Registering an address that already has an account fails with the server's sentence and
        // stays signed out.
        runTask(other.repo->registerAccount(email, "another password entirely", std::nullopt));
        ADD_FAILURE() << "registered over another account";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "An account with this e-mail already exists.");
    }
    EXPECT_EQ(other.state().status, VaultStatus::signedOut);
    server->addFault(FakeAccountServer::status(502, "/api/v1/account"));
    // A 502 before the server acts makes the deletion fail as offline; the owner stays unlocked
    // and keeps the account.
    EXPECT_THROW(runTask(owner->repo->deleteAccount(kPassword)), OfflineException);
    EXPECT_EQ(owner->state().status, VaultStatus::unlocked);
    EXPECT_TRUE(server->hasAccount(email));
}

// Sync that cannot go on says so, and the line does not claim all is well.
TEST_F(VaultRepositoryTest, SyncWithoutASessionSaysSo) {
    // The keyring lost the tokens between two runs.
    auto device = registered();
    device->settle();
    // The repository is dropped before the tokens are cleared, so it cannot write them back.
    device->repo.reset();
    SecureStore keyring(device->service);
    runTask(keyring.clearTokens());
    device->start();
    runTask(device->repo->unlock(kPassword));
    // After unlock, the sync message says the session expired.
    ASSERT_TRUE(waitUntil([&] { return device->state().syncMessage == kSessionExpiredMessage; }));
    runTask(device->repo->saveItem(hostNamed("waiting")));
    runTask(device->repo->sync());
    // A save and a sync without tokens leave the message in place and the save pending.
    EXPECT_EQ(device->state().syncMessage, kSessionExpiredMessage);
    EXPECT_EQ(device->state().pendingCount(), 1);

    // Signed out from another device's list: its next push learns that the session ended.
    email = "revoked" + std::to_string(++counter) + "@example.com";
    auto revoked = registered();
    Device other(*server);
    runTask(other.repo->signIn(email, kPassword));
    const auto sessions = runTask(other.repo->api()->listSessions());
    // The entry not marked current is the session of the device being signed out.
    const auto theirs = std::find_if(sessions.begin(), sessions.end(), [](auto& s) { return !s.current; });
    ASSERT_NE(theirs, sessions.end());
    runTask(other.repo->api()->revokeSession(theirs->id));
    runTask(revoked->repo->saveItem(hostNamed("after the sign-out")));
    ASSERT_TRUE(waitUntil([&] { return revoked->state().syncMessage == kSessionExpiredMessage; }));
    runTask(revoked->repo->sync());
    EXPECT_EQ(revoked->state().syncMessage, kSessionExpiredMessage);
    // The ended session is shown as expired, not as a device without network.
    EXPECT_FALSE(revoked->state().offline);
}

// A keyring that did not answer at start-up is asked again once the vault opens, and on
// "Sync now"; meanwhile the line says what sync waits for.
TEST_F(VaultRepositoryTest, AKeyringThatAnswersLateIsAskedAgainAndSyncResumes) {
    test::KeyringSession* keyring = test::KeyringEnvironment::session();
    auto device = registered();
    const std::string id = runTask(device->repo->saveItem(hostNamed("kept")));
    ASSERT_TRUE(device->pushed());
    device->settle();
    device->repo.reset();

    // The keyring stops answering, and start waits only 300 ms before going on without it.
    keyring->pauseKeyring(true);
    device->keyringWait = std::chrono::milliseconds(300);
    device->start();
    ASSERT_EQ(device->state().status, VaultStatus::locked);
    runTask(device->repo->unlock(kPassword));
    // Once the vault opens, the line says sync waits for the keyring, and saves go on piling up as
    // pending.
    ASSERT_TRUE(waitUntil([&] { return device->state().syncMessage == kKeyringWaiting; }))
        << device->state().syncMessage.value_or("no message").toStdString();
    runTask(device->repo->saveItem(hostNamed("waiting")));
    EXPECT_EQ(device->state().pendingCount(), 1);

    keyring->pauseKeyring(false);
    // When the keyring answers again, the repository stops waiting, and the next sync clears the
    // message and pushes the waiting save.
    ASSERT_TRUE(waitUntil([&] { return !device->repo->waitingForKeyring(); }));
    runTask(device->repo->sync());
    EXPECT_FALSE(device->state().syncMessage);
    EXPECT_TRUE(device->state().keychainAvailable);
    ASSERT_TRUE(device->pushed());
    EXPECT_EQ(nameOf(device->state(), id), "kept");
}

}  // namespace vault_repository_tests

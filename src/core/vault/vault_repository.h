#pragma once
// The one holder of the vault: every change to the account or its items goes through here.
// Changes are published at once, written to vault.json and pushed in the background.
#include "core/api/api_client.h"
#include "core/async/async.h"
#include "core/crypto/secret_bytes.h"
#include "core/storage/local_store.h"
#include "core/storage/secure_store.h"
#include "core/vault/vault_state.h"

#include <QFuture>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace halvo {

struct VaultOptions {
    QString dataFolder;                               // empty: the platform's data folder
    QString secureService = QStringLiteral("Halvo");  // protected-store service name
    // How long one protected-store request waits for a keyring that does not answer.
    std::chrono::milliseconds keyringWaitLimit = SecureStore::defaultWaitLimit;
    ApiOptions api;
    QString defaultServerUrl = kDefaultServerUrl;  // used when settings.json names no address
    std::chrono::milliseconds syncInterval{300'000};
    // Whether the device can confirm its user (biometrics or device credential). Without one,
    // as on Linux, quick unlock is off by default.
    std::function<QCoro::Task<bool>()> deviceCanAuthenticate;
    // Failures of background pushes started by saves and deletions.
    std::function<void(std::exception_ptr)> onBackgroundError;
};

// Splits push records into request-sized batches, in order.
inline constexpr std::size_t kPushBatchItems = 500;
inline constexpr std::size_t kPushBatchChars = 8'388'608;
std::vector<std::vector<PushRecord>> pushBatches(std::vector<PushRecord> records);

// Items that do not open are kept sealed so that a later version can read them, within these
// bounds: one whose ciphertext is larger, or one past the count or the total, is skipped
// without being kept. The total counts what each entry takes in vault.json, so that a server
// sending many tiny entries cannot make every save and unlock slow for good.
inline constexpr std::size_t kMaxUnreadableItemChars = 1'048'576;
inline constexpr std::size_t kMaxUnreadableItems = 10'000;
inline constexpr std::size_t kMaxUnreadableChars = 8'388'608;
// The characters an entry takes in vault.json beyond its id and ciphertext.
inline constexpr std::size_t kStoredEntryOverhead = 128;
std::size_t storedChars(const StoredItem& item);

// Versions this device pushed without getting the answer, by item: when one comes back in a
// sync it is this device's own, older than the local item when that was edited since.
struct OwnPush {
    std::string ciphertext;
    bool editedSince = false;
};
using OwnPushes = std::unordered_map<std::string, std::vector<OwnPush>>;

// Merges remote items into the local list, in time linear in both. A remote item never
// replaces a higher revision the device holds for it; a local item waiting for push wins
// while its updatedAt is at least the remote one, and over the version it was edited from
// (its own revision, or one of `own` edited since); its own push of that very version wins
// over it whatever the times. Remote items that cannot be opened are skipped and,
// when the device has no copy of them, kept sealed in `unreadable` (within the bounds above).
std::vector<VaultItem> mergeRemote(std::vector<VaultItem> local, const std::vector<RemoteItem>& remote,
                                   const SecretBytes& vaultKey, std::vector<StoredItem>& unreadable,
                                   const OwnPushes& own = {});

class VaultRepository : public QObject {
    Q_OBJECT
  public:
    explicit VaultRepository(VaultOptions options = {}, QObject* parent = nullptr);
    ~VaultRepository() override;

    // What the device has stored: a save or deletion shows once its write has finished.
    const VaultState& state() const { return _shown; }
    // What the device is writing: state() with the saves and deletions whose write has not
    // finished. A change made from a stored item starts from this, so that two changes in
    // flight at once both land.
    const VaultState& latest() const { return _state; }
    // The initial state: every field at its starting value.
    static VaultState build() { return VaultState(); }
    ApiClient* api() const { return _api.get(); }

    QCoro::Task<void> bootstrap();
    // Whether the protected store is waiting for the system keyring (the start-up screen
    // says so after a few seconds).
    bool waitingForKeyring() const { return _stores->secure.waiting(); }

    QCoro::Task<void> registerAccount(std::string email, std::string password,
                                      std::optional<std::string> verificationToken);
    QCoro::Task<void> signIn(std::string email, std::string password);
    QCoro::Task<void> unlock(std::string password);
    QCoro::Task<void> unlockWithStoredKey();
    void lock();
    QCoro::Task<void> signOut();
    // Changes that have not reached the server and that signing out would lose: read from
    // vault.json while locked, where the waiting marks are stored in the clear.
    QCoro::Task<int> unsyncedCount();
    QCoro::Task<void> deleteAccount(std::string password);
    QCoro::Task<void> changeMasterPassword(std::string currentPassword, std::string newPassword);
    QCoro::Task<void> setServerUrl(QString address);
    QCoro::Task<void> setQuickUnlock(bool on);

    QCoro::Task<std::string> sealLocal(Json object, std::string purpose);
    // The same for a JSON object already written as text (large frames written without a tree).
    QCoro::Task<std::string> sealLocalText(std::string json, std::string purpose);
    // Seals away from the event loop with a copy of the key taken now (large frames).
    QFuture<std::string> sealLocalTextAway(std::string json, std::string purpose);
    // Seals like sealLocalText on any thread, with a copy of the key taken now, into `out`
    // (its storage reused). Throws the locked failure now when the vault is locked.
    using LocalSealer =
        std::function<void(std::string& out, std::string_view json, std::string_view purpose)>;
    LocalSealer localSealer() const;
    QCoro::Task<std::optional<Json>> openLocal(std::string sealed, std::string purpose);

    QCoro::Task<int> requestSignUpCode(std::string email, std::string humanCheckToken);
    QCoro::Task<std::string> confirmSignUpCode(std::string code, std::string email);
    QCoro::Task<ServerCapabilities> serverCapabilities();

    QCoro::Task<std::string> saveItem(std::shared_ptr<const VaultPayload> payload,
                                      std::optional<std::string> id = std::nullopt);
    // Saves several items as saveItem does each, with one write and one push: all of them or,
    // when the write fails, none. Gives their ids in order.
    struct ItemToSave {
        std::shared_ptr<const VaultPayload> payload;
        std::optional<std::string> id;
    };
    QCoro::Task<std::vector<std::string>> saveItems(std::vector<ItemToSave> items);
    QCoro::Task<void> deleteItem(std::string id);
    QCoro::Task<void> sync();

    QCoro::Task<std::string> exportBackup(std::string password);
    QCoro::Task<int> importBackup(std::string fileText, std::string password);

    // The user has read the notice: it goes.
    void dismissNotice();

    // The address rule of setServerUrl: the cleaned address, or the failure.
    static QString normalizeServerUrl(const QString& address);

  Q_SIGNALS:
    void changed();
    // Lock or sign-out is about to forget the vault key: the last chance to seal local data.
    void keyForgetting();

  private:
    // Work that finishes on other threads (files, keyring, key derivation) may end after the
    // repository is gone: then the waiting coroutine is never resumed instead of touching it.
    template <typename T>
    QCoro::Task<T> _safe(QCoro::Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            return _guardedVoid(_alive, _stores, std::move(task));
        } else {
            return _guarded(_alive, _stores, std::move(task));
        }
    }
    // `stores` keeps the stores alive for as long as one of their operations runs.
    template <typename T>
    static QCoro::Task<T> _guarded(std::shared_ptr<bool> alive, std::shared_ptr<void> stores,
                                   QCoro::Task<T> task) {
        T value = co_await std::move(task);
        stores.reset();
        if (!*alive) co_await std::suspend_always();
        co_return value;
    }
    static QCoro::Task<void> _guardedVoid(std::shared_ptr<bool> alive, std::shared_ptr<void> stores,
                                          QCoro::Task<void> task) {
        co_await std::move(task);
        stores.reset();
        if (!*alive) co_await std::suspend_always();
    }

    void _publish(VaultStateChanges changes);
    void _publishState(VaultState state);
    QCoro::Task<DeviceIdentity> _device();
    QCoro::Task<bool> _deviceCanAuthenticate();
    QCoro::Task<void> _storeQuickUnlockKey();
    QCoro::Task<void> _loadFromCache();
    // Tells of the documents the store found unreadable and kept aside; whether vault.json was
    // one. `signedOut`: with account.json gone, the vault.json beside it is kept aside too,
    // before the next sign-in writes over it.
    QCoro::Task<bool> _tellSetAside(bool signedOut);
    void _startAutoSync();
    void _keepKeys(SecretBytes vaultKey, const AccountInfo& account);
    void _forgetKeys();
    void _onTokens(const std::optional<AuthTokens>& tokens);
    QCoro::Task<void> _writeTokens();

    // What a reply belongs to: the client's session and the vault key it was asked under.
    struct Ticket {
        std::uint64_t session = 0;
        std::uint64_t keys = 0;
    };
    Ticket _ticket() const;
    bool _current(const Ticket& ticket) const;
    void _endSync(std::uint64_t run, VaultStateChanges changes);
    void _remergeChanged(std::vector<VaultItem>& merged, std::vector<StoredItem>& mergedUnreadable,
                         const std::vector<RemoteItem>& page);

    QCoro::Task<void> _refuseAccount();
    // Registration whose answer was lost or garbled: the account the server made all the same,
    // found by the salt this device chose and signed in to with the same hash; nothing when
    // the server holds no such account.
    QCoro::Task<std::optional<AccountInfo>> _accountMadeAnyway(std::string email, NewAccountKeys keys);

    // A password change is written down before the server hears of it, and settled by the
    // salt the server gives afterwards, so the device always ends on the record it holds.
    enum class PasswordChange { none, changed, unchanged, unknown };
    // Reads the document into _passwordChange, once.
    QCoro::Task<void> _readPasswordChange();
    QCoro::Task<PasswordChange> _settlePasswordChange();
    // Writes _passwordChange (or its absence) to its document.
    QCoro::Task<void> _notePasswordChange();
    // Sync cannot run without tokens: tries the keyring once more, else says why.
    QCoro::Task<bool> _resumeSession();

    // One save or deletion on its way to vault.json: what to put back when its write fails.
    struct Change {
        std::string id;
        std::uint64_t edit = 0;
        std::uint64_t previous = 0;
        std::optional<VaultItem> before;
        std::size_t position = 0;
        std::optional<VaultItem> after;
        std::uint64_t keys = 0;
    };
    Change _change(const std::string& id, std::optional<VaultItem> before, std::size_t position);
    QCoro::Task<void> _written(std::vector<Change> changes, QCoro::Task<void> writing);
    // Takes `items` as the state to write without showing them: the change stays held back
    // from state() until its write ends.
    void _stage(const Change& change, std::vector<VaultItem> items);
    VaultState _withHeld() const;

    // A change to the item list: `prepare`, on the event loop, gives the edit to make to a copy
    // of the state's list. A large list is copied and edited on a pool thread; when the state's
    // list changed meanwhile, the edit is prepared and made again from the newer one.
    using ItemsEdit = std::function<void(std::vector<VaultItem>&)>;
    QCoro::Task<std::optional<std::vector<VaultItem>>> _editedItems(std::function<ItemsEdit()> prepare);
    // What a push answer did to the list: whether it would lower a revision, and the items it
    // gave one.
    struct Answered {
        bool lowered = false;
        std::vector<std::string> ids;
    };
    std::function<ItemsEdit()> _answering(const std::map<std::string, std::int64_t>& revisions,
                                          const std::map<std::string, std::uint64_t>& sent,
                                          std::shared_ptr<Answered> answered);

    std::string _sealItem(const VaultItem& item) const;
    void _touch(const std::string& id);
    QCoro::Task<void> _persist(std::map<std::string, std::string> extra = {});
    QCoro::Task<void> _pushPending();
    QCoro::Task<void> _pushUntilDone();
    QCoro::Task<void> _pushOnce();
    QCoro::Task<bool> _fetchAndMerge();
    bool _waitingToPush() const;
    OwnPushes _ownPushes() const;
    void _pushInBackground();
    QCoro::Task<void> _pushQuietly();
    void _dropUnreadable(const std::unordered_set<std::string>& ids);

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    VaultOptions _options;
    VaultState _state;
    // _state with every item whose write has not finished as it was before: what state() gives.
    VaultState _shown;
    struct Held {
        std::optional<VaultItem> item;
        std::size_t position = 0;
    };
    std::map<std::string, Held> _held;
    struct Stores {
        LocalStore local;
        SecureStore secure;
    };
    std::shared_ptr<Stores> _stores;
    std::unique_ptr<ApiClient> _api;
    SecretBytes _vaultKey;
    std::string _privateKey;
    std::string _publicKey;
    QTimer _syncTimer;

    // Items of vault.json that could not be opened: kept as they are and retried at unlock.
    // Shared with the writes and merges that run off the event loop, never changed in place.
    std::shared_ptr<const std::vector<StoredItem>> _unreadable =
        std::make_shared<const std::vector<StoredItem>>();
    // Bumped whenever the vault key is taken or forgotten.
    std::uint64_t _keys = 0;
    // The sync that owns the `syncing` flag (0: none).
    std::uint64_t _syncRun = 0;
    std::uint64_t _syncRuns = 0;
    // Ids edited or answered by a push while a merge runs off the event loop; they are
    // merged again from their version at its end.
    bool _merging = false;
    std::unordered_set<std::string> _changedDuringMerge;
    // A counter per item, bumped by every local edit, so that a push answer clears the
    // waiting mark only of the version it carried.
    std::map<std::string, std::uint64_t> _edits;
    std::uint64_t _editCounter = 0;
    // Items with a save or deletion whose write has not finished, and how many.
    std::map<std::string, int> _writing;
    // One push at a time: a push asked for while one runs makes it go round once more.
    SingleFlight<void> _pushing;
    bool _pushAgain = false;
    // A sync asked the running push to fetch once more before it ends.
    bool _fetchWanted = false;
    // Per item, the versions pushed whose answer never came (ciphertext and edit counter);
    // cleared by the answer that gives the item its revision.
    std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>> _unanswered;
    // The record of a password change whose outcome the server has not confirmed; read from
    // its document once per unlock.
    std::optional<AccountInfo> _passwordChange;
    bool _passwordChangeRead = false;
    bool _resuming = false;
    bool _rekeying = false;
    // The server refused this run's tokens: no keyring read brings the session back.
    bool _sessionRefused = false;
    // The latest tokens to store, written one after another in order.
    std::optional<std::optional<AuthTokens>> _tokensToWrite;
    bool _writingTokens = false;
};

}  // namespace halvo

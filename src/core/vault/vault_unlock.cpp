// Unlocking and locking the vault: the keys it keeps, and vault.json's items opened on the
// pool's threads.
#include "core/vault/vault_repository.h"

#include "core/vault/vault_repository_internal.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace halvo {

using namespace vault_internal;

namespace {

// The result handed back from the worker thread: the opened items in stored order, the entries
// kept sealed because they would not open, and any error that stopped the whole pass, carried as
// data so it can cross the future.
struct OpenedCache {
    std::vector<VaultItem> items;
    std::vector<StoredItem> unreadable;
    std::exception_ptr failure;
};

// Opens vault.json's entries, on the pool's threads at once; those that do not open are kept
// sealed within the bounds. Each opened item keeps its ciphertext for the next write. The
// items are made on those threads too, in their places, and only moved here.
OpenedCache openCache(std::vector<StoredItem>& stored, const SecretBytes& key) {
    // Both vectors are sized up front so each worker writes only its own slot `i`; no two threads
    // ever touch the same element, and the order of `stored` is kept.
    OpenedCache out;
    out.items.resize(stored.size());
    std::vector<std::exception_ptr> failures(stored.size());
    forEachIndex(stored.size(), [&](std::size_t i) {
        StoredItem& s = stored[i];
        // An `original` entry is left without a payload here; the second pass reports it as an
        // entry of unexpected form.
        if (s.original) return;
        // Deleted entries are not decrypted: they carry an empty snippet, their revision and
        // timestamps, and the deleted flag.
        if (s.deleted) {
            out.items[i] = {std::move(s.id), emptySnippet(), s.rev,        s.createdAt,
                            s.updatedAt,     true,           s.pendingPush};
            return;
        }
        try {
            std::shared_ptr<const VaultPayload> payload = openPayload(s.ciphertext, s.id, key);
            // The ciphertext is moved into the sealed payload rather than copied, so `stored[i]`
            // is consumed once it has opened.
            std::shared_ptr<const SealedPayload> sealed = sealedAs(payload, std::move(s.ciphertext));
            out.items[i] = {std::move(s.id), std::move(payload), s.rev, s.createdAt, s.updatedAt, false,
                            s.pendingPush,   std::move(sealed)};
        } catch (...) {
            // The error is only recorded here; deciding whether it can be skipped happens on the
            // calling thread in the second pass.
            failures[i] = std::current_exception();
        }
    });
    UnreadableSet kept(out.unreadable);
    // Compacts the successes to the front without changing their order. For example, with three
    // entries where the middle one fails, item 2 moves into slot 1, `placed` ends at 2 and the
    // vector is cut to 2.
    std::size_t placed = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (out.items[i].payload) {
            if (placed != i) out.items[placed] = std::move(out.items[i]);
            ++placed;
            continue;
        }
        const StoredItem& s = stored[i];
        try {
            // Every entry without a payload goes through one catch: an original entry, or one with
            // no recorded error, is turned into a FormatError so `openFailure` judges it like any
            // other failure.
            if (s.original || !failures[i]) throw FormatError("an entry of unexpected form");
            std::rethrow_exception(failures[i]);
        } catch (const std::exception& e) {
            // Any error that `openFailure` does not accept leaves `openCache` and fails the whole
            // load instead of being skipped.
            if (!openFailure(e)) throw;
            qDebug().noquote() << QString::fromStdString("Skipping cached item " + s.id + ": ") + reasonOf(e);
            kept.keep(s);
        }
    }
    out.items.resize(placed);
    kept.compact();
    return out;
}

// Takes the items and a copy of the key by value, so the worker owns what it reads while the
// caller goes on.
std::shared_ptr<OpenedCache> runOpenCache(std::vector<StoredItem> stored, SecretBytes key) {
    auto opened = std::make_shared<OpenedCache>();
    try {
        *opened = openCache(stored, key);
    } catch (...) {
        // Any exception is stored instead of thrown, so the future always yields a result and the
        // caller rethrows it on its own thread.
        opened->failure = std::current_exception();
    }
    // Wipes this copy of the key once the pass is over, whether or not it succeeded.
    key.clear();
    return opened;
}

}  // namespace

// --- account lifecycle -----------------------------------------------------------------------

void VaultRepository::_keepKeys(SecretBytes vaultKey, const AccountInfo& account) {
    // `_keys` counts key changes. Work that started under earlier keys compares it after awaiting
    // and drops its result if it moved (see `_loadFromCache`).
    ++_keys;
    _vaultKey = std::move(vaultKey);
    _privateKey = account.protectedPrivateKey;
    _publicKey = account.publicKey;
}

void VaultRepository::_forgetKeys() {
    // Bumped here as well, so a cache load still in flight when the vault locks is thrown away
    // rather than published.
    ++_keys;
    _syncTimer.stop();
    _vaultKey.clear();
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _held.clear();
    _unanswered.clear();
    // A push or fetch still on its way belongs to the keys just forgotten: the next one does
    // not wait for it.
    _pushing = SingleFlight<void>();
    _pushAgain = false;
    _fetchWanted = false;
}

void VaultRepository::_startAutoSync() {
    _syncTimer.start();
}

QCoro::Task<void> VaultRepository::_storeQuickUnlockKey() {
    // Nothing is written while quick unlock is off or no key is held.
    if (!_state.quickUnlockEnabled || _vaultKey.empty()) co_return;
    auto writingQuickUnlockKey = _safe(_stores->secure.writeQuickUnlockKey(toBase64(_vaultKey)));
    const bool written = co_await writingQuickUnlockKey;
    _publish({.quickUnlockAvailable = written, .keychainAvailable = _stores->secure.available()});
}

QCoro::Task<void> VaultRepository::unlock(std::string password) {
    // The account is copied because `_state` can change while this coroutine is suspended.
    if (!_state.account) throw VaultError(kNoAccount);
    const AccountInfo account = *_state.account;
    std::optional<UnlockedVault> opened;
    std::exception_ptr refused;
    try {
        auto unlocking =
            _safe(VaultCrypto::unlock(account.kdf, account.kdfSalt, password, account.protectedPrivateKey,
                                      account.protectedVaultKey, account.publicKey));
        opened = co_await unlocking;
    } catch (const CryptoFailure&) {
        // Only a wrong-key failure is caught; any other error from unlocking propagates at once.
        refused = std::current_exception();
    }
    if (!opened) {
        // A password change the server has not confirmed yet: the new password opens it too.
        auto reading = _readPasswordChange();
        co_await reading;
        const std::optional<AccountInfo> changed = _passwordChange;
        // With no pending change for this same account, the caller sees the first failure, not a
        // second one. A CryptoFailure from the retry below propagates as it is.
        if (!changed || changed->id != account.id) std::rethrow_exception(refused);
        auto unlocking = _safe(VaultCrypto::unlock(changed->kdf, changed->kdfSalt, std::move(password),
                                                   changed->protectedPrivateKey, changed->protectedVaultKey,
                                                   changed->publicKey));
        opened = co_await unlocking;
    }
    // The order matters: `_loadFromCache` needs the key already kept, and items are published
    // before the status turns unlocked.
    _keepKeys(std::move(opened->vaultKey), account);
    co_await _storeQuickUnlockKey();
    co_await _loadFromCache();
    auto reading = _readPasswordChange();
    co_await reading;
    _publish({.status = VaultStatus::unlocked});
    sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::unlockWithStoredKey() {
    auto readingQuickUnlockKey = _safe(_stores->secure.readQuickUnlockKey());
    const std::optional<std::string> stored = co_await readingQuickUnlockKey;
    if (!stored) throw VaultError(kNoQuickUnlock);
    // With no account, `protectedPrivateKey` is empty, so the check below is skipped and only the
    // length of 32 bytes is tested.
    const AccountInfo account = _state.account.value_or(AccountInfo());
    // Only a key that opens this account's sealed private key is this vault's key.
    std::optional<SecretBytes> key = secretFromBase64(*stored);
    bool usable = key && key->size() == 32;
    if (usable && !account.protectedPrivateKey.empty()) {
        try {
            VaultCrypto::_open(VaultCrypto::privateKeyLabel, account.protectedPrivateKey, *key,
                               VaultCrypto::itemDamagedMessage);
        } catch (const CryptoFailure&) {
            usable = false;
        }
    }
    // A key that cannot be used is removed from the keychain, so the next attempt does not offer
    // quick unlock again.
    if (!usable) {
        auto clearingQuickUnlockKey = _safe(_stores->secure.clearQuickUnlockKey());
        co_await clearingQuickUnlockKey;
        _publish({.quickUnlockAvailable = false});
        throw VaultError(kNoQuickUnlock);
    }
    _keepKeys(std::move(*key), account);
    co_await _loadFromCache();
    auto reading = _readPasswordChange();
    co_await reading;
    _publish({.status = VaultStatus::unlocked});
    sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::_loadFromCache() {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    auto loadingItems = _safe(_stores->local.loadItems());
    std::vector<StoredItem> stored = co_await loadingItems;
    // True means vault.json itself was set aside. The local revision is then reset to 0, so the
    // next sync fetches everything.
    auto telling = _tellSetAside(false);
    if (co_await telling) {
        // What this device had synced is no longer here: the next sync fetches it all again.
        _publish({.revision = 0});
        auto savingRevision = _safe(_stores->local.saveRevision(0));
        co_await savingRevision;
    }
    // Checked again because the vault may have been locked during the awaits above.
    if (_vaultKey.empty()) throw VaultError(kLocked);
    // Snapshot of the key generation, compared after the worker returns.
    const std::uint64_t keys = _keys;
    // A large vault opens off the event loop.
    QFuture<std::shared_ptr<OpenedCache>> opening =
        QtConcurrent::run(runOpenCache, std::move(stored), _vaultKey);
    auto waitingOpened = _safe(awaitFuture(std::move(opening)));
    std::shared_ptr<OpenedCache> opened = co_await waitingOpened;
    // If the vault was locked or unlocked again meanwhile, items opened with the old key are
    // discarded instead of published.
    if (_keys != keys || _vaultKey.empty()) throw VaultError(kLocked);
    if (opened->failure) std::rethrow_exception(opened->failure);
    _unreadable = std::make_shared<const std::vector<StoredItem>>(std::move(opened->unreadable));
    _publish({.items = std::move(opened->items)});
}

QCoro::Task<bool> VaultRepository::_tellSetAside(bool signedOut) {
    // The documents are taken, so each set-aside is reported only once.
    const std::vector<SetAsideDocument> kept = _stores->local.takeSetAside();
    if (kept.empty()) co_return false;
    QStringList sentences;
    for (const SetAsideDocument& k : kept) sentences << setAsideSentence(k);
    // Only on sign-out, when account.json went aside but vault.json did not, is the vault moved
    // aside too; its path joins the notice if that succeeds.
    if (signedOut && holds(kept, "account.json") && !holds(kept, "vault.json")) {
        // Its items are sealed for the account that can no longer be read here.
        auto keeping = _safe(_stores->local.keepAside(QStringLiteral("vault")));
        if (const auto vault = co_await keeping)
            sentences << QStringLiteral("The vault of that account is kept as %1.")
                             .arg(QDir::toNativeSeparators(*vault));
    }
    // A notice still showing is kept in front of the new sentences rather than replaced.
    if (_state.notice) sentences.prepend(*_state.notice);
    _publish({.notice = messageOf(sentences.join(QLatin1Char(' ')))});
    co_return holds(kept, "vault.json");
}

void VaultRepository::dismissNotice() {
    if (_state.notice) _publish({.notice = clearMessage()});
}

void VaultRepository::lock() {
    // `keyForgetting` is emitted before the key is cleared, and only when a key is held.
    if (!_vaultKey.empty()) Q_EMIT keyForgetting();
    _forgetKeys();
    _publish({.status = VaultStatus::locked, .items = std::vector<VaultItem>()});
}

QCoro::Task<void> VaultRepository::signOut() {
    if (!_vaultKey.empty()) Q_EMIT keyForgetting();
    _forgetKeys();
    _edits.clear();
    if (_api) co_await _api->logout();
    auto clearingKeyring = _safe(_stores->secure.clearAll());
    co_await clearingKeyring;
    auto clearingFiles = _safe(_stores->local.clearAll());
    co_await clearingFiles;
    VaultState fresh;
    fresh.status = VaultStatus::signedOut;
    fresh.serverUrl = _state.serverUrl;
    // Only the server URL, the quick-unlock setting and keychain availability survive sign-out;
    // everything else starts from a default VaultState.
    fresh.quickUnlockEnabled = _state.quickUnlockEnabled;
    fresh.keychainAvailable = _stores->secure.available();
    _syncRun = 0;  // a sync still under way belongs to the old session
    _publishState(std::move(fresh));
}

QCoro::Task<int> VaultRepository::unsyncedCount() {
    // While unlocked, or in any status other than locked, the in-memory count is used. Only a
    // locked vault reads the stored items, which needs no key because `pendingPush` is stored in
    // the clear.
    if (!_vaultKey.empty() || _state.status != VaultStatus::locked) co_return _state.pendingCount();
    auto loadingItems = _safe(_stores->local.loadItems());
    const std::vector<StoredItem> stored = co_await loadingItems;
    co_return int(
        std::count_if(stored.begin(), stored.end(), [](const StoredItem& s) { return s.pendingPush; }));
}

}  // namespace halvo

// The account: registration, sign-in, deletion, the master password and its change, the
// server address, quick unlock and the local sealing of documents.
#include "core/vault/vault_repository.h"

#include "core/vault/vault_repository_internal.h"

#include <QHostAddress>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace halvo {

using namespace vault_internal;

QCoro::Task<void> VaultRepository::registerAccount(std::string email, std::string password,
                                                   std::optional<std::string> verificationToken) {
    // The account keys are derived from the password before any request, so only the email and
    // these keys reach the registration call.
    auto creatingKeys = _safe(VaultCrypto::createAccountKeys(std::move(password)));
    NewAccountKeys keys = co_await creatingKeys;
    std::optional<AccountInfo> made;
    std::exception_ptr failure;
    // refused is set only for an API answer that certainly turned the request down. Lost replies
    // and offline errors leave it false, so the server can be asked below whether the account was
    // made after all.
    bool refused = false;
    try {
        auto registeringAccount = _api->registerAccount(email, keys, std::move(verificationToken));
        made = co_await registeringAccount;
    } catch (const ApiException& e) {
        // "Exists" may be the server's answer to a second copy of this very request.
        refused = refusedForCertain(e) && e.status() != 409;
        failure = std::current_exception();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    if (refused) std::rethrow_exception(failure);
    // With no record in hand, the account is looked for by signing in with the new keys, and the
    // original error is rethrown only when that finds nothing. An exception from that sign-in
    // propagates instead of the original, and error types other than the two caught above
    // propagate at once.
    if (!made) {
        auto finding = _accountMadeAnyway(email, keys);
        made = co_await finding;
        if (!made) std::rethrow_exception(failure);
    }
    const AccountInfo account = *made;
    // The record is the one this device made; the server only adds its id and revision. Any
    // other key, salt or setting would lock this device out of its own vault at the next unlock.
    if (!sameEmail(account.email, email) || account.kdf != keys.kdf || account.kdfSalt != keys.kdfSalt ||
        account.protectedVaultKey != keys.protectedVaultKey ||
        account.protectedPrivateKey != keys.protectedPrivateKey || account.publicKey != keys.publicKey ||
        account.revision < 0 || account.revision > kMaxRevision) {
        // _refuseAccount always ends by throwing, so a record that fails these checks stops here
        // and no key is kept.
        auto refusing = _refuseAccount();
        co_await refusing;
    }
    _keepKeys(std::move(keys.vaultKey), account);
    // Marking the change read stops _readPasswordChange from later loading a record left on disk
    // from an earlier session.
    _passwordChange.reset();
    _passwordChangeRead = true;
    _privateKey = keys.protectedPrivateKey;
    _publicKey = keys.publicKey;
    // Every item write appends the unopened items to vault.json, so starting from an empty list
    // keeps those of a previous session out of this account's file.
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _edits.clear();
    // A new account has no items, so its server revision is stored as already reached and an empty
    // list is saved. The state published below therefore counts as freshly synced, and no first
    // sync is started.
    auto savingAccount = _safe(_stores->local.saveAccount(account, account.revision));
    co_await savingAccount;
    auto savingItems = _safe(_stores->local.saveItems({}));
    co_await savingItems;
    co_await _storeQuickUnlockKey();
    _publish({.status = VaultStatus::unlocked,
              .account = account,
              .items = std::vector<VaultItem>(),
              .revision = account.revision,
              .offline = false,
              .lastSyncAt = QDateTime::currentDateTime(),
              .syncMessage = clearMessage()});
    _startAutoSync();
}

// An account record this device cannot use signs nobody in: its tokens go too, and nothing
// of it is stored.
QCoro::Task<void> VaultRepository::_refuseAccount() {
    // The logout is awaited before the throw, so the tokens are gone by the time the caller sees
    // the error. If logout itself fails, its exception is the one that surfaces.
    co_await _api->logout();
    throw ApiException(kUnreadableReplyMessage);
}

// Any Failure from prelogin counts as not found. A match needs both the reported KDF settings and
// the salt _api holds after prelogin to equal the new keys', and only then is the new password
// hash used to sign in and fetch the record.
QCoro::Task<std::optional<AccountInfo>> VaultRepository::_accountMadeAnyway(std::string email,
                                                                            NewAccountKeys keys) {
    std::optional<KdfParams> kdf;
    try {
        kdf = co_await _api->prelogin(email);
    } catch (const Failure&) {
        co_return std::nullopt;
    }
    // Another account, or one made by an earlier attempt with other keys: not this one.
    if (*kdf != keys.kdf || _api->kdfSalt() != keys.kdfSalt) co_return std::nullopt;
    auto signingIn = _api->login(keys.masterPasswordHash, email);
    co_return co_await signingIn;
}

QCoro::Task<void> VaultRepository::signIn(std::string email, std::string password) {
    // prelogin supplies the KDF settings and, through _api->kdfSalt(), the salt. Both are needed
    // before the password can become the hash the server checks.
    const KdfParams kdf = co_await _api->prelogin(email);
    auto hashing = _safe(VaultCrypto::authHashFor(kdf, _api->kdfSalt(), password));
    const std::string hash = co_await hashing;
    const AccountInfo account = co_await _api->login(hash, email);
    // The record must be the account signed in to: its address, and the salt and settings the
    // password was just derived with. Another account's record would seal items under its key.
    if (!sameEmail(account.email, email) || account.kdf != kdf || account.kdfSalt != _api->kdfSalt()) {
        auto refusing = _refuseAccount();
        co_await refusing;
    }
    // A record that passed the checks can still fail to open with this password. Every failure
    // from unlock is caught, so the session is logged out before the error is rethrown.
    std::optional<UnlockedVault> opened;
    std::exception_ptr refused;
    try {
        auto unlocking = _safe(VaultCrypto::unlock(account.kdf, account.kdfSalt, std::move(password),
                                                   account.protectedPrivateKey, account.protectedVaultKey,
                                                   account.publicKey));
        opened = co_await unlocking;
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // An account record this device cannot use signs nobody in: its tokens go too.
        co_await _api->logout();
        std::rethrow_exception(refused);
    }
    _keepKeys(std::move(opened->vaultKey), account);
    _passwordChange.reset();
    _passwordChangeRead = true;
    _unreadable = std::make_shared<const std::vector<StoredItem>>();
    _edits.clear();
    // No items are held yet, so the account is saved at revision 0 with an empty list and
    // published that way. The sync that follows brings the items and the server's revision.
    auto savingAccount = _safe(_stores->local.saveAccount(account, 0));
    co_await savingAccount;
    auto savingItems = _safe(_stores->local.saveItems({}));
    co_await savingItems;
    co_await _storeQuickUnlockKey();
    _publish({.status = VaultStatus::unlocked,
              .account = account,
              .items = std::vector<VaultItem>(),
              .revision = 0});
    co_await sync();
    _startAutoSync();
}

QCoro::Task<void> VaultRepository::deleteAccount(std::string password) {
    if (!_state.account) throw VaultError(kNoAccount);
    const AccountInfo account = *_state.account;
    auto hashing = _safe(VaultCrypto::authHashFor(account.kdf, account.kdfSalt, std::move(password)));
    const std::string hash = co_await hashing;
    std::exception_ptr failure;
    bool refused = false;
    try {
        co_await _api->deleteAccount(hash);
    } catch (const ApiException& e) {
        refused = refusedForCertain(e);
        failure = std::current_exception();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    if (refused) std::rethrow_exception(failure);
    // Example: the deletion reply times out, and prelogin for the same email then answers 404, so
    // gone is true and the device signs out. If prelogin succeeds, fails offline or gives another
    // status, the original failure is rethrown.
    if (failure) {
        // The answer was lost or garbled: the account may be gone all the same, and then this
        // device ends as a deleted account does.
        bool gone = false;
        try {
            co_await _api->prelogin(account.email);
        } catch (const ApiException& e) {
            gone = e.status() == 404;
        } catch (const OfflineException&) {
        }
        if (!gone) std::rethrow_exception(failure);
    }
    co_await signOut();
}

QCoro::Task<void> VaultRepository::changeMasterPassword(std::string currentPassword,
                                                        std::string newPassword) {
    // The new wrapping needs the vault key in memory, so a missing account or locked vault is
    // turned away before any hashing.
    if (!_state.account || _vaultKey.empty()) {
        throw VaultError(QString::fromUtf8("Unlock the vault before changing its password."));
    }
    const AccountInfo account = *_state.account;
    // The current password only proves the request to the server. The new one only rewraps the
    // keys already held.
    auto hashing = _safe(VaultCrypto::authHashFor(account.kdf, account.kdfSalt, std::move(currentPassword)));
    const std::string hash = co_await hashing;
    // Kept keys are preferred, and when none are kept, the account record's protected private key
    // and public key are used.
    const std::string privateKey = _privateKey.empty() ? account.protectedPrivateKey : _privateKey;
    const std::string publicKey = _publicKey.empty() ? account.publicKey : _publicKey;
    auto rewrapping = _safe(VaultCrypto::rewrap(std::move(newPassword), privateKey, publicKey, _vaultKey));
    NewAccountKeys keys = co_await rewrapping;
    // The pending record keeps the account's id, email and current revision, and takes every key,
    // salt and KDF setting from the rewrap.
    const AccountInfo record{account.id,     account.email,          keys.kdf,
                             keys.kdfSalt,   keys.protectedVaultKey, keys.protectedPrivateKey,
                             keys.publicKey, _state.revision};
    // Written down first: should the answer be lost, or Halvo end before it comes, the next
    // sync still finds out which of the two records the server holds.
    _passwordChange = record;
    auto noting = _notePasswordChange();
    co_await noting;
    std::exception_ptr failure;
    _rekeying = true;
    try {
        co_await _api->rekey(hash, keys);
    } catch (const ApiException& e) {
        failure = std::current_exception();
        // Only a certain refusal drops the pending record. A lost reply or offline error keeps it,
        // so the salt check below decides.
        if (refusedForCertain(e)) _passwordChange.reset();
    } catch (const OfflineException&) {
        failure = std::current_exception();
    }
    _rekeying = false;
    // With nothing pending any more, the empty state is written over the disk record before
    // rethrowing, so a later sync does not settle a change the server refused.
    if (!_passwordChange) {
        _passwordChange.reset();
        auto clearing = _notePasswordChange();
        co_await clearing;
        std::rethrow_exception(failure);
    }
    // Whatever the answer said, the salt the server gives now tells which password it holds.
    auto settling = _settlePasswordChange();
    const PasswordChange outcome = co_await settling;
    // A changed outcome returns normally even if the reply was lost, and unknown means the result
    // cannot be told yet. An unchanged outcome rethrows the original error, or reports that
    // nothing changed when the reply had seemed to succeed.
    if (outcome == PasswordChange::changed) co_return;
    if (outcome == PasswordChange::unknown) throw VaultError(kChangeUnknown);
    if (failure) std::rethrow_exception(failure);
    throw VaultError(kNotChanged);
}

// The disk record is read only while _passwordChangeRead is false. A missing document, one without
// an "account" field and one that fails to parse all leave no change pending.
QCoro::Task<void> VaultRepository::_readPasswordChange() {
    if (!_passwordChangeRead) {
        auto loadingDoc = _safe(_stores->local.loadDoc(kPasswordChangeDoc));
        const std::optional<Json> doc = co_await loadingDoc;
        _passwordChangeRead = true;
        _passwordChange.reset();
        if (doc && doc->is_object() && doc->contains("account")) {
            try {
                _passwordChange = AccountInfo::fromJson(doc->at("account"));
            } catch (const std::exception&) {
                qDebug() << "Ignoring an unreadable password-change record";
            }
        }
    }
}

QCoro::Task<VaultRepository::PasswordChange> VaultRepository::_settlePasswordChange() {
    auto reading = _readPasswordChange();
    co_await reading;
    const std::optional<AccountInfo> changed = _passwordChange;
    if (!changed || !_state.account) co_return PasswordChange::none;
    const AccountInfo current = *_state.account;
    // A record made under another account cannot be checked against this one, so it is erased on
    // disk and reported as none.
    const bool another = changed->id != current.id;
    if (another) {
        _passwordChange.reset();
        auto noting = _notePasswordChange();
        co_await noting;
    }
    if (another) co_return PasswordChange::none;
    std::optional<KdfParams> kdf;
    try {
        // Any Failure returns unknown and leaves the record in memory and on disk, so a later
        // settle can ask again.
        kdf = co_await _api->prelogin(current.email);
    } catch (const Failure&) {
        co_return PasswordChange::unknown;
    }
    // Signed out, or another account, while the question was on the way.
    if (!_state.account || _state.account->id != current.id || !_passwordChange)
        co_return PasswordChange::none;
    PasswordChange outcome = PasswordChange::unchanged;
    // Example: the pending record carries a new salt. If prelogin now reports that salt and the
    // same KDF settings, the server took the new password, and the record is stored at the current
    // revision and published. Otherwise the old password stands. Either way the pending record is
    // cleared afterwards.
    if (*kdf == changed->kdf && _api->kdfSalt() == changed->kdfSalt) {
        AccountInfo record = *changed;
        record.revision = _state.revision;
        auto savingAccount = _safe(_stores->local.saveAccount(record, _state.revision));
        co_await savingAccount;
        _publish({.account = std::move(record)});
        outcome = PasswordChange::changed;
    }
    _passwordChange.reset();
    auto clearing = _notePasswordChange();
    co_await clearing;
    co_return outcome;
}

// Whatever _passwordChange holds is written, an empty value included, so disk matches memory.
// Marking it read keeps a later read from replacing the value in memory with the disk copy.
QCoro::Task<void> VaultRepository::_notePasswordChange() {
    _passwordChangeRead = true;
    Json doc = passwordChangeDoc(_passwordChange);
    auto writing = _safe(_stores->local.saveDoc(kPasswordChangeDoc, std::move(doc)));
    co_await writing;
}

QString VaultRepository::normalizeServerUrl(const QString& address) {
    // Surrounding spaces and every trailing slash go first, so an address typed with a final slash
    // and the same one without it give the same string.
    QString url = address.trimmed();
    while (url.endsWith('/')) url.chop(1);
    if (url.isEmpty()) throw VaultError(QString::fromUtf8("Enter a server address."));
    const QString wrongScheme = QString::fromUtf8("Enter an address starting with https://.");
    const bool https = url.startsWith(QLatin1String("https://"));
    if (!https && !url.startsWith(QLatin1String("http://"))) throw VaultError(wrongScheme);
    const QUrl parsed(url, QUrl::StrictMode);
    // Any prefix other than http or https, an address QUrl rejects in strict mode, and an address
    // with no host all get the same message.
    if (!parsed.isValid() || parsed.host().isEmpty()) throw VaultError(wrongScheme);
    // Plain HTTP would carry the password hash and the tokens in clear: only to this machine.
    if (!https) {
        const QString host = parsed.host();
        // The host counts as this machine if it is the name localhost in any letter case, or an IP
        // literal that QHostAddress reports as loopback. A name that is not an IP literal never
        // passes the second test.
        const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                              QHostAddress(host).isLoopback();
        if (!loopback) throw VaultError(wrongScheme);
    }
    return url;
}

QCoro::Task<void> VaultRepository::setServerUrl(QString address) {
    // Normalizing throws before anything is saved, so an invalid address leaves the stored setting
    // and the API client unchanged.
    const QString url = normalizeServerUrl(address);
    auto savingSetting = _safe(_stores->local.saveSetting("server_url", url.toStdString()));
    co_await savingSetting;
    if (_api) _api->setServerUrl(url);
    _publish({.serverUrl = url});
}

QCoro::Task<void> VaultRepository::setQuickUnlock(bool on) {
    // The setting is saved before the key is written, so it stays saved as on even when the
    // keychain write fails and the error is thrown.
    auto savingSetting = _safe(_stores->local.saveSetting("quick_unlock", on));
    co_await savingSetting;
    bool stored = false;
    // Turning quick unlock on while the vault is locked takes the else branch. Any stored key is
    // cleared, and quick unlock is published as enabled but not available.
    if (on && !_vaultKey.empty()) {
        auto writingQuickUnlockKey = _safe(_stores->secure.writeQuickUnlockKey(toBase64(_vaultKey)));
        stored = co_await writingQuickUnlockKey;
        if (!stored) {
            throw VaultError(QString::fromUtf8(
                "This device has no keychain available, so quick unlock cannot be turned on."));
        }
    } else {
        auto clearingQuickUnlockKey = _safe(_stores->secure.clearQuickUnlockKey());
        co_await clearingQuickUnlockKey;
    }
    // Offered only when a key really is stored (turning it on while locked stores none).
    _publish({.quickUnlockAvailable = stored,
              .quickUnlockEnabled = on,
              .keychainAvailable = _stores->secure.available()});
}

QCoro::Task<std::string> VaultRepository::sealLocal(Json object, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    // The purpose goes where item writes pass the item id, and openLocal passes it to _open in the
    // same place.
    co_return VaultCrypto::_seal(purpose, _vaultKey, object.dump());
}

QCoro::Task<std::string> VaultRepository::sealLocalText(std::string json, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    co_return VaultCrypto::_seal(purpose, _vaultKey, json);
}

QFuture<std::string> VaultRepository::sealLocalTextAway(std::string json, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    // The lock check runs at the call, so a locked vault throws here rather than through the
    // future. The job works only on its captured key, text and purpose.
    return QtConcurrent::run([key = _vaultKey, json = std::move(json), purpose = std::move(purpose)] {
        return VaultCrypto::_seal(purpose, key, json);
    });
}

VaultRepository::LocalSealer VaultRepository::localSealer() const {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    // The sealer holds the key captured at this call and writes each sealed result into the
    // caller's buffer.
    return [key = _vaultKey](std::string& out, std::string_view json, std::string_view purpose) {
        sealTextInto(out, key, purpose, json);
    };
}

QCoro::Task<std::optional<Json>> VaultRepository::openLocal(std::string sealed, std::string purpose) {
    if (_vaultKey.empty()) throw VaultError(kLocked);
    std::optional<Json> opened;
    try {
        // A CryptoFailure is swallowed, and parse runs without exceptions. Malformed text, JSON
        // that is not an object, and text that will not open therefore all yield nullopt instead
        // of throwing.
        const SecretBytes plain =
            VaultCrypto::_open(purpose, sealed, _vaultKey, VaultCrypto::itemDamagedMessage);
        Json object = Json::parse(asText(plain), nullptr, false);
        if (object.is_object()) opened = std::move(object);
    } catch (const CryptoFailure&) {
    }
    co_return opened;
}

QCoro::Task<int> VaultRepository::requestSignUpCode(std::string email, std::string humanCheckToken) {
    // Both sign-up steps pass their arguments to the API client and return its answer unchanged.
    auto startingEmailCode = _api->startEmailCode(std::move(email), std::move(humanCheckToken));
    co_return co_await startingEmailCode;
}

QCoro::Task<std::string> VaultRepository::confirmSignUpCode(std::string code, std::string email) {
    auto verifyingEmailCode = _api->verifyEmailCode(std::move(code), std::move(email));
    co_return co_await verifyingEmailCode;
}

QCoro::Task<ServerCapabilities> VaultRepository::serverCapabilities() {
    co_return co_await _api->capabilities();
}

}  // namespace halvo

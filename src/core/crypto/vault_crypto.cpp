/*
 * Builds and opens the account's key hierarchy and its vault items. A password is copied into
 * SecretBytes and wiped from its string, then stretched by Argon2id into a master key. HKDF splits
 * that key into an authentication key, sent out as a Base64 hash, and a wrap key that seals the
 * random vault key. The vault key in turn seals the X25519 private key. The master key is cleared
 * as soon as its subkeys exist. _open turns each sealed-text status into plaintext or a
 * CryptoFailure.
 */
#include "core/crypto/vault_crypto.h"
#include "models/json.h"

#include "core/crypto/argon2id.h"
#include "core/crypto/base64.h"
#include "core/crypto/hkdf.h"
#include "core/crypto/sealed_text.h"

#include <sodium.h>

#include <stdexcept>

namespace halvo {

namespace {
// sodium_init may be called any number of times. A negative result means libsodium cannot be used,
// so nothing random is drawn.
void ensureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

// This is a view over the bytes, not a copy: it is valid only while `bytes` lives unchanged.
std::string_view secretAsText(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The password's bytes in wiped memory; the caller's copy is wiped too.
SecretBytes takePassword(std::string& password) {
    SecretBytes bytes = SecretBytes::fromText(password);
    sodium_memzero(password.data(), password.size());
    return bytes;
}

Bytes decodeSalt(const std::string& kdfSalt) {
    // A salt that does not decode is refused like one of the wrong size.
    return fromBase64(kdfSalt).value_or(Bytes{});
}
}  // namespace

std::string VaultCrypto::_seal(std::string_view label, const SecretBytes& key, std::string_view plaintext) {
    return sealText(key, label, plaintext);
}

SecretBytes VaultCrypto::_open(std::string_view label, std::string_view sealed, const SecretBytes& key,
                               const QString& failureMessage) {
    OpenedText opened = openSealedText(sealed, label, key);
    // Damaged text and a wrong key or label share `failureMessage`. Only another format version
    // gets its own message.
    switch (opened.status) {
        case SealedStatus::opened:
            return std::move(opened.plaintext);
        case SealedStatus::newerVersion:
            throw CryptoFailure(newerVersionMessage);
        case SealedStatus::malformed:
        case SealedStatus::notAuthentic:
            break;
    }
    throw CryptoFailure(failureMessage);
}

SecretBytes VaultCrypto::_hkdf(const SecretBytes& key, std::string_view label) {
    return hkdfSha256(key, label);
}

QCoro::Task<std::string> VaultCrypto::encryptItem(std::string label, Json object, SecretBytes key) {
    co_return _seal(label, key, object.dump());
}

QCoro::Task<Json> VaultCrypto::decryptItem(std::string sealed, std::string label, SecretBytes key) {
    SecretBytes plaintext = _open(label, sealed, key, itemDamagedMessage);
    // With exceptions off, bad JSON parses to a discarded value. That value is not an object, so
    // it is refused below, just like a valid array or string.
    Json object = Json::parse(secretAsText(plaintext), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) throw CryptoFailure(notAnObjectMessage);
    co_return object;
}

Bytes VaultCrypto::randomBytes(std::size_t count) {
    ensureSodium();
    Bytes bytes(count);
    if (count) randombytes_buf(bytes.data(), count);
    return bytes;
}

QCoro::Task<SecretBytes> VaultCrypto::deriveMasterKey(KdfParams params, std::string password, Bytes salt,
                                                      KdfBounds bounds) {
    // takePassword wipes this coroutine's copy of the password before Argon2id starts.
    auto deriving = deriveArgon2id(std::move(params), takePassword(password), std::move(salt), bounds);
    co_return co_await deriving;
}

QCoro::Task<NewAccountKeys> VaultCrypto::createAccountKeys(std::string password) {
    ensureSodium();
    NewAccountKeys keys;
    Bytes salt = randomBytes(kKdfSaltBytes);
    auto deriving = deriveMasterKey(keys.kdf, std::move(password), salt);
    SecretBytes masterKey = co_await deriving;
    // The two labels give two different subkeys. The hash sent for sign-in is therefore never the
    // key that seals the vault key.
    SecretBytes authKey = _hkdf(masterKey, authLabel);
    SecretBytes wrapKey = _hkdf(masterKey, wrapLabel);
    masterKey.clear();

    // The vault key is random, not derived, so a new password only reseals it, as rewrap does.
    keys.vaultKey = SecretBytes(kSealedKeyBytes);
    randombytes_buf(keys.vaultKey.data(), keys.vaultKey.size());
    Bytes publicKey(crypto_box_PUBLICKEYBYTES);
    SecretBytes privateKey(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(publicKey.data(), privateKey.data());

    keys.masterPasswordHash = toBase64(authKey);
    keys.kdfSalt = toBase64(salt);
    keys.protectedVaultKey = _seal(vaultKeyLabel, wrapKey, secretAsText(keys.vaultKey));
    // The private key is sealed under the vault key, so opening the vault key is enough to reach
    // it.
    keys.protectedPrivateKey = _seal(privateKeyLabel, keys.vaultKey, secretAsText(privateKey));
    keys.publicKey = toBase64(publicKey);
    co_return keys;
}

QCoro::Task<UnlockedVault> VaultCrypto::unlock(KdfParams params, std::string kdfSalt, std::string password,
                                               std::string protectedPrivateKey, std::string protectedVaultKey,
                                               std::string publicKey) {
    (void)protectedPrivateKey;
    (void)publicKey;
    // A salt that does not decode arrives as empty bytes, which deriveMasterKey refuses.
    auto deriving = deriveMasterKey(std::move(params), std::move(password), decodeSalt(kdfSalt));
    SecretBytes masterKey = co_await deriving;
    SecretBytes wrapKey = _hkdf(masterKey, wrapLabel);
    masterKey.clear();
    // A wrong password yields a wrong wrap key, so authentication fails and _open throws
    // wrongPasswordMessage. A newer format still throws newerVersionMessage.
    UnlockedVault vault{_open(vaultKeyLabel, protectedVaultKey, wrapKey, wrongPasswordMessage)};
    // Anything but a 32-byte key would fail every later seal; refuse it here.
    if (vault.vaultKey.size() != kSealedKeyBytes) throw CryptoFailure(badVaultKeyMessage);
    co_return vault;
}

QCoro::Task<std::string> VaultCrypto::authHashFor(KdfParams params, std::string kdfSalt,
                                                  std::string password) {
    auto deriving = deriveMasterKey(std::move(params), std::move(password), decodeSalt(kdfSalt));
    SecretBytes masterKey = co_await deriving;
    // This uses the same derivation and label as masterPasswordHash in createAccountKeys and
    // rewrap. For the same password, salt and parameters, the result matches the stored hash.
    co_return toBase64(_hkdf(masterKey, authLabel));
}

QCoro::Task<NewAccountKeys> VaultCrypto::rewrap(std::string newPassword, std::string protectedPrivateKey,
                                                std::string publicKey, SecretBytes vaultKey) {
    // The key is checked before the slow derivation, so a bad vault key fails at once.
    if (vaultKey.size() != kSealedKeyBytes) throw CryptoFailure(badVaultKeyMessage);
    NewAccountKeys keys;
    Bytes salt = randomBytes(kKdfSaltBytes);
    auto deriving = deriveMasterKey(keys.kdf, std::move(newPassword), salt);
    SecretBytes masterKey = co_await deriving;
    SecretBytes wrapKey = _hkdf(masterKey, wrapLabel);
    keys.masterPasswordHash = toBase64(_hkdf(masterKey, authLabel));
    masterKey.clear();
    keys.kdfSalt = toBase64(salt);
    keys.protectedVaultKey = _seal(vaultKeyLabel, wrapKey, secretAsText(vaultKey));
    // The private key stays sealed under the unchanged vault key, so it passes through as is.
    keys.protectedPrivateKey = std::move(protectedPrivateKey);
    keys.publicKey = std::move(publicKey);
    keys.vaultKey = std::move(vaultKey);
    co_return keys;
}

}  // namespace halvo

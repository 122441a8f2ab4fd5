#pragma once
// Sealing of vault items and the account's key hierarchy: master key (Argon2id over the
// master password), authentication and wrap keys (HKDF of the master key), a random
// vault key sealed under the wrap key, and an X25519 key pair whose private half is
// sealed under the vault key. The master password and the keys never leave the device.
#include "core/crypto/argon2id.h"
#include "core/crypto/crypto_failure.h"
#include "core/crypto/secret_bytes.h"
#include "core/storage/kdf_params.h"
#include "models/json_fwd.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

struct NewAccountKeys {
    std::string masterPasswordHash;   // Base64 of the authentication key
    std::string kdfSalt;              // Base64 of the 16-byte salt
    std::string protectedVaultKey;    // sealed under the wrap key
    std::string protectedPrivateKey;  // sealed under the vault key
    std::string publicKey;            // Base64 of the X25519 public key
    SecretBytes vaultKey;             // 32 bytes
    KdfParams kdf;                    // always the default record
};

struct UnlockedVault {
    SecretBytes vaultKey;
};

class VaultCrypto {
  public:
    VaultCrypto() = delete;

    // Purpose labels (associated data and HKDF info). Everything sealed under them
    // depends on their exact bytes: never change them.
    static constexpr std::string_view authLabel = "halvo.auth.1";
    static constexpr std::string_view wrapLabel = "halvo.wrap.1";
    static constexpr std::string_view vaultKeyLabel = "halvo.vault-key.1";
    static constexpr std::string_view privateKeyLabel = "halvo.private-key.1";
    static constexpr std::string_view backupLabel = "halvo.backup.1";

    static inline const QString itemDamagedMessage =
        QStringLiteral("This item could not be read. It may have been altered.");
    static inline const QString newerVersionMessage =
        QStringLiteral("This item was written by a newer version of Halvo. Update to open it.");
    static inline const QString notAnObjectMessage =
        QStringLiteral("This item is not in the expected format.");
    static inline const QString wrongPasswordMessage =
        QStringLiteral("That master password did not unlock this vault.");
    static inline const QString badVaultKeyMessage =
        QStringLiteral("This vault's key is not in the expected format.");

    // Seals the object's compact UTF-8 JSON with the key and the label (an item's id or a purpose label).
    static QCoro::Task<std::string> encryptItem(std::string label, Json object, SecretBytes key);
    // Opens what encryptItem sealed; CryptoFailure when it cannot be opened or holds no JSON object.
    static QCoro::Task<Json> decryptItem(std::string sealed, std::string label, SecretBytes key);

    // From the platform's secure random source.
    static Bytes randomBytes(std::size_t count);

    // Argon2id with the record's parameters, on a worker thread; CryptoFailure for
    // parameters outside the accepted range or a salt that is not 16 bytes.
    static QCoro::Task<SecretBytes> deriveMasterKey(KdfParams params, std::string password, Bytes salt,
                                                    KdfBounds bounds = KdfBounds::account);

    // A new account: fresh salt, vault key and X25519 key pair, with the default parameters.
    static QCoro::Task<NewAccountKeys> createAccountKeys(std::string password);

    // Opens the sealed vault key with the password; CryptoFailure wrongPasswordMessage for a
    // wrong password or a damaged or foreign sealed key. The private and public key are
    // carried by the account record and are not needed to open the vault key.
    static QCoro::Task<UnlockedVault> unlock(KdfParams params, std::string kdfSalt, std::string password,
                                             std::string protectedPrivateKey, std::string protectedVaultKey,
                                             std::string publicKey);

    // The Base64 authentication key the server checks at sign-in; the same for the same input.
    static QCoro::Task<std::string> authHashFor(KdfParams params, std::string kdfSalt, std::string password);

    // A new password over the same vault key: new salt, hash and sealed vault key; the
    // sealed private key and the public key pass through unchanged.
    static QCoro::Task<NewAccountKeys> rewrap(std::string newPassword, std::string protectedPrivateKey,
                                              std::string publicKey, SecretBytes vaultKey);

    // Backup files; defined with the backup format in backup_file.cpp.
    static QCoro::Task<std::string> sealBackup(Json content, std::string password);
    static QCoro::Task<Json> openBackup(std::string fileText, std::string password);

    // Seals raw bytes; the form every sealed text of the program has.
    static std::string _seal(std::string_view label, const SecretBytes& key, std::string_view plaintext);
    // Opens raw bytes; CryptoFailure with `failureMessage` for damaged or foreign data and
    // newerVersionMessage for another format version.
    static SecretBytes _open(std::string_view label, std::string_view sealed, const SecretBytes& key,
                             const QString& failureMessage);

  private:
    static SecretBytes _hkdf(const SecretBytes& key, std::string_view label);
};

}  // namespace halvo

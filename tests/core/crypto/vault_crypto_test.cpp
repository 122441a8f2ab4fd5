/*
 * Tests VaultCrypto in four groups: item sealing and its failure sentences, account keys made once
 * and shared by a fixture, backup opening across key-derivation bounds, and the sign-in floor.
 * _seal and _open are called directly to build inputs the public calls never write, such as sealed
 * arrays or short keys. Each refusal is checked by the exact message of the CryptoFailure it
 * throws.
 */
#include "core/crypto/vault_crypto.h"
#include "core/crypto/argon2id.h"
#include "core/crypto/base64.h"
#include "core/crypto/hkdf.h"
#include "core/crypto/sealed_text.h"
#include "models/json.h"
#include "support/run_task.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace halvo {
namespace {

using test::runTask;

// Thirty-two random bytes, the size of a vault key.
SecretBytes randomKey() {
    Bytes b = VaultCrypto::randomBytes(32);
    return SecretBytes(b.data(), b.size());
}

// Returns the CryptoFailure's message, or "(no failure)", so a refusal that never happens shows up
// as a mismatch. Other exceptions are not caught.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CryptoFailure& f) {
        return f.message().toStdString();
    }
    return "(no failure)";
}

// Re-encodes a sealed text after changing its bytes.
std::string altered(const std::string& sealed, const std::function<void(Bytes&)>& change) {
    // The dereference assumes valid Base64, which holds because this is only ever given texts
    // sealed in this file.
    Bytes bytes = *fromBase64(sealed);
    change(bytes);
    return toBase64(bytes);
}

TEST(VaultCrypto, LabelsNeverChange) {
    // Everything ever sealed depends on these exact texts.
    EXPECT_EQ(VaultCrypto::authLabel, "halvo.auth.1");
    EXPECT_EQ(VaultCrypto::wrapLabel, "halvo.wrap.1");
    EXPECT_EQ(VaultCrypto::vaultKeyLabel, "halvo.vault-key.1");
    EXPECT_EQ(VaultCrypto::privateKeyLabel, "halvo.private-key.1");
    EXPECT_EQ(VaultCrypto::backupLabel, "halvo.backup.1");
}

// Same item, label and key sealed twice must differ, so each seal takes a new nonce. Its size is
// exactly kSealedMinBytes plus the compact JSON text. Comparing dumps shows that members come back
// in their written order, not sorted.
TEST(VaultCrypto, SealsWithFreshNoncesAndOpens) {
    const SecretBytes key = randomKey();
    const Json object = {{"type", "host"}, {"name", "ünïcode"}, {"port", 22}};
    const std::string a = runTask(VaultCrypto::encryptItem("id-1", object, key));
    const std::string b = runTask(VaultCrypto::encryptItem("id-1", object, key));
    EXPECT_NE(a, b);
    EXPECT_EQ(fromBase64(a)->size(), kSealedMinBytes + object.dump().size());
    EXPECT_EQ(runTask(VaultCrypto::decryptItem(a, "id-1", key)), object);
    EXPECT_EQ(runTask(VaultCrypto::decryptItem(b, "id-1", key)), object);
    EXPECT_EQ(runTask(VaultCrypto::decryptItem(a, "id-1", key)).dump(), object.dump()) << "member order kept";
}

// Each case is expected to produce one of three sentences: damage, a newer version, or opened text
// that is not a JSON object.
TEST(VaultCrypto, DamagedSealedTextsFailWithTheirSentence) {
    const SecretBytes key = randomKey();
    const std::string good = runTask(VaultCrypto::encryptItem("label", Json{{"a", 1}}, key));
    const std::size_t size = fromBase64(good)->size();
    const std::string damaged = "This item could not be read. It may have been altered.";
    const std::string newer = "This item was written by a newer version of Halvo. Update to open it.";
    const std::string notObject = "This item is not in the expected format.";
    Bytes forty(40, 0);
    forty[0] = 1;
    Bytes version2(60, 0xAB);
    version2[0] = 2;
    struct Case {
        const char* what;
        std::string sealed;
        std::string label;
        SecretBytes key;
        std::string sentence;
    };
    // By the case names, 40 bytes is too short, while an empty text seals to 41 bytes that open to
    // something that is not an object. A first byte of 2 means "newer" even when the rest is
    // garbage. In the 7-byte item, byte 5 lies in the nonce, byte 25 in the ciphertext, and the
    // last byte in the tag. A wrong label, a wrong key and a 16-byte key are all reported as
    // damage.
    const Case cases[] = {
        {"not Base64", "not base64!", "label", key, damaged},
        {"40 bytes", toBase64(forty), "label", key, damaged},
        {"41 bytes, sealed empty", VaultCrypto::_seal("label", key, ""), "label", key, notObject},
        {"41 bytes of garbage", altered(VaultCrypto::_seal("label", key, ""), [](Bytes& b) { b[30] ^= 1; }),
         "label", key, damaged},
        {"version 2 with garbage", toBase64(version2), "label", key, newer},
        {"flipped nonce byte", altered(good, [](Bytes& b) { b[5] ^= 0x40; }), "label", key, damaged},
        {"flipped ciphertext byte", altered(good, [](Bytes& b) { b[25] ^= 0x01; }), "label", key, damaged},
        {"flipped tag byte", altered(good, [size](Bytes& b) { b[size - 1] ^= 0x80; }), "label", key, damaged},
        {"wrong label", good, "other", key, damaged},
        {"wrong key", good, "label", randomKey(), damaged},
        {"short key", good, "label", SecretBytes(16), damaged},
        {"a JSON array", VaultCrypto::_seal("label", key, "[1,2]"), "label", key, notObject},
        {"not JSON", VaultCrypto::_seal("label", key, "{\"a\":"), "label", key, notObject},
        {"invalid UTF-8", VaultCrypto::_seal("label", key, "{\"a\":\"\xff\"}"), "label", key, notObject},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::decryptItem(c.sealed, c.label, c.key)); }), c.sentence)
            << c.what;
    // _open of a sealed empty text gives empty bytes rather than throwing; the refusal in the
    // cases above comes from decryptItem.
    EXPECT_TRUE(VaultCrypto::_open("label", VaultCrypto::_seal("label", key, ""), key, "x").empty());
}

class AccountKeys : public ::testing::Test {
  protected:
    // One account for the whole suite: every derivation holds 64 MiB and takes a while.
    static void SetUpTestSuite() {
        // Built once when the suite starts and freed when it ends; all tests read the same keys.
        keys = new NewAccountKeys(runTask(VaultCrypto::createAccountKeys("correct horse")));
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
    // Unlocks with the stored settings, salt, sealed keys and public key, changing only the
    // password.
    static UnlockedVault unlockWith(const std::string& password, const NewAccountKeys& k) {
        return runTask(VaultCrypto::unlock(k.kdf, k.kdfSalt, password, k.protectedPrivateKey,
                                           k.protectedVaultKey, k.publicKey));
    }
    static NewAccountKeys* keys;
};
NewAccountKeys* AccountKeys::keys = nullptr;

// Defaults give a 16-byte salt and a 32-byte vault key. A password that differs only in its first
// letter's case is refused.
TEST_F(AccountKeys, NewAccountOpensWithItsPasswordOnly) {
    EXPECT_EQ(keys->kdf, KdfParams{});
    EXPECT_EQ(fromBase64(keys->kdfSalt)->size(), 16u);
    EXPECT_EQ(keys->vaultKey.size(), 32u);
    EXPECT_EQ(unlockWith("correct horse", *keys).vaultKey, keys->vaultKey);
    EXPECT_EQ(messageOf([&] { unlockWith("Correct horse", *keys); }),
              "That master password did not unlock this vault.");

    // The private key opens under the vault key and belongs to the public key.
    SecretBytes privateKey =
        VaultCrypto::_open(VaultCrypto::privateKeyLabel, keys->protectedPrivateKey, keys->vaultKey, "x");
    ASSERT_EQ(privateKey.size(), 32u);
    Bytes derivedPublic(32);
    // Deriving the X25519 public key from the opened private key ties it to the stored public key.
    ASSERT_EQ(crypto_scalarmult_base(derivedPublic.data(), privateKey.data()), 0);
    EXPECT_EQ(toBase64(derivedPublic), keys->publicKey);
}

// The same password and salt give the same hash each time, and a different 16-byte salt changes
// it. The hash is HKDF of the master key under authLabel, while the key that wraps the vault key
// uses wrapLabel, so the hash never exposes the wrapping key.
TEST_F(AccountKeys, AuthHashIsStableAndDependsOnTheSalt) {
    const std::string hash = runTask(VaultCrypto::authHashFor(keys->kdf, keys->kdfSalt, "correct horse"));
    EXPECT_EQ(hash, keys->masterPasswordHash);
    EXPECT_EQ(fromBase64(hash)->size(), 32u);
    EXPECT_NE(runTask(VaultCrypto::authHashFor(keys->kdf, toBase64(Bytes(16, 9)), "correct horse")), hash);
    // The hash the server sees is not the key that wraps the vault key.
    SecretBytes master =
        runTask(VaultCrypto::deriveMasterKey(keys->kdf, "correct horse", *fromBase64(keys->kdfSalt)));
    EXPECT_NE(toBase64(hkdfSha256(master, VaultCrypto::wrapLabel)), hash);
    EXPECT_EQ(toBase64(hkdfSha256(master, VaultCrypto::authLabel)), hash);
}

// The new password brings a new salt, a new hash and a new sealed vault key. The sealed private
// key and the public key carry over, because they depend on the vault key, which stays the same.
// The old password no longer opens the new set.
TEST_F(AccountKeys, RewrapChangesThePasswordNotTheVaultKey) {
    const NewAccountKeys next = runTask(
        VaultCrypto::rewrap("new password", keys->protectedPrivateKey, keys->publicKey, keys->vaultKey));
    EXPECT_NE(next.kdfSalt, keys->kdfSalt);
    EXPECT_NE(next.masterPasswordHash, keys->masterPasswordHash);
    EXPECT_NE(next.protectedVaultKey, keys->protectedVaultKey);
    EXPECT_EQ(next.protectedPrivateKey, keys->protectedPrivateKey);
    EXPECT_EQ(next.publicKey, keys->publicKey);
    EXPECT_EQ(next.kdf, KdfParams{});
    EXPECT_EQ(messageOf([&] { unlockWith("correct horse", next); }),
              "That master password did not unlock this vault.");
    EXPECT_EQ(unlockWith("new password", next).vaultKey, keys->vaultKey);
}

TEST_F(AccountKeys, UnlockRefusesUnusableInputBeforeOrAfterDeriving) {
    KdfParams weak;
    weak.memoryKib = 1024;
    weak.iterations = 1;
    const std::string range = "These key-derivation settings are outside the range Halvo accepts.";
    const std::string salt = "This key-derivation salt is not in the form Halvo expects.";
    // Settings of 1024 KiB and 1 iteration are refused before any key is derived, so the empty
    // private and public key arguments are never reached.
    EXPECT_EQ(messageOf([&] {
                  runTask(VaultCrypto::unlock(weak, keys->kdfSalt, "correct horse", "",
                                              keys->protectedVaultKey, ""));
              }),
              range);
    EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::authHashFor(weak, keys->kdfSalt, "correct horse")); }),
              range);
    // Text that is not Base64, 8 bytes, and 32 bytes all fail, because only a 16-byte salt is
    // accepted.
    for (const std::string& badSalt : {std::string("***"), toBase64(Bytes(8, 1)), toBase64(Bytes(32, 1))})
        EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::authHashFor(keys->kdf, badSalt, "correct horse")); }),
                  salt)
            << badSalt;

    // A sealed "vault key" of the wrong size under the right password.
    SecretBytes master =
        runTask(VaultCrypto::deriveMasterKey(keys->kdf, "correct horse", *fromBase64(keys->kdfSalt)));
    NewAccountKeys shortKey = *keys;
    // The right wrap key seals 16 bytes: unlock opens them, then refuses them because they are not
    // 32 bytes long.
    shortKey.protectedVaultKey = VaultCrypto::_seal(
        VaultCrypto::vaultKeyLabel, hkdfSha256(master, VaultCrypto::wrapLabel), "sixteen bytes!!!");
    EXPECT_EQ(messageOf([&] { unlockWith("correct horse", shortKey); }),
              "This vault's key is not in the expected format.");
}

// A backup opens with its own key-derivation settings down to Argon2id's floor; only the
// upper bounds (and what Argon2id itself refuses) stop it.
TEST(BackupFile, OpensWithItsOwnSettingsWithinTheUpperBounds) {
    const Bytes salt(16, 7);
    auto fileWith = [&](const KdfParams& kdf) {
        // 11 is the length of "backup pass".
        SecretBytes password(reinterpret_cast<const std::uint8_t*>("backup pass"), 11);
        const SecretBytes key = argon2idRaw(password, salt, std::uint32_t(std::max(kdf.memoryKib, 8)),
                                            std::uint32_t(std::max(kdf.iterations, 1)),
                                            std::uint32_t(std::clamp(kdf.parallelism, 1, 16)));
        const Json file{{"format", "halvo-backup"},
                        {"version", 1},
                        {"kdf", kdf.toJson()},
                        {"salt", toBase64(salt)},
                        {"data", VaultCrypto::_seal(VaultCrypto::backupLabel, key, R"({"items":[]})")}};
        return file.dump(2);
    };
    const std::string range = "These key-derivation settings are outside the range Halvo accepts.";
    struct Row {
        int memoryKib, iterations, parallelism;
        std::string failure;  // empty: opens
    };
    // Argon2id needs at least 8 KiB per lane, so 32 KiB with 4 lanes opens while 31 does not.
    // 1048577 KiB goes over the 1 GiB cap, 33 iterations over 32, and 17 lanes over 16. Zero,
    // negative and below-floor values fail too.
    const Row rows[] = {
        {8, 1, 1, ""},     {1024, 2, 2, ""},       {32, 1, 4, ""},    {65536, 3, 4, ""},
        {31, 1, 4, range}, {7, 1, 1, range},       {8, 0, 1, range},  {8, 1, 0, range},
        {-8, 1, 1, range}, {1048577, 1, 1, range}, {8, 33, 1, range}, {136, 1, 17, range},
    };
    for (const Row& row : rows) {
        KdfParams kdf;
        kdf.memoryKib = row.memoryKib;
        kdf.iterations = row.iterations;
        kdf.parallelism = row.parallelism;
        SCOPED_TRACE(kdf.toString());
        if (row.failure.empty()) {
            EXPECT_EQ(runTask(VaultCrypto::openBackup(fileWith(kdf), "backup pass")),
                      (Json{{"items", Json::array()}}));
        } else {
            // Refused before any key is derived, so the file's content does not matter.
            KdfParams sealedWith;
            sealedWith.memoryKib = 8;
            sealedWith.iterations = 1;
            sealedWith.parallelism = 1;
            // The file is sealed with working settings, and then only its kdf object is replaced.
            Json file = Json::parse(fileWith(sealedWith));
            file["kdf"] = kdf.toJson();
            EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::openBackup(file.dump(), "backup pass")); }),
                      row.failure);
        }
    }
    // Settings of the wrong type, or past any integer, are damage to the file, told in our words.
    KdfParams small;
    small.memoryKib = 8;
    small.iterations = 1;
    small.parallelism = 1;
    // 1099511627776 is 2^40, too big for an int. Mixed with a string count, a boolean, and a
    // string in place of the object, these are reported as damage, not as out of range.
    for (const Json& kdf : {Json{{"memory_kib", 1099511627776}}, Json{{"iterations", "3"}},
                            Json{{"parallelism", true}}, Json("argon2id")}) {
        Json file = Json::parse(fileWith(small));
        file["kdf"] = kdf;
        EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::openBackup(file.dump(), "backup pass")); }),
                  "This backup's key-derivation settings are damaged, so it cannot be opened.")
            << kdf.dump();
    }
    // Sign-in keeps its own floor.
    KdfParams weak;
    weak.memoryKib = 8;
    weak.iterations = 1;
    weak.parallelism = 1;
    // The same 8 KiB, 1 iteration, 1 lane that opens a backup is refused when computing the
    // sign-in hash.
    EXPECT_EQ(messageOf([&] { runTask(VaultCrypto::authHashFor(weak, toBase64(salt), "x")); }), range);
}

}  // namespace
}  // namespace halvo

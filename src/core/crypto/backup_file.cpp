// The backup file: every live item sealed under a key derived from a password of its own.
#include "core/crypto/base64.h"
#include "core/crypto/vault_crypto.h"
#include "core/storage/kdf_params.h"
#include "models/json.h"

namespace halvo {

namespace {

// Each sealed backup gets a fresh random salt of this size, stored as Base64 in the file.
constexpr std::size_t kBackupSaltBytes = 16;
const QString kNotABackup = QString::fromUtf8("This file is not a Halvo backup.");
const QString kNewerBackup =
    QString::fromUtf8("This backup was made by a newer version of Halvo. Update to open it.");
const QString kWrongBackupPassword = QString::fromUtf8("That password does not open this backup.");
const QString kDamagedBackupSettings =
    QString::fromUtf8("This backup's key-derivation settings are damaged, so it cannot be opened.");

}  // namespace

QCoro::Task<std::string> VaultCrypto::sealBackup(Json content, std::string password) {
    const Bytes salt = randomBytes(kBackupSaltBytes);
    // Default settings; they are written into the file, so opening derives the key with the same
    // ones.
    const KdfParams kdf;
    auto deriving = deriveMasterKey(kdf, std::move(password), salt);
    const SecretBytes key = co_await deriving;
    // The content is sealed as compact JSON text under backupLabel; only the outer envelope is
    // indented by two spaces.
    Json file{{"format", "halvo-backup"},
              {"version", 1},
              {"kdf", kdf.toJson()},
              {"salt", toBase64(salt)},
              {"data", _seal(backupLabel, key, content.dump())}};
    co_return file.dump(2);
}

BackupFile VaultCrypto::readBackupFile(std::string_view fileText) {
    // With exceptions off, text that is not JSON parses to a discarded value, which fails the
    // object test and reads as not a backup.
    const Json file = Json::parse(fileText, nullptr, false);
    if (!file.is_object()) throw CryptoFailure(kNotABackup);
    const Json* format = jsonread::member(file, "format");
    if (!format || !format->is_string() || format->get<std::string>() != "halvo-backup") {
        throw CryptoFailure(kNotABackup);
    }
    const Json* version = jsonread::member(file, "version");
    // Any version other than 1, or a missing or non-numeric one, gets the newer-version message.
    if (!version || !version->is_number() || jsonread::truncate(*version, "version") != 1) {
        throw CryptoFailure(kNewerBackup);
    }
    const Json* saltText = jsonread::member(file, "salt");
    if (!saltText || !saltText->is_string()) throw FormatError("backup salt is not a text");
    // fromBase64 rejects the whole salt on any invalid character; its length is not checked here.
    const std::optional<Bytes> salt = fromBase64(saltText->get<std::string>());
    if (!salt) throw FormatError("backup salt is not Base64");
    KdfParams kdf;
    try {
        // A file without "kdf" keeps the default settings.
        if (const Json* kdfObject = jsonread::member(file, "kdf")) kdf = KdfParams::fromJson(*kdfObject);
    } catch (const FormatError&) {
        // A setting of the wrong type or past any integer: the reader's words are not for the user.
        throw CryptoFailure(kDamagedBackupSettings);
    }
    const Json* data = jsonread::member(file, "data");
    if (!data || !data->is_string()) throw FormatError("backup data is not a text");
    // Only the envelope is read here; opening the data needs the key derived from these settings,
    // the salt and the password.
    return {kdf, *salt, data->get<std::string>()};
}

Json VaultCrypto::openBackupContent(const BackupFile& file, const SecretBytes& key) {
    // A failure to open is reported with the wrong-password message.
    const SecretBytes plain = _open(backupLabel, file.data, key, kWrongBackupPassword);
    Json content = Json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                               nullptr, false);
    // Plain text that is not a JSON object, including text that is not JSON at all, is treated as
    // not a backup.
    if (!content.is_object()) throw CryptoFailure(kNotABackup);
    return content;
}

std::vector<BackupEntry> VaultCrypto::backupEntries(const Json& content) {
    std::vector<BackupEntry> entries;
    const Json* list = jsonread::member(content, "items");
    // No "items" member means an empty backup; an "items" member that is not a list is a format
    // error.
    if (!list) return entries;
    if (!list->is_array()) throw FormatError("backup items are not a list");
    for (const Json& entry : *list) {
        const std::string id = jsonread::text(entry, "id");
        const Json* payload = jsonread::member(entry, "payload");
        // Every entry needs a non-empty id and an object payload, or the whole list is rejected.
        if (id.empty() || !payload || !payload->is_object())
            throw FormatError("backup entry without id or payload");
        entries.push_back({id, VaultPayload::fromJson(*payload)});
    }
    return entries;
}

QCoro::Task<Json> VaultCrypto::openBackup(std::string fileText, std::string password) {
    // The file is read first, so a malformed one fails before the costly derivation; backup bounds
    // let the file's own weak settings through.
    const BackupFile file = readBackupFile(fileText);
    auto deriving = deriveMasterKey(file.kdf, std::move(password), file.salt, KdfBounds::backup);
    const SecretBytes key = co_await deriving;
    co_return openBackupContent(file, key);
}

}  // namespace halvo

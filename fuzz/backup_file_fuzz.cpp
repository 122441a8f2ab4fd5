// The backup file reader: the file's fields (and the bounds on its key derivation), then
// content sealed under a known key, its items included. The derivation itself is left out:
// its cost is the file's to choose, within bounds the reader checks.
#include "core/crypto/argon2id.h"
#include "core/crypto/base64.h"
#include "core/crypto/vault_crypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

using namespace halvo;

namespace {

const SecretBytes& knownKey() {
    static const SecretBytes key = [] {
        SecretBytes k(32);
        for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(i * 5 + 3);
        return k;
    }();
    return key;
}

void readFile(const std::string& text) {
    try {
        const BackupFile file = VaultCrypto::readBackupFile(text);
        try {
            checkKdfInput(file.kdf, file.salt, KdfBounds::backup);
        } catch (const CryptoFailure&) {
        }
        const Json content = VaultCrypto::openBackupContent(file, knownKey());
        for (const BackupEntry& entry : VaultCrypto::backupEntries(content)) {
            if (entry.id.empty() || !entry.payload) std::abort();
            (void)entry.payload->toJson().dump();
        }
    } catch (const CryptoFailure&) {
    } catch (const FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        readFile(rest);
    } else {
        // The input as the content of a sound file, sealed under the known key.
        const Json file{{"format", "halvo-backup"},
                        {"version", 1},
                        {"kdf", KdfParams().toJson()},
                        {"salt", toBase64(Bytes(16, 7))},
                        {"data", VaultCrypto::_seal(VaultCrypto::backupLabel, knownKey(), rest)}};
        readFile(file.dump());
    }
    return 0;
}

#pragma once
// The account record kept in account.json and sent by the account server.
#include "core/storage/kdf_params.h"
#include "models/json_fwd.h"

#include <cstdint>
#include <string>

namespace halvo {

struct AccountInfo {
    std::string id;
    std::string email;
    KdfParams kdf;
    std::string kdfSalt;              // Base64 of the 16-byte Argon2id salt
    std::string protectedVaultKey;    // sealed vault key
    std::string protectedPrivateKey;  // sealed X25519 private key, or empty
    std::string publicKey;            // Base64 of the X25519 public key, or empty
    std::int64_t revision = 0;

    Json toJson() const;
    // Throws FormatError when "id", "email", "kdf", "kdf_salt" or "protected_vault_key" is
    // missing or any member has the wrong type.
    static AccountInfo fromJson(const Json& object);

    bool operator==(const AccountInfo&) const = default;
};

}  // namespace halvo

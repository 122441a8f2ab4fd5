#pragma once
// HKDF-SHA256 (RFC 5869), through OpenSSL's EVP_KDF.
#include "core/crypto/secret_bytes.h"

#include <cstddef>
#include <string_view>

namespace halvo {

// Extract and expand; an empty salt means the RFC's string of zero bytes.
SecretBytes hkdfSha256(const SecretBytes& key, std::string_view info, std::size_t length = 32,
                       const Bytes& salt = {});

}  // namespace halvo

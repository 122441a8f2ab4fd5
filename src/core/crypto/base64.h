#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) for keys, salts and sealed texts.
#include "core/crypto/secret_bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvo {

std::string toBase64(const std::uint8_t* data, std::size_t size);
inline std::string toBase64(const Bytes& bytes) {
    return toBase64(bytes.data(), bytes.size());
}
inline std::string toBase64(const SecretBytes& bytes) {
    return toBase64(bytes.data(), bytes.size());
}

// The same encoding by table look-ups, several times faster, appended to `out`: only for
// bytes that are not secret (ciphertext, nonces), as look-ups are not constant-time.
void appendBase64OfPublic(std::string& out, const std::uint8_t* data, std::size_t size);
// The same into `out`, which holds base64Length(size) characters.
void writeBase64OfPublic(char* out, const std::uint8_t* data, std::size_t size);
constexpr std::size_t base64Length(std::size_t size) {
    return (size + 2) / 3 * 4;
}

// Nothing unless the whole text is padded standard Base64 (no white space, no URL alphabet).
std::optional<Bytes> fromBase64(std::string_view text);
std::optional<SecretBytes> secretFromBase64(std::string_view text);
// The same decoding by table look-ups into `out` (its storage used again), for text that is
// not secret (sealed texts); false, leaving `out` unspecified, where fromBase64 gives nothing
// and for any byte past ASCII (libsodium's decoder reads some of those as digits).
bool fromBase64OfPublic(std::string_view text, Bytes& out);

}  // namespace halvo

#pragma once
// The one sealed form of everything we store or send: Base64 of version byte 1, a 24-byte
// nonce, the XChaCha20-Poly1305 (IETF) ciphertext and its 16-byte tag, with a label as
// associated data. Free of Qt so that it can be fuzzed on its own.
#include "core/crypto/secret_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

inline constexpr std::uint8_t kSealedVersion = 1;
inline constexpr std::size_t kSealedKeyBytes = 32;
inline constexpr std::size_t kSealedNonceBytes = 24;
inline constexpr std::size_t kSealedTagBytes = 16;
// Version byte, nonce and tag: the size of a sealed empty plaintext.
inline constexpr std::size_t kSealedMinBytes = 1 + kSealedNonceBytes + kSealedTagBytes;

// Seals under a fresh random nonce. Throws std::invalid_argument for a key that is not 32 bytes.
std::string sealText(const SecretBytes& key, std::string_view label, const std::uint8_t* plaintext,
                     std::size_t size);
inline std::string sealText(const SecretBytes& key, std::string_view label, std::string_view plaintext) {
    return sealText(key, label, reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
}

// The same, written into `out` (replacing its text, reusing its storage): for large texts
// sealed one after another on one thread.
void sealTextInto(std::string& out, const SecretBytes& key, std::string_view label,
                  std::string_view plaintext);

enum class SealedStatus {
    opened,
    malformed,     // not Base64, or too short to be sealed
    newerVersion,  // a version byte other than ours
    notAuthentic,  // wrong key, wrong label or altered bytes
};

struct OpenedText {
    SealedStatus status = SealedStatus::malformed;
    SecretBytes plaintext;  // only when opened
};

// Never throws for any input text; a key that is not 32 bytes opens nothing.
OpenedText openSealedText(std::string_view sealed, std::string_view label, const SecretBytes& key);

}  // namespace halvo

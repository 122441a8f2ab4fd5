#include "core/crypto/sealed_text.h"

#include "core/crypto/base64.h"

#include <sodium.h>

#include <stdexcept>

namespace halvo {

namespace {
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kSealedKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSealedNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kSealedTagBytes);

// sodium_init is idempotent and thread-safe; every entry point calls it.
void ensureSodiumForSealing() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

const unsigned char* labelBytes(std::string_view label) {
    return reinterpret_cast<const unsigned char*>(label.data());
}
}  // namespace

namespace {
// Version byte, nonce, ciphertext and tag into `sealed`, which grows only when it must.
void sealBytes(Bytes& sealed, const SecretBytes& key, std::string_view label, const std::uint8_t* plaintext,
               std::size_t size) {
    ensureSodiumForSealing();
    if (key.size() != kSealedKeyBytes) throw std::invalid_argument("sealing key is not 32 bytes");
    sealed.resize(kSealedMinBytes + size);
    sealed[0] = kSealedVersion;
    unsigned char* nonce = sealed.data() + 1;
    randombytes_buf(nonce, kSealedNonceBytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kSealedNonceBytes, &written, plaintext, size,
                                               labelBytes(label), label.size(), nullptr, nonce, key.data());
}
}  // namespace

// What is sealed is not secret: the fast Base64 encodes it.
std::string sealText(const SecretBytes& key, std::string_view label, const std::uint8_t* plaintext,
                     std::size_t size) {
    Bytes sealed;
    sealBytes(sealed, key, label, plaintext, size);
    std::string out;
    appendBase64OfPublic(out, sealed.data(), sealed.size());
    return out;
}

void sealTextInto(std::string& out, const SecretBytes& key, std::string_view label,
                  std::string_view plaintext) {
    thread_local Bytes sealed;
    sealBytes(sealed, key, label, reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
    // Resized, not cleared: only storage it never had is zeroed first.
    out.resize(base64Length(sealed.size()));
    writeBase64OfPublic(out.data(), sealed.data(), sealed.size());
}

OpenedText openSealedText(std::string_view sealed, std::string_view label, const SecretBytes& key) {
    ensureSodiumForSealing();
    OpenedText result;
    // Sealed text is not secret: the fast Base64 decodes it, into this thread's buffer (which
    // keeps no large text once done).
    thread_local Bytes decoded;
    struct Trim {
        ~Trim() {
            if (decoded.capacity() > (std::size_t(1) << 20)) Bytes().swap(decoded);
        }
    } trim;
    const Bytes* bytes = &decoded;
    if (!fromBase64OfPublic(sealed, decoded) || bytes->size() < kSealedMinBytes) return result;
    if ((*bytes)[0] != kSealedVersion) {
        result.status = SealedStatus::newerVersion;
        return result;
    }
    result.status = SealedStatus::notAuthentic;
    if (key.size() != kSealedKeyBytes) return result;
    const unsigned char* nonce = bytes->data() + 1;
    const unsigned char* cipher = nonce + kSealedNonceBytes;
    const std::size_t cipherSize = bytes->size() - 1 - kSealedNonceBytes;  // ciphertext and tag
    SecretBytes plaintext(cipherSize - kSealedTagBytes);
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &opened, nullptr, cipher, cipherSize,
                                                   labelBytes(label), label.size(), nonce, key.data()) != 0)
        return result;
    result.status = SealedStatus::opened;
    result.plaintext = std::move(plaintext);
    return result;
}

}  // namespace halvo

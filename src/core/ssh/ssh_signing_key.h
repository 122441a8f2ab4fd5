#pragma once
// A private key read from a vault key's private-key text into OpenSSL, for signing arbitrary
// data: libssh 0.10 has no call for that and does not reliably hand its key material out.
// No Qt.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

// Why a private-key text gave no key.
enum class SshKeyProblem {
    unreadable,         // not a key this reader knows, or the passphrase does not open it
    tooManyRounds,      // an OPENSSH key asking for more KDF rounds than kOpensshMaxKdfRounds
    tooManyIterations,  // an encrypted PKCS #8 key asking for more than kPkcs8MaxIterations
    scryptTooCostly,    // an encrypted PKCS #8 key whose scrypt N·r·p passes kPkcs8MaxScryptWork
    partsDisagree,      // it reads, but its parts do not make one key pair, so it cannot sign
};

// The most PBKDF2 (or PKCS #5 v1.5 and PKCS #12) iterations an encrypted PKCS #8 key that is
// read may ask for. OpenSSL and ssh-keygen write 2048; a key from elsewhere can ask for billions.
inline constexpr std::uint64_t kPkcs8MaxIterations = 10'000'000;
// The most scrypt work (N·r·p) such a key may ask for: 128 times OpenSSL's own 16384·8·1.
inline constexpr std::uint64_t kPkcs8MaxScryptWork = std::uint64_t(1) << 24;

// Why the key derivation a private-key text asks for is refused, judged from its parameters
// before anything is derived: more bcrypt rounds than kOpensshMaxKdfRounds in an OPENSSH key,
// or, in any "ENCRYPTED PRIVATE KEY" block, more iterations than kPkcs8MaxIterations or scrypt
// work past kPkcs8MaxScryptWork (a count that is not a plain number counts as too many). None
// for every other text. The passphrase only opens a PEM block's own encryption around the key.
std::optional<SshKeyProblem> keyDerivationProblem(std::string_view text, std::string_view passphrase);

class SshSigningKey {
  public:
    // The key of an "OPENSSH PRIVATE KEY" text (plain or encrypted) or of a PEM text (plain or
    // encrypted). None when the text cannot be read with the passphrase (empty: none), holds
    // another kind of key than Ed25519, RSA or ECDSA on nistp256, nistp384 or nistp521, holds
    // parts that do not belong together, or asks for a key derivation keyDerivationProblem
    // refuses; `problem` then says which.
    static std::optional<SshSigningKey> read(std::string_view text, std::string_view passphrase,
                                             SshKeyProblem* problem = nullptr);

    // The public-key blob, derived from the private key.
    const std::string& publicBlob() const { return _blob; }

    // An SSH signature blob (algorithm name, signature) over `data`. RSA hashes as the agent
    // flags ask: SHA-512 for flag 4, SHA-256 for flag 2, SHA-1 otherwise. None when OpenSSL fails.
    std::optional<std::string> sign(std::string_view data, std::uint32_t agentFlags) const;

  private:
    SshSigningKey() = default;

    std::shared_ptr<EVP_PKEY> _key;
    std::string _blob;
    std::string _type;                   // the key type name inside the blob
    const EVP_MD* _ecdsaHash = nullptr;  // the curve's hash; null for other keys
};

}  // namespace halvo

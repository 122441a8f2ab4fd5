#pragma once
// The openssh-key-v1 private-key container ("OPENSSH PRIVATE KEY"): writing a key, plain or
// encrypted with bcrypt_pbkdf and aes256-ctr, and reading the container back, encrypted with
// any cipher OpenSSH offers. Qt-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

// Appends an SSH mpint: `magnitude` is an unsigned big-endian number; leading zero bytes are
// dropped and one is put back when the top bit is set.
void putMpint(std::string& out, std::string_view magnitude);

// What goes into one key's container, type-specific parts already in wire form.
struct OpensshKeyContent {
    std::string keyType;        // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    std::string publicBlob;     // the public-key blob
    std::string privateFields;  // the key's fields of the private section, after its type
    std::string comment;
};

inline constexpr std::uint32_t kOpensshKdfRounds = 16;
// The most bcrypt rounds a key that is read may ask for. ssh-keygen writes 16 unless told
// otherwise and few ask for more than a few hundred; every round costs milliseconds, and a key
// from elsewhere can ask for four billion.
inline constexpr std::uint32_t kOpensshMaxKdfRounds = 1000;
inline constexpr std::size_t kOpensshSaltBytes = 16;

// The PEM text of the container. With a non-empty passphrase the private section is encrypted
// under bcrypt_pbkdf(passphrase, salt, 16 rounds); `salt` must then hold 16 bytes. `check` is
// the random check value written twice. Returns nothing when the key derivation or the cipher
// fails.
std::optional<std::string> writeOpensshPrivateKey(const OpensshKeyContent& key, std::string_view passphrase,
                                                  std::uint32_t check, std::string_view salt);

// The container as read back, the private section still as stored.
struct OpensshKeyFile {
    std::string cipherName;
    std::string kdfName;
    std::string salt;  // from the bcrypt KDF options
    std::uint32_t rounds = 0;
    std::string publicBlob;
    std::string privateSection;
    std::string tag;  // an AEAD cipher's tag over the section, empty for the others

    bool encrypted() const { return cipherName != "none"; }
    bool tooManyRounds() const { return encrypted() && rounds > kOpensshMaxKdfRounds; }
};

// The private section's contents.
struct OpensshPrivateSection {
    std::uint32_t check1 = 0;
    std::uint32_t check2 = 0;
    std::string keyType;
    std::vector<std::string> fields;  // each wire string (or mpint) of the key, in order
    std::string comment;
    std::string padding;
};

// Reads the PEM text and the container of one key. Nothing for any other text, another key
// count, a KDF other than "none"/"bcrypt", or a cipher other than "none" and those OpenSSH
// lists (3des-cbc, aes128/192/256-cbc and -ctr, aes128/256-gcm@openssh.com,
// chacha20-poly1305@openssh.com).
std::optional<OpensshKeyFile> readOpensshKeyFile(std::string_view text);

// Whether readOpensshKeyFile takes a container encrypted with this cipher ("none" included).
bool readsOpensshCipher(std::string_view name);

// The cipher an "OPENSSH PRIVATE KEY" text names, read or not; nothing for other texts.
std::optional<std::string> opensshCipherName(std::string_view text);

// Whether the text holds an "OPENSSH PRIVATE KEY" header anywhere, which is all libssh
// looks for before reading it as a container, however damaged the rest.
bool hasOpensshKeyHeader(std::string_view text);

// The container as a plain one of the same key, written afresh as PEM text, for a reader
// that should see neither the cipher nor anything the text holds beside the key: decrypted
// when the file is encrypted. Nothing when the passphrase does not open it or it asks for
// more rounds than kOpensshMaxKdfRounds.
std::optional<std::string> plainOpensshText(const OpensshKeyFile& file, std::string_view passphrase);

// The plain private section: decrypted with `passphrase` when the file is encrypted. Nothing
// when the passphrase is wrong (the check values differ), the section is malformed, the key
// type is not Ed25519, RSA or ECDSA on nistp256, nistp384 or nistp521, or the file asks for
// more rounds than kOpensshMaxKdfRounds.
std::optional<OpensshPrivateSection> openPrivateSection(const OpensshKeyFile& file,
                                                        std::string_view passphrase);

// Standard Base64 without line breaks, and its strict inverse (padding required).
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace halvo

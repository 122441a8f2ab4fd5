#include "core/ssh/openssh_key_writer.h"

#include "core/ssh/bcrypt_pbkdf.h"
#include "core/ssh/ssh_wire.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace halvo {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::size_t kLineLength = 70;
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kAesBlockBytes = 16;
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Wipes a buffer that held key material when it goes away.
struct Wiped {
    std::string bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// AES-256-CTR over `bytes` in place, key and initial counter from bcrypt_pbkdf. Counter mode
// is its own inverse, so this both encrypts and decrypts.
bool aes256Ctr(std::string_view passphrase, std::string_view salt, std::uint32_t rounds, std::string& bytes) {
    std::array<std::uint8_t, kAesKeyBytes + kAesBlockBytes> keyIv{};
    if (!bcryptPbkdf(passphrase, salt, rounds, keyIv)) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    int written = 0, last = 0;
    const bool ok = ctx &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, keyIv.data(),
                                       keyIv.data() + kAesKeyBytes) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), data, &written, data, int(bytes.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), data + written, &last) == 1;
    OPENSSL_cleanse(keyIv.data(), keyIv.size());
    return ok && std::size_t(written + last) == bytes.size();
}

// The ciphers OpenSSH offers for a private key (`ssh -Q cipher`), as ssh-keygen uses them:
// key and IV from bcrypt_pbkdf, key first. The AEAD ones keep their tag after the section.
enum class CipherKind { plain, gcm, chachaPoly };
struct KeyCipher {
    std::string_view name;
    const EVP_CIPHER* (*evp)();
    std::size_t keyBytes;
    std::size_t ivBytes;
    std::size_t blockBytes;
    CipherKind kind = CipherKind::plain;
};
constexpr std::size_t kTagBytes = 16;
const KeyCipher kKeyCiphers[] = {
    {"3des-cbc", EVP_des_ede3_cbc, 24, 8, 8},
    {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16},
    {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16},
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16},
    {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, CipherKind::gcm},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, CipherKind::gcm},
    // Two ChaCha20 keys of 32 bytes; a key file uses only the first (no length to hide).
    {"chacha20-poly1305@openssh.com", EVP_chacha20, 64, 0, 8, CipherKind::chachaPoly},
};

const KeyCipher* keyCipher(std::string_view name) {
    for (const KeyCipher& c : kKeyCiphers)
        if (c.name == name) return &c;
    return nullptr;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One pass of `evp` over `bytes` in place; `tag` set makes it a GCM decryption checked against it.
bool runCipher(const EVP_CIPHER* evp, const std::uint8_t* key, const std::uint8_t* iv, std::string& bytes,
               const std::string* tag = nullptr) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    int written = 0, last = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), evp, nullptr, key, iv) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (tag && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tag->size()),
                                   const_cast<char*>(tag->data())) != 1)
        return false;
    return EVP_DecryptUpdate(ctx.get(), data, &written, data, int(bytes.size())) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), data + written, &last) == 1 &&
           std::size_t(written + last) == bytes.size();
}

// OpenSSH's chacha20-poly1305 on a key file (sequence number 0, no length): the Poly1305 key
// is the first keystream block, the text is enciphered from block 1 on, and the tag covers
// the ciphertext. ChaCha20's 64-bit nonce and counter map onto OpenSSL's 16-byte IV as
// counter (low word), counter (high word), nonce.
bool chachaPolyOpen(const std::uint8_t* key, std::string& bytes, const std::string& tag) {
    std::array<std::uint8_t, 16> iv{};
    std::string polyKey(32, '\0');
    if (!runCipher(EVP_chacha20(), key, iv.data(), polyKey)) return false;
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr),
                                                          EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> macCtx(
        mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
    std::array<unsigned char, kTagBytes> expected{};
    std::size_t length = 0;
    const bool macOk = macCtx &&
                       EVP_MAC_init(macCtx.get(), reinterpret_cast<const unsigned char*>(polyKey.data()),
                                    polyKey.size(), nullptr) == 1 &&
                       EVP_MAC_update(macCtx.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size()) == 1 &&
                       EVP_MAC_final(macCtx.get(), expected.data(), &length, expected.size()) == 1 &&
                       length == kTagBytes;
    OPENSSL_cleanse(polyKey.data(), polyKey.size());
    if (!macOk || tag.size() != kTagBytes || CRYPTO_memcmp(expected.data(), tag.data(), kTagBytes) != 0)
        return false;
    iv[0] = 1;
    return runCipher(EVP_chacha20(), key, iv.data(), bytes);
}

// Decrypts the private section in place with the file's cipher; false when the passphrase
// does not open it (an AEAD tag that does not match) or the cipher fails.
bool decryptSection(const OpensshKeyFile& file, std::string_view passphrase, std::string& bytes) {
    const KeyCipher* cipher = keyCipher(file.cipherName);
    if (!cipher) return false;
    std::array<std::uint8_t, 64 + 16> keyIv{};
    const std::span<std::uint8_t> derived(keyIv.data(), cipher->keyBytes + cipher->ivBytes);
    bool ok = bcryptPbkdf(passphrase, file.salt, file.rounds, derived);
    const std::uint8_t* key = keyIv.data();
    const std::uint8_t* iv = keyIv.data() + cipher->keyBytes;
    if (ok) {
        switch (cipher->kind) {
            case CipherKind::plain:
                ok = runCipher(cipher->evp(), key, iv, bytes);
                break;
            case CipherKind::gcm:
                ok = runCipher(cipher->evp(), key, iv, bytes, &file.tag);
                break;
            case CipherKind::chachaPoly:
                ok = chachaPolyOpen(key, bytes, file.tag);
                break;
        }
    }
    OPENSSL_cleanse(keyIv.data(), keyIv.size());
    return ok;
}

// The PEM text of a one-key container.
std::string containerText(std::string_view cipher, std::string_view kdf, std::string_view options,
                          std::string_view publicBlob, std::string_view section) {
    Wiped file{std::string(kMagic)};
    putString(file.bytes, cipher);
    putString(file.bytes, kdf);
    putString(file.bytes, options);
    putU32(file.bytes, 1);
    putString(file.bytes, publicBlob);
    putString(file.bytes, section);

    Wiped body{base64Encode(file.bytes)};
    std::string text(kBegin);
    text.push_back('\n');
    for (std::size_t at = 0; at < body.bytes.size(); at += kLineLength) {
        text.append(std::string_view(body.bytes).substr(at, kLineLength));
        text.push_back('\n');
    }
    text.append(kEnd);
    text.push_back('\n');
    return text;
}

// How many wire strings follow the type in the private section of each key type we read.
std::optional<int> privateFieldCount(std::string_view type) {
    if (type == "ssh-ed25519") return 2;  // public, seed || public
    if (type == "ssh-rsa") return 6;      // n, e, d, iqmp, p, q
    if (type == "ecdsa-sha2-nistp256" || type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521")
        return 3;  // curve, point, scalar
    return std::nullopt;
}

}  // namespace

void putMpint(std::string& out, std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    const bool pad = !magnitude.empty() && (std::uint8_t(magnitude.front()) & 0x80);
    putU32(out, std::uint32_t(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out.push_back('\0');
    out.append(magnitude);
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? std::uint8_t(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? kBase64Alphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::size_t digit = 0;
            if (c == '=') {
                // Padding only at the very end, in the last one or two places.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
            } else {
                digit = kBase64Alphabet.find(c);
                if (digit == std::string_view::npos || pad) return std::nullopt;
            }
            v = (v << 6) | std::uint32_t(digit);
        }
        for (int k = 0; k < 3 - pad; ++k) out.push_back(char(v >> (16 - 8 * k)));
    }
    return out;
}

std::optional<std::string> writeOpensshPrivateKey(const OpensshKeyContent& key, std::string_view passphrase,
                                                  std::uint32_t check, std::string_view salt) {
    const bool encrypt = !passphrase.empty();
    if (encrypt && salt.size() != kOpensshSaltBytes) return std::nullopt;

    Wiped section;
    putU32(section.bytes, check);
    putU32(section.bytes, check);
    putString(section.bytes, key.keyType);
    section.bytes.append(key.privateFields);
    putString(section.bytes, key.comment);
    const std::size_t block = encrypt ? kAesBlockBytes : 8;
    for (char pad = 1; section.bytes.size() % block != 0; ++pad) section.bytes.push_back(pad);
    if (encrypt && !aes256Ctr(passphrase, salt, kOpensshKdfRounds, section.bytes)) return std::nullopt;

    std::string options;
    if (encrypt) {
        putString(options, salt);
        putU32(options, kOpensshKdfRounds);
    }
    return containerText(encrypt ? "aes256-ctr" : "none", encrypt ? "bcrypt" : "none", options,
                         key.publicBlob, section.bytes);
}

bool readsOpensshCipher(std::string_view name) {
    return name == "none" || keyCipher(name) != nullptr;
}

std::optional<std::string> opensshCipherName(std::string_view text) {
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t bodyStart = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, bodyStart);
    std::string joined;
    for (char c :
         text.substr(bodyStart, end == std::string_view::npos ? std::string_view::npos : end - bodyStart))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') joined.push_back(c);
    // Enough of the Base64 for the magic and the cipher's name.
    joined.resize(std::min<std::size_t>(joined.size(), 128) / 4 * 4);
    const auto decoded = base64Decode(joined);
    if (!decoded || std::string_view(*decoded).substr(0, kMagic.size()) != kMagic) return std::nullopt;
    WireReader r(std::string_view(*decoded).substr(kMagic.size()));
    const auto cipher = r.string();
    if (!cipher) return std::nullopt;
    return std::string(*cipher);
}

bool hasOpensshKeyHeader(std::string_view text) {
    return text.find(kBegin) != std::string_view::npos;
}

std::optional<std::string> plainOpensshText(const OpensshKeyFile& file, std::string_view passphrase) {
    if (!file.encrypted()) return containerText("none", "none", {}, file.publicBlob, file.privateSection);
    if (file.tooManyRounds()) return std::nullopt;
    Wiped plain{file.privateSection};
    if (!decryptSection(file, passphrase, plain.bytes)) return std::nullopt;
    WireReader r(plain.bytes);
    const auto check1 = r.u32(), check2 = r.u32();
    if (!check1 || !check2 || *check1 != *check2) return std::nullopt;
    return containerText("none", "none", {}, file.publicBlob, plain.bytes);
}

std::optional<OpensshKeyFile> readOpensshKeyFile(std::string_view text) {
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t bodyStart = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    std::string joined;
    for (char c : text.substr(bodyStart, end - bodyStart))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') joined.push_back(c);
    const auto decoded = base64Decode(joined);
    if (!decoded) return std::nullopt;
    Wiped bytes{*decoded};

    std::string_view view(bytes.bytes);
    if (view.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    WireReader r(view.substr(kMagic.size()));
    const auto cipher = r.string(), kdf = r.string(), options = r.string();
    const auto count = r.u32();
    const auto publicBlob = r.string(), section = r.string();
    if (!cipher || !kdf || !options || !count || !publicBlob || !section || *count != 1) return std::nullopt;

    OpensshKeyFile file;
    file.cipherName = *cipher;
    file.kdfName = *kdf;
    if (cipher == "none" && kdf == "none") {
        if (!options->empty() || !r.atEnd()) return std::nullopt;
    } else if (const KeyCipher* c = keyCipher(*cipher); c && kdf == "bcrypt") {
        WireReader o(*options);
        const auto salt = o.string();
        const auto rounds = o.u32();
        if (!salt || !rounds || !o.atEnd() || section->empty() || section->size() % c->blockBytes != 0)
            return std::nullopt;
        // The AEAD tag follows the section, outside its length.
        const std::size_t tagBytes = c->kind == CipherKind::plain ? 0 : kTagBytes;
        if (r.rest().size() != tagBytes) return std::nullopt;
        file.tag = r.rest();
        file.salt = *salt;
        file.rounds = *rounds;
    } else {
        return std::nullopt;
    }
    file.publicBlob = *publicBlob;
    file.privateSection = *section;
    return file;
}

std::optional<OpensshPrivateSection> openPrivateSection(const OpensshKeyFile& file,
                                                        std::string_view passphrase) {
    if (file.tooManyRounds()) return std::nullopt;
    Wiped plain{file.privateSection};
    if (file.encrypted() && !decryptSection(file, passphrase, plain.bytes)) return std::nullopt;

    WireReader r(plain.bytes);
    const auto check1 = r.u32(), check2 = r.u32();
    const auto type = r.string();
    if (!check1 || !check2 || !type || *check1 != *check2) return std::nullopt;
    const auto fields = privateFieldCount(*type);
    if (!fields) return std::nullopt;
    OpensshPrivateSection out;
    out.check1 = *check1;
    out.check2 = *check2;
    out.keyType = *type;
    for (int i = 0; i < *fields; ++i) {
        const auto field = r.string();
        if (!field) return std::nullopt;
        out.fields.emplace_back(*field);
    }
    const auto comment = r.string();
    if (!comment) return std::nullopt;
    out.comment = *comment;
    // What is left is the padding; the reader gives no view of it, so read it byte by byte.
    while (const auto b = r.byte()) out.padding.push_back(char(*b));
    for (std::size_t i = 0; i < out.padding.size(); ++i)
        if (std::uint8_t(out.padding[i]) != i + 1) return std::nullopt;
    return out;
}

}  // namespace halvo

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
constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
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
    Wiped file{std::string(kMagic)};
    putString(file.bytes, encrypt ? "aes256-ctr" : "none");
    putString(file.bytes, encrypt ? "bcrypt" : "none");
    putString(file.bytes, options);
    putU32(file.bytes, 1);
    putString(file.bytes, key.publicBlob);
    putString(file.bytes, section.bytes);

    Wiped body{base64Encode(file.bytes)};
    std::string text(kBegin);
    for (std::size_t at = 0; at < body.bytes.size(); at += kLineLength) {
        text.append(std::string_view(body.bytes).substr(at, kLineLength));
        text.push_back('\n');
    }
    text.append(kEnd);
    text.push_back('\n');
    return text;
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
    if (!cipher || !kdf || !options || !count || !publicBlob || !section || *count != 1 || !r.atEnd())
        return std::nullopt;

    OpensshKeyFile file;
    file.cipherName = *cipher;
    file.kdfName = *kdf;
    if (cipher == "none" && kdf == "none") {
        if (!options->empty()) return std::nullopt;
    } else if (cipher == "aes256-ctr" && kdf == "bcrypt") {
        WireReader o(*options);
        const auto salt = o.string();
        const auto rounds = o.u32();
        if (!salt || !rounds || !o.atEnd() || section->size() % kAesBlockBytes != 0) return std::nullopt;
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
    if (file.encrypted() && !aes256Ctr(passphrase, file.salt, file.rounds, plain.bytes)) return std::nullopt;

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

/*
 * Encodes and decodes standard padded Base64. toBase64, fromBase64 and secretFromBase64 go through
 * libsodium, which decodes into a buffer of decodedCapacity bytes that is then cut to the decoded
 * length. The functions ending in OfPublic instead use two compile-time tables built from
 * kAlphabet. One maps each 12-bit value to two characters, and the other maps each character to
 * its six bits.
 */
#include "core/crypto/base64.h"

#include <sodium.h>

#include <bit>
#include <cstring>

namespace halvo {

std::string toBase64(const std::uint8_t* data, std::size_t size) {
    const std::size_t encodedSize = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
    std::string out(encodedSize, '\0');
    sodium_bin2base64(out.data(), encodedSize, data, size, sodium_base64_VARIANT_ORIGINAL);
    // ENCODED_LEN counts the terminating NUL: 3 bytes give 5, trimmed to 4 characters.
    out.resize(encodedSize - 1);  // the encoder's terminating NUL
    return out;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            // The top six bits pick the first character, the low six the second.
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;
}  // namespace

void writeBase64OfPublic(char* o, const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    // Six bytes, eight characters, at a time (reading eight).
    for (; i + 8 <= size; i += 6, o += 8) {
        std::uint64_t v;
        std::memcpy(&v, data + i, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(o, kPairs.pairs[v >> 52], 2);
        std::memcpy(o + 2, kPairs.pairs[(v >> 40) & 0xfff], 2);
        std::memcpy(o + 4, kPairs.pairs[(v >> 28) & 0xfff], 2);
        std::memcpy(o + 6, kPairs.pairs[(v >> 16) & 0xfff], 2);
    }
    for (; i + 3 <= size; i += 3, o += 4) {
        // Example: bytes 0x4D 0x61 0x6E give 0x4D616E; 0x4D6 yields "TW" and 0x16E yields "Fu".
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        std::memcpy(o, kPairs.pairs[v >> 12], 2);
        std::memcpy(o + 2, kPairs.pairs[v & 0xfff], 2);
    }
    // One or two trailing bytes make a padded group: 0x4D alone gives "TQ==", and two bytes end in
    // a single "=".
    if (i < size) {
        const bool two = size - i == 2;
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | (two ? std::uint32_t(data[i + 1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

void appendBase64OfPublic(std::string& out, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    // Grows the string by base64Length(size) and writes the encoding in place after the existing
    // text.
    out.resize(start + base64Length(size));
    writeBase64OfPublic(out.data() + start, data, size);
}

namespace {
std::size_t decodedCapacity(std::string_view text) {
    // Room for every whole group plus three bytes: 8 characters give 9.
    return text.size() / 4 * 3 + 3;
}

// Decodes into `out` (at least decodedCapacity bytes); nothing unless the whole text is valid.
std::optional<std::size_t> decodeInto(std::uint8_t* out, std::size_t capacity, std::string_view text) {
    std::size_t length = 0;
    const char* end = nullptr;
    // The end-pointer test rejects text with anything after the last character the decoder
    // accepted, since no characters are set to be ignored.
    if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return length;
}

// Each character's six bits, or 64 for one outside the alphabet.
struct ValueTable {
    std::uint8_t values[256];
    constexpr ValueTable() : values() {
        for (auto& v : values) v = 64;
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = std::uint8_t(i);
    }
};
constexpr ValueTable kValues;
}  // namespace

bool fromBase64OfPublic(std::string_view text, Bytes& out) {
    out.clear();
    // Only whole four-character groups are accepted; empty text decodes to no bytes.
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    std::size_t pad = 0;
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(text.size() / 4 * 3);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    const std::size_t whole = text.size() / 4 - (pad ? 1 : 0);
    std::uint32_t bad = 0;
    for (std::size_t g = 0; g < whole; ++g, in += 4, o += 3) {
        const std::uint32_t a = kValues.values[in[0]], b = kValues.values[in[1]], c = kValues.values[in[2]],
                            d = kValues.values[in[3]];
        // Any character outside the alphabet, '=' included, sets bit 64, which is checked once
        // after the loop; a '=' inside a whole group therefore fails.
        bad |= a | b | c | d;
        const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
        o[0] = std::uint8_t(v >> 16);
        o[1] = std::uint8_t(v >> 8);
        o[2] = std::uint8_t(v);
    }
    if (bad & 64) return false;
    if (pad) {
        // The last group: two or three characters, then padding; the bits past the last byte
        // are zero, as the constant-time decoder demands.
        const std::uint32_t a = kValues.values[in[0]], b = kValues.values[in[1]];
        const std::uint32_t c = pad == 1 ? kValues.values[in[2]] : 0;
        if ((a | b | c) & 64) return false;
        const std::uint32_t v = a << 18 | b << 12 | c << 6;
        // Example: "TQ==" has a=19 and b=16, so v=0x4D0000 has zero low 16 bits and gives the
        // single byte 0x4D; "TR==" would leave a 1 bit there and is rejected.
        if (pad == 2 ? (v & 0xffff) != 0 : (v & 0xff) != 0) return false;
        o[0] = std::uint8_t(v >> 16);
        if (pad == 1) o[1] = std::uint8_t(v >> 8);
        // The output was sized for full groups, so each padding character removes one byte.
        out.resize(out.size() - pad);
    }
    return true;
}

std::optional<Bytes> fromBase64(std::string_view text) {
    Bytes out(decodedCapacity(text));
    auto length = decodeInto(out.data(), out.size(), text);
    if (!length) return std::nullopt;
    out.resize(*length);
    return out;
}

std::optional<SecretBytes> secretFromBase64(std::string_view text) {
    SecretBytes out(decodedCapacity(text));
    auto length = decodeInto(out.data(), out.size(), text);
    if (!length) return std::nullopt;
    // Copies the first length decoded bytes into a SecretBytes of exactly that size.
    return SecretBytes(out.data(), *length);
}

}  // namespace halvo

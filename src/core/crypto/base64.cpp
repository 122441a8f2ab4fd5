#include "core/crypto/base64.h"

#include <sodium.h>

#include <bit>
#include <cstring>

namespace halvo {

std::string toBase64(const std::uint8_t* data, std::size_t size) {
    const std::size_t encodedSize = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
    std::string out(encodedSize, '\0');
    sodium_bin2base64(out.data(), encodedSize, data, size, sodium_base64_VARIANT_ORIGINAL);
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
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        std::memcpy(o, kPairs.pairs[v >> 12], 2);
        std::memcpy(o + 2, kPairs.pairs[v & 0xfff], 2);
    }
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
    out.resize(start + base64Length(size));
    writeBase64OfPublic(out.data() + start, data, size);
}

namespace {
std::size_t decodedCapacity(std::string_view text) {
    return text.size() / 4 * 3 + 3;
}

// Decodes into `out` (at least decodedCapacity bytes); nothing unless the whole text is valid.
std::optional<std::size_t> decodeInto(std::uint8_t* out, std::size_t capacity, std::string_view text) {
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return length;
}
}  // namespace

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
    return SecretBytes(out.data(), *length);
}

}  // namespace halvo

// A session's output through the UTF-8 decoder: the input whole against the same bytes cut
// into chunks at places the input chooses. Both must give the same valid UTF-8 text, and a
// chunk that is whole valid text comes back unchanged.
#include "features/sessions/utf8_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80                 ? 1
                : c >= 0xC2 && c <= 0xDF ? 2
                : c >= 0xE0 && c <= 0xEF ? 3
                : c >= 0xF0 && c <= 0xF4 ? 4
                                         : 0;
        if (n == 0 || i + std::size_t(n) > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += std::size_t(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte seeds the cuts; the rest is the output.
    if (size == 0) return 0;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    halvo::Utf8Stream whole;
    const std::string expected = whole.decode(bytes) + whole.finish();
    if (!validUtf8(expected)) std::abort();

    halvo::Utf8Stream cut, chunked;
    std::string byText, byChunk;
    for (std::size_t at = 0; at < bytes.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + seed % 7);
        const std::string_view piece = bytes.substr(at, n);
        const std::string part = cut.decode(piece);
        if (!validUtf8(part)) std::abort();
        byText += part;
        const QByteArray chunk(piece.data(), qsizetype(piece.size()));
        const QByteArray decoded = chunked.decodeChunk(chunk);
        if (std::string_view(decoded.constData(), std::size_t(decoded.size())) != part) std::abort();
        byChunk.append(decoded.constData(), std::size_t(decoded.size()));
        at += n;
    }
    byText += cut.finish();
    byChunk += chunked.finish();
    if (byText != expected || byChunk != expected) std::abort();
    // Valid text passes through untouched.
    if (validUtf8(bytes) && expected != bytes) std::abort();
    return 0;
}

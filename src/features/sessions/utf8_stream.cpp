#include "features/sessions/utf8_stream.h"

#include <cstdint>

namespace halvo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `p` (1 to 4), 0 when it is malformed, or -1 when it
// is a valid start cut off by the end.
int sequenceAt(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    for (int i = 1; i < n; ++i) {
        if (size_t(i) >= left) return -1;
        const unsigned char b = p[i];
        if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
    }
    return n;
}

// Where the first byte from `i` on that does not start a whole valid sequence stands
// (`bytes.size()` when there is none); `length` gets that sequence's sequenceAt() value.
size_t nextFault(std::string_view bytes, size_t i, int& length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    while (i < size) {
        // ASCII eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            __builtin_memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= size) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        length = sequenceAt(p + i, size - i);
        if (length <= 0) return i;
        i += size_t(length);
    }
    return size;
}

}  // namespace

QByteArray Utf8Stream::decodeChunk(const QByteArray& chunk) {
    const std::string_view bytes(chunk.constData(), size_t(chunk.size()));
    int length = 0;
    if (_held.empty() && nextFault(bytes, 0, length) == bytes.size()) return chunk;
    const std::string text = decode(bytes);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string Utf8Stream::decode(std::string_view bytes) {
    std::string input;
    if (!_held.empty()) {
        input = std::move(_held);
        _held.clear();
        input.append(bytes);
        bytes = input;
    }
    std::string out;
    out.reserve(bytes.size());
    const size_t size = bytes.size();
    size_t run = 0;  // start of valid text not copied yet
    for (;;) {
        int length = 0;
        const size_t i = nextFault(bytes, run, length);
        if (i >= size) break;
        out.append(bytes.substr(run, i - run));
        if (length < 0) {
            _held.assign(bytes.substr(i));
            return out;
        }
        out.append(kReplacement);
        run = i + 1;
    }
    out.append(bytes.substr(run, size - run));
    return out;
}

std::string Utf8Stream::finish() {
    std::string out;
    if (!_held.empty()) out.append(kReplacement);
    _held.clear();
    return out;
}

}  // namespace halvo

/*
 * Reads raw terminal bytes without touching the model. It finds where printable ASCII stops,
 * judges whether a run is long enough for the lane, locates an incomplete UTF-8 tail, decodes the
 * last complete character, and splits CSI parameters into numbers. Each function takes a byte
 * range and keeps no state between calls.
 */
#include "terminal/terminal_bytes.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvo {

const char* printableEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, printable ASCII is above 0x1F and below
    // 0x7F (every high byte is negative).
    const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
    // Each whole 16-byte block is tested at once, and a tail shorter than 16 bytes goes to the
    // byte loop below.
    for (; end - p >= 16; p += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(b, low), _mm_cmplt_epi8(b, high));
        // The movemask has a 1 for each printable byte, and inverting it marks the others. For
        // example, a mask of 0xFFF7 inverts to 0x0008, so the function returns p + 3.
        const unsigned other = ~unsigned(_mm_movemask_epi8(printable)) & 0xFFFF;
        if (other) return p + __builtin_ctz(other);
    }
#endif
    while (p < end && isPrintableAscii(*p)) ++p;
    return p;
}

bool laneWorthIt(const char* q, const char* end) {
    int n = 0;
    while (q < end && n < kMinLaneRun) {
        if (isPrintableAscii(*q) || *q == '\r' || *q == '\n') {
            ++n;
            ++q;
        } else if (*q == 0x1B && end - q > 2 && q[1] == '[') {
            const char* s = q + 2;
            while (s < end && ((*s >= '0' && *s <= '9') || *s == ';' || *s == ':')) ++s;
            if (s == end || *s != 'm') break;
            q = s + 1;
        } else {
            break;
        }
    }
    return n >= kMinLaneRun;
}

const char* unfinishedUtf8(const char* from, const char* to) {
    const char* q = to;
    while (q > from && uint8_t(q[-1]) >= 0x80) --q;
    const char* start = nullptr;
    int missing = 0;
    for (; q < to; ++q) {
        const unsigned char c = uint8_t(*q);
        if (c >= 0xC0 && c < 0xFE) {
            if (missing == 0) start = q;
            // A lead byte starts a new wait even in the middle of a sequence. For example, E2 82
            // leaves one byte missing and returns the E2.
            missing = c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : 5;
        } else if (c < 0xC0 && missing > 0) {
            --missing;
        }
    }
    return missing > 0 ? start : nullptr;
}

char32_t lastCharacter(const char* from, const char* to) {
    if (to <= from) return 0;
    const uint8_t last = uint8_t(to[-1]);
    if (last < 0x80) return last >= 0x20 && last < 0x7F ? last : 0;
    const char* q = to - 1;
    while (q > from && to - q < 4 && (uint8_t(*q) & 0xC0) == 0x80) --q;
    const uint8_t lead = uint8_t(*q);
    const int len = lead >= 0xC2 && lead < 0xE0   ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    // The bytes found must form exactly one character. E2 82 AC gives length 3 over 3 bytes and
    // U+20AC, while a lone 82 gives length 0 and so 0.
    if (len != to - q) return 0;
    char32_t v = lead & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((uint8_t(q[i]) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (uint8_t(q[i]) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms, values past U+10FFFF and surrogates.
    if (v < kLeast[len] || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return v;
}

std::vector<int> csiNumbers(std::string_view params) {
    std::vector<int> out;
    int v = -1;
    bool sub = false;
    for (size_t i = 0; i <= params.size(); ++i) {
        // A ';' is assumed after the last byte so the final parameter is always pushed: "" gives
        // {-1}, and "1;;3" gives {1,-1,3}.
        const char c = i < params.size() ? params[i] : ';';
        if (c == ';') {
            out.push_back(v);
            v = -1;
            sub = false;
        } else if (c == ':') {
            // After a ':', digits are ignored until the next ';', so "38:2:255" gives {38}.
            sub = true;
        } else if (!sub && c >= '0' && c <= '9') {
            // Capping at every step keeps a long run of digits from overflowing int.
            v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 100000);
        }
    }
    return out;
}

}  // namespace halvo

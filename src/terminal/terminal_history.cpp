#include "terminal/terminal_history.h"

#include "terminal/terminal_buffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvo {

namespace {

// The packed form: a header, the distinct pens of the line, runs of characters on one
// pen, the characters as UTF-8 (a blank as NUL; the second half of a wide character
// is not stored), then for each cell with combining marks their count and the marks.
struct HistoryHeader {
    uint16_t cells;  // the line's stored cells
    uint16_t textBytes;
    uint16_t runs;  // none when every cell has the default pen
    uint8_t pens;
    uint8_t unused;
};
static_assert(sizeof(HistoryHeader) == 8);

struct HistoryPen {
    uint32_t attrs;  // with the wide and combined bits
    uint32_t fg;
    uint32_t bg;
    friend bool operator==(const HistoryPen&, const HistoryPen&) = default;
};
constexpr size_t kHistoryPenBytes = 10;  // attrs in 2 bytes (11 bits), then fg and bg

constexpr uint32_t kHistoryHeadBits = CellAttr::kWide | CellAttr::kCombined;

// The second half of a double-width character as the model writes it for `head`.
TerminalCell historyTailOf(const TerminalCell& head) {
    return {TerminalCell::pack(0, (head.attrs() & ~kHistoryHeadBits) | CellAttr::kWideTail), head.fg,
            head.bg};
}

bool historySameCell(const TerminalCell& a, const TerminalCell& b) {
    return a.code == b.code && a.fg == b.fg && a.bg == b.bg;
}

char32_t historyReadUtf8(const uint8_t*& p) {
    const uint8_t c = *p++;
    if (c < 0x80) return c;
    if (c < 0xE0) {
        const char32_t v = char32_t(c & 0x1F) << 6 | (p[0] & 0x3F);
        p += 1;
        return v;
    }
    if (c < 0xF0) {
        const char32_t v = char32_t(c & 0x0F) << 12 | char32_t(p[0] & 0x3F) << 6 | (p[1] & 0x3F);
        p += 2;
        return v;
    }
    const char32_t v =
        char32_t(c & 0x07) << 18 | char32_t(p[0] & 0x3F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    p += 3;
    return v;
}

// Memory for `size` bytes of a packed line: the spare when it is no more than a little
// larger (as the allocator would round it anyway).
std::unique_ptr<uint8_t[]> packedMemory(size_t size, HistoryPacking& packing, size_t& held) {
    if (packing.spare && packing.spareSize >= size && packing.spareSize < size + 16) {
        held = packing.spareSize;
        return std::move(packing.spare);
    }
    held = size;
    return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
}

void finishHistoryPacking(TerminalLine& line, std::unique_ptr<uint8_t[]> packed, size_t size,
                          TerminalCells* spare) {
    line.packed = std::move(packed);
    line.packedSize = size <= UINT16_MAX ? uint16_t(size) : 0;
    if (spare)
        *spare = std::move(line.cells);
    else
        line.cells = TerminalCells();
    line.marks.reset();
}

// Writes the packed form from its parts.
void storeHistoryLine(TerminalLine& line, const HistoryHeader& header, const HistoryPen* pens,
                      const uint8_t* runs, const uint8_t* text, const std::string& marks,
                      TerminalCells* spare, HistoryPacking& packing) {
    const size_t penBytes = size_t(header.pens) * kHistoryPenBytes, runBytes = size_t(header.runs) * 2;
    const size_t size = sizeof header + penBytes + runBytes + header.textBytes + marks.size();
    size_t held = 0;
    std::unique_ptr<uint8_t[]> packed = packedMemory(size, packing, held);
    uint8_t* out = packed.get();
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (size_t i = 0; i < header.pens; ++i) {
        const uint16_t attrs = uint16_t(pens[i].attrs);
        std::memcpy(out, &attrs, 2);
        std::memcpy(out + 2, &pens[i].fg, 4);
        std::memcpy(out + 6, &pens[i].bg, 4);
        out += kHistoryPenBytes;
    }
    if (runBytes) std::memcpy(out, runs, runBytes);
    out += runBytes;
    if (header.textBytes) std::memcpy(out, text, header.textBytes);
    out += header.textBytes;
    if (!marks.empty()) std::memcpy(out, marks.data(), marks.size());
    finishHistoryPacking(line, std::move(packed), held, spare);
}

// Scratch space for a line of `cells`.
HistoryPacking& historyScratch(HistoryPacking& scratch, size_t cells) {
    if (scratch.text.size() < cells * 4) scratch.text.resize(cells * 4);
    if (scratch.runs.size() < cells * 2 + 2) scratch.runs.resize(cells * 2 + 2);
    if (scratch.pairs.size() < cells + 1) scratch.pairs.resize(cells + 1);
    if (scratch.ends.size() < cells / 64 + 1) scratch.ends.resize(cells / 64 + 1);
    return scratch;
}

// The distinct pens of a line, each found again through a small hash of it.
class HistoryPens {
  public:
    HistoryPens() {
        std::fill(std::begin(_at), std::end(_at), kNone);
        _pens[kNone] = {UINT32_MAX, 0, 0};  // what an empty slot finds: equal to no pen
    }
    // The pen's index; false when a line has more pens than the form can tell.
    bool find(const HistoryPen& pen, uint8_t& index) {
        const uint32_t hash =
            ((pen.attrs * 0x9E3779B1u) ^ (pen.fg * 0x85EBCA77u) ^ (pen.bg * 0xC2B2AE3Du)) >> 26;
        const uint32_t at = _at[hash];
        const HistoryPen& there = _pens[at];
        const uint32_t isNew = ((there.attrs ^ pen.attrs) | (there.fg ^ pen.fg) | (there.bg ^ pen.bg)) != 0;
        if (isNew & (at != kNone)) [[unlikely]]
            return findShared(pen, index);
        // A new pen is written whether or not it is one, and the index chosen by
        // arithmetic: whether a pen is new is as good as random.
        _pens[_count] = pen;
        const uint32_t chosen = at ^ ((at ^ _count) & (0u - isNew));
        index = uint8_t(chosen);
        _at[hash] = chosen;
        _count += isNew;
        return _count < kNone;
    }
    const HistoryPen* pens() const { return _pens; }
    size_t count() const { return _count; }

  private:
    static constexpr uint8_t kNone = 255;
    // Two pens under one hash: the slot keeps the first, the rest are looked for in turn.
    bool findShared(const HistoryPen& pen, uint8_t& index) {
        size_t i = 0;
        while (i < _count && !(_pens[i] == pen)) ++i;
        if (i == _count) _pens[_count++] = pen;
        index = uint8_t(i);  // the slot keeps the pen it found first
        return _count < kNone;
    }
    HistoryPen _pens[256];
    uint32_t _at[64];  // not bytes, which the compiler would have to read again after any byte written
    uint32_t _count = 0;
};

// Anything past ASCII in a cell, or a wide or combined one.
constexpr uint32_t kHistoryOther =
    (TerminalCell::kCharMask & ~uint32_t(0x7F)) |
    ((CellAttr::kWide | CellAttr::kWideTail | CellAttr::kCombined) << TerminalCell::kCharBits);
constexpr uint32_t kHistoryPenBits = ~TerminalCell::kCharMask;  // of a cell's code

// Four cells at a time are three vectors of words: code, fg, bg, code | fg, bg, code, fg |
// bg, code, fg, bg. The codes of four cells are at lanes 0 and 3 of the first, 2 of the
// second and 1 of the third.
#if defined(__SSE2__)
struct HistoryLanes {
    __m128i a, b, c;
    static HistoryLanes at(const uint32_t* words) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8))};
    }
    // One word for each lane: `code` where a code is, `other` elsewhere.
    static HistoryLanes pattern(uint32_t code, uint32_t other) {
        const int c = int(code), o = int(other);
        return {_mm_setr_epi32(c, o, o, c), _mm_setr_epi32(o, o, c, o), _mm_setr_epi32(o, c, o, o)};
    }
    static HistoryLanes cell(const TerminalCell& cell) {
        const int c = int(cell.code), f = int(cell.fg), g = int(cell.bg);
        return {_mm_setr_epi32(c, f, g, c), _mm_setr_epi32(f, g, c, f), _mm_setr_epi32(g, c, f, g)};
    }
};
#endif

// The first pass over the cells, without a branch on them: each one's low byte into
// `text`; what any of them holds of kHistoryOther; whether all have the first one's pen.
uint32_t scanHistoryText(const TerminalCell* cells, size_t n, uint8_t* text, bool& onePen) {
    uint32_t other = 0, differs = 0;
    const TerminalCell first = cells[0];
    size_t col = 0;
#if defined(__SSE2__)
    const uint32_t* const words = &cells[0].code;
    const HistoryLanes codes = HistoryLanes::pattern(~0u, 0);
    const HistoryLanes pen = HistoryLanes::pattern(kHistoryPenBits, ~0u);
    const HistoryLanes firstPen = HistoryLanes::cell(first);
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    __m128i others = _mm_setzero_si128(), changes = _mm_setzero_si128();
    auto codesOf = [&](size_t at) {
        const HistoryLanes w = HistoryLanes::at(words + at * 3);
        changes = _mm_or_si128(
            changes, _mm_or_si128(_mm_and_si128(_mm_xor_si128(w.a, firstPen.a), pen.a),
                                  _mm_or_si128(_mm_and_si128(_mm_xor_si128(w.b, firstPen.b), pen.b),
                                               _mm_and_si128(_mm_xor_si128(w.c, firstPen.c), pen.c))));
        // The codes of the four, in the order 0 3 2 1, then 0 1 2 3.
        const __m128i mixed =
            _mm_or_si128(_mm_and_si128(w.a, codes.a),
                         _mm_or_si128(_mm_and_si128(w.b, codes.b), _mm_and_si128(w.c, codes.c)));
        others = _mm_or_si128(others, mixed);
        return _mm_shuffle_epi32(_mm_and_si128(mixed, lowByte), _MM_SHUFFLE(1, 2, 3, 0));
    };
    for (; col + 16 <= n; col += 16) {
        const __m128i low = _mm_packs_epi32(codesOf(col), codesOf(col + 4));
        const __m128i high = _mm_packs_epi32(codesOf(col + 8), codesOf(col + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + col), _mm_packus_epi16(low, high));
    }
    others = _mm_or_si128(others, _mm_srli_si128(others, 8));
    others = _mm_or_si128(others, _mm_srli_si128(others, 4));
    other = uint32_t(_mm_cvtsi128_si32(others)) & kHistoryOther;
    changes = _mm_or_si128(changes, _mm_srli_si128(changes, 8));
    changes = _mm_or_si128(changes, _mm_srli_si128(changes, 4));
    differs = uint32_t(_mm_cvtsi128_si32(changes));
#endif
    for (; col < n; ++col) {
        const TerminalCell c = cells[col];
        differs |= ((c.code ^ first.code) & kHistoryPenBits) | (c.fg ^ first.fg) | (c.bg ^ first.bg);
        other |= c.code & kHistoryOther;
        text[col] = uint8_t(c.code);
    }
    onePen = differs == 0;
    return other;
}

// For the twelve words of four cells, a bit set for each that differs: a bit for each
// cell with one that does.
constexpr auto kHistoryCellsOfWords = [] {
    std::array<uint8_t, 4096> table{};
    for (uint32_t words = 0; words < 4096; ++words)
        for (uint32_t cell = 0; cell < 4; ++cell)
            if (words >> (cell * 3) & 7) table[words] |= uint8_t(1u << cell);
    return table;
}();

// A bit in `ends` for each cell whose pen the next one does not share.
void findHistoryRuns(const TerminalCell* cells, size_t n, uint64_t* ends) {
    std::memset(ends, 0, (n / 64 + 1) * sizeof(uint64_t));
    size_t col = 0;
#if defined(__SSE2__)
    // The same three vectors a cell further on say where the pen changes.
    const uint32_t* const words = &cells[0].code;
    const HistoryLanes pen = HistoryLanes::pattern(kHistoryPenBits, ~0u);
    const __m128i zero = _mm_setzero_si128();
    auto same = [&](__m128i x, __m128i y, __m128i mask) {
        return uint32_t(_mm_movemask_ps(
            _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(x, y), mask), zero))));
    };
    while (col + 5 <= n) {
        // A block of 64 cells at most, its bits kept in a register.
        const size_t block = col / 64, last = std::min(n - 5, block * 64 + 60);
        uint64_t bits = 0;
        for (; col <= last; col += 4) {
            const HistoryLanes w = HistoryLanes::at(words + col * 3);
            const HistoryLanes next = HistoryLanes::at(words + col * 3 + 3);
            const uint32_t differs =
                ~(same(w.a, next.a, pen.a) | same(w.b, next.b, pen.b) << 4 | same(w.c, next.c, pen.c) << 8) &
                0xFFF;
            bits |= uint64_t(kHistoryCellsOfWords[differs]) << (col % 64);
        }
        ends[block] = bits;
    }
#endif
    for (; col + 1 < n; ++col) {
        const TerminalCell c = cells[col], d = cells[col + 1];
        const uint32_t change = ((c.code ^ d.code) & kHistoryPenBits) | (c.fg ^ d.fg) | (c.bg ^ d.bg);
        ends[col / 64] |= uint64_t(change != 0) << (col % 64);
    }
}

// Lines of ASCII without wide characters or marks, the bulk of any scrollback: one pass
// over the cells for the text and whether more than one pen is there, and for those with
// more one that finds the runs, then one from run to run. False for any other line.
bool packNarrowHistoryLine(TerminalLine& line, TerminalCells* spare, HistoryPacking& packing) {
    const size_t n = line.cells.size();
    const TerminalCell* const cells = line.cells.data();
    if (n == 0) {
        const HistoryHeader header{0, 0, 0, 0, 0};
        storeHistoryLine(line, header, nullptr, nullptr, nullptr, {}, spare, packing);
        return true;
    }
    HistoryPacking& scratch = historyScratch(packing, n);
    uint8_t* const text = scratch.text.data();
    bool onePen = false;
    if (scanHistoryText(cells, n, text, onePen) != 0) return false;
    const HistoryPen first{cells[0].attrs(), cells[0].fg, cells[0].bg};
    if (onePen && first == HistoryPen{0, 0, 0}) {
        const HistoryHeader header{uint16_t(n), uint16_t(n), 0, 0, 0};
        storeHistoryLine(line, header, nullptr, nullptr, text, {}, spare, packing);
        return true;
    }
    uint64_t* const ends = scratch.ends.data();
    const size_t words = (n + 63) / 64;
    if (onePen)
        std::memset(ends, 0, words * sizeof(uint64_t));
    else
        findHistoryRuns(cells, n, ends);
    HistoryPens pens;
    // Each run as its two bytes (length, pen) in one store, which no byte of the pens is.
    uint16_t* const runs = scratch.pairs.data();
    uint16_t* run = runs;
    size_t start = 0;
    uint8_t index = 0;
    if (!pens.find(first, index)) return false;
    auto pair = [](size_t length, uint8_t pen) {
        return std::endian::native == std::endian::little ? uint16_t(length | size_t(pen) << 8)
                                                          : uint16_t(size_t(pen) | length << 8);
    };
    // A run ends where the next begins; one longer than its length can tell goes on in another.
    auto endRun = [&](size_t at) {
        size_t length = at - start;
        while (length > 255) [[unlikely]] {
                *run++ = pair(255, index);
                length -= 255;
            }
        *run++ = pair(length, index);
    };
    // Output that changes the pen for each word and back after it comes back to the pen
    // of the run before last, which then needs no finding.
    HistoryPen before = {UINT32_MAX, 0, 0}, last = first;
    uint8_t beforeIndex = 0, lastIndex = index;
    for (size_t word = 0; word < words; ++word) {
        for (uint64_t bits = ends[word]; bits != 0; bits &= bits - 1) {
            const size_t at = word * 64 + size_t(__builtin_ctzll(bits)) + 1;
            endRun(at);
            start = at;
            const TerminalCell& c = cells[at];
            const HistoryPen pen{c.attrs(), c.fg, c.bg};
            if (pen == before)
                index = beforeIndex;
            else if (!pens.find(pen, index))
                return false;
            before = last;
            beforeIndex = lastIndex;
            last = pen;
            lastIndex = index;
        }
    }
    endRun(n);
    const size_t runCount = size_t(run - runs);
    if (runCount > UINT16_MAX) return false;
    const HistoryHeader header{uint16_t(n), uint16_t(n), uint16_t(runCount), uint8_t(pens.count()), 0};
    storeHistoryLine(line, header, pens.pens(), reinterpret_cast<const uint8_t*>(runs), text, {}, spare,
                     packing);
    return true;
}

}  // namespace

bool packHistoryLine(TerminalLine& line, TerminalCells* spare, HistoryPacking* given) {
    if (line.packed) return true;
    HistoryPacking own;
    HistoryPacking& packing = given ? *given : own;
    const size_t n = line.cells.size();
    if (n > UINT16_MAX) return false;
    if (packNarrowHistoryLine(line, spare, packing)) return true;
    HistoryPacking& scratch = historyScratch(packing, n);
    std::string& marks = scratch.marks;
    marks.clear();
    HistoryPen pens[255];
    size_t penCount = 0;
    uint8_t* t = scratch.text.data();
    uint8_t* run = scratch.runs.data();  // the run under way, at run[-2], `length` long
    uint32_t length = 0;
    uint32_t lastAttrs = UINT32_MAX, lastFg = 0, lastBg = 0;
    uint8_t lastIndex = 0;
    // Each pen's index under a hash of it; while no two pens shared a hash, a pen not
    // found there is new.
    uint8_t penAt[64];
    std::memset(penAt, 0xFF, sizeof penAt);
    bool shared = false;
    bool plain = true;
    constexpr uint32_t kSpecial = CellAttr::kWide | CellAttr::kWideTail | CellAttr::kCombined;
    const TerminalCell* const cells = line.cells.data();
    for (size_t col = 0; col < n; ++col) {
        const TerminalCell cell = cells[col];
        const uint32_t attrs = cell.code >> TerminalCell::kCharBits;
        if (attrs != lastAttrs || cell.fg != lastFg || cell.bg != lastBg) [[unlikely]] {
            const HistoryPen pen{attrs, cell.fg, cell.bg};
            const uint32_t hash =
                ((attrs * 0x9E3779B1u) ^ (cell.fg * 0x85EBCA77u) ^ (cell.bg * 0xC2B2AE3Du)) >> 26;
            size_t index = penAt[hash];
            if (index == 0xFF || !(pens[index] == pen)) {
                if (index != 0xFF || shared) {
                    shared = shared || index != 0xFF;
                    index = 0;
                    while (index < penCount && !(pens[index] == pen)) ++index;
                } else {
                    index = penCount;
                }
                if (index == penCount) {
                    if (penCount == 255) return false;
                    pens[penCount++] = pen;
                }
                if (penAt[hash] == 0xFF) penAt[hash] = uint8_t(index);
            }
            lastAttrs = attrs;
            lastFg = cell.fg;
            lastBg = cell.bg;
            lastIndex = uint8_t(index);
            plain = plain && (attrs | cell.fg | cell.bg) == 0;
            if (col > 0) run[-2] = uint8_t(length);
            run[1] = lastIndex;
            run += 2;
            length = 0;
        } else if (length == 255) [[unlikely]] {
            run[-2] = 255;
            run[1] = lastIndex;
            run += 2;
            length = 0;
        }
        ++length;
        const char32_t ch = cell.code & TerminalCell::kCharMask;
        if (ch < 0x80 && !(attrs & kSpecial)) [[likely]] {
            *t++ = uint8_t(ch);
            continue;
        }
        if (attrs & CellAttr::kWideTail) return false;  // a half without its first
        if (ch >= 0x110000 || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
        if ((attrs & CellAttr::kWide) &&
            (col + 1 >= n || !historySameCell(cells[col + 1], historyTailOf(cell))))
            return false;
        if (ch < 0x80) {
            *t++ = uint8_t(ch);
        } else {
            std::string utf8;
            appendUtf8(utf8, ch);
            t = std::copy(utf8.begin(), utf8.end(), t);
        }
        if (attrs & CellAttr::kCombined) {
            const std::u32string* m = line.marksAt(int(col));
            const size_t count = m ? m->size() : 0;
            if (count > 255) return false;
            marks.push_back(char(count));
            for (size_t i = 0; i < count; ++i) {
                const char32_t c = (*m)[i];
                if (c == 0 || c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return false;
                appendUtf8(marks, c);
            }
        }
        if (attrs & CellAttr::kWide) ++col;  // its second half is not stored
    }
    if (n > 0) run[-2] = uint8_t(length);
    const size_t textBytes = size_t(t - scratch.text.data());
    size_t runBytes = size_t(run - scratch.runs.data());
    if (textBytes > UINT16_MAX || runBytes / 2 > UINT16_MAX) return false;
    if (plain) penCount = runBytes = 0;
    const HistoryHeader header{uint16_t(n), uint16_t(textBytes), uint16_t(runBytes / 2), uint8_t(penCount),
                               0};
    storeHistoryLine(line, header, pens, scratch.runs.data(), scratch.text.data(), marks, spare, packing);
    return true;
}

void unpackHistoryLine(const TerminalLine& line, TerminalLine& out) {
    const uint8_t* p = line.packed.get();
    HistoryHeader header;
    std::memcpy(&header, p, sizeof header);
    p += sizeof header;
    const uint8_t* const pens = p;
    p += size_t(header.pens) * kHistoryPenBytes;
    const uint8_t* runs = p;
    p += size_t(header.runs) * 2;
    const uint8_t* text = p;
    const uint8_t* marks = text + header.textBytes;

    out.packed.reset();
    out.marks.reset();
    out.fill = line.fill;
    out.wrapped = line.wrapped;
    out.cells.clear();
    TerminalCell* cells = out.cells.appendUnset(header.cells, header.cells);
    if (header.runs == 0) {
        if (header.textBytes == header.cells) {  // all ASCII
            for (size_t col = 0; col < header.cells; ++col) cells[col] = TerminalCell{text[col], 0, 0};
        } else {
            for (size_t col = 0; col < header.cells; ++col)
                cells[col] = TerminalCell{historyReadUtf8(text), 0, 0};
        }
        return;
    }
    // A byte a cell: every character is ASCII (any other takes more bytes than cells,
    // a double-width one more than its two).
    const bool ascii = header.textBytes == header.cells;
    bool marked = false;
    for (size_t i = 0; i < header.pens; ++i)
        marked = marked || (pens[i * kHistoryPenBytes + 1] << 8 & CellAttr::kCombined);
    if (ascii && !marked) {
        // Each run's pen into eight cells whatever its length, the next run going on from
        // where it ends (no branch on the length, which is as good as random), then the
        // characters into the codes.
        constexpr size_t kAhead = 8;
        struct RunPen {  // a blank cell on the pen, left uninitialised until set
            uint32_t code, fg, bg;
        };
        RunPen runPens[256];
        for (size_t i = 0; i < header.pens; ++i) {
            const uint8_t* pen = pens + i * kHistoryPenBytes;
            uint16_t attrs;
            std::memcpy(&attrs, pen, 2);
            std::memcpy(&runPens[i].fg, pen + 2, 4);
            std::memcpy(&runPens[i].bg, pen + 6, 4);
            runPens[i].code = TerminalCell::pack(0, attrs);
        }
        TerminalCell* at = cells;
        TerminalCell* const end = cells + header.cells;
        for (size_t r = 0; r < header.runs; ++r, runs += 2) {
            const RunPen& from = runPens[runs[1]];
            const TerminalCell pen{from.code, from.fg, from.bg};
            if (end - at >= ptrdiff_t(kAhead)) [[likely]] {
                for (size_t k = 0; k < kAhead; ++k) at[k] = pen;
                for (size_t k = kAhead; k < runs[0]; ++k) at[k] = pen;
            } else {
                for (size_t k = 0; k < runs[0]; ++k) at[k] = pen;
            }
            at += runs[0];
        }
        for (size_t col = 0; col < header.cells; ++col) cells[col].code |= text[col];
        return;
    }
    size_t col = 0;
    for (size_t r = 0; r < header.runs; ++r, runs += 2) {
        const uint8_t* pen = pens + size_t(runs[1]) * kHistoryPenBytes;
        uint16_t attrs16;
        HistoryPen pp;
        std::memcpy(&attrs16, pen, 2);
        std::memcpy(&pp.fg, pen + 2, 4);
        std::memcpy(&pp.bg, pen + 6, 4);
        pp.attrs = attrs16;
        const uint32_t code = TerminalCell::pack(0, pp.attrs);
        if (!(pp.attrs & (CellAttr::kCombined | CellAttr::kWide))) {  // most runs: one cell a character
            if (ascii) {
                for (uint8_t k = 0; k < runs[0]; ++k, ++col)
                    cells[col] = TerminalCell{code | *text++, pp.fg, pp.bg};
                continue;
            }
            for (uint8_t k = 0; k < runs[0]; ++k, ++col)
                cells[col] =
                    TerminalCell{code | (*text < 0x80 ? *text++ : historyReadUtf8(text)), pp.fg, pp.bg};
            continue;
        }
        for (uint8_t k = 0; k < runs[0]; ++k) {
            const TerminalCell cell{code | (*text < 0x80 ? *text++ : historyReadUtf8(text)), pp.fg, pp.bg};
            cells[col] = cell;
            if (pp.attrs & CellAttr::kCombined) {
                std::u32string chars;
                for (uint8_t count = *marks++; count > 0; --count) chars.push_back(historyReadUtf8(marks));
                out.setMarks(int(col), std::move(chars));
            }
            if (pp.attrs & CellAttr::kWide) cells[++col] = historyTailOf(cell);
            ++col;
        }
    }
}

void unpackHistoryLineInPlace(TerminalLine& line) {
    if (!line.packed) return;
    TerminalLine out;
    unpackHistoryLine(line, out);
    line.cells = std::move(out.cells);
    line.marks = std::move(out.marks);
    line.packed.reset();
    line.packedSize = 0;
}

bool historyLineAscii(const TerminalLine& line, std::string_view& text) {
    if (!line.packed) return false;
    const uint8_t* p = line.packed.get();
    HistoryHeader header;
    std::memcpy(&header, p, sizeof header);
    // A byte a cell means no character past ASCII and no double-width one; marks come
    // only with a pen that says so.
    if (header.textBytes != header.cells) return false;
    const uint8_t* const pens = p + sizeof header;
    for (size_t i = 0; i < header.pens; ++i)
        if (pens[i * kHistoryPenBytes + 1] << 8 & CellAttr::kCombined) return false;
    const size_t offset = sizeof header + size_t(header.pens) * kHistoryPenBytes + size_t(header.runs) * 2;
    text = std::string_view(reinterpret_cast<const char*>(p + offset), header.textBytes);
    return true;
}

const TerminalLine& HistoryLineCache::expand(size_t slot, int64_t number, const TerminalLine& packed) {
    if (!_lines) _lines = std::make_unique<TerminalLine[]>(kSlots);
    _numbers[slot] = number;
    unpackHistoryLine(packed, _lines[slot]);
    return _lines[slot];
}

void HistoryLineCache::clear() {
    std::fill(std::begin(_numbers), std::end(_numbers), -1);
}

}  // namespace halvo

#include "terminal/terminal_history.h"

#include "terminal/terminal_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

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

void finishHistoryPacking(TerminalLine& line, std::unique_ptr<uint8_t[]> packed, TerminalCells* spare) {
    line.packed = std::move(packed);
    if (spare)
        *spare = std::move(line.cells);
    else
        line.cells = TerminalCells();
    line.marks.reset();
}

}  // namespace

// The common case first: ASCII on the default pen, where the characters are the text.
bool packPlainHistoryLine(TerminalLine& line, TerminalCells* spare) {
    const size_t n = line.cells.size();
    const TerminalCell* const cells = line.cells.data();
    for (size_t col = 0; col < n; ++col)
        if (((cells[col].code & ~uint32_t(0x7F)) | cells[col].fg | cells[col].bg) != 0) return false;
    std::unique_ptr<uint8_t[]> packed(new uint8_t[sizeof(HistoryHeader) + n]);
    uint8_t* const text = packed.get() + sizeof(HistoryHeader);
    for (size_t col = 0; col < n; ++col) text[col] = uint8_t(cells[col].code);
    const HistoryHeader header{uint16_t(n), uint16_t(n), 0, 0, 0};
    std::memcpy(packed.get(), &header, sizeof header);
    finishHistoryPacking(line, std::move(packed), spare);
    return true;
}

bool packHistoryLine(TerminalLine& line, TerminalCells* spare) {
    if (line.packed) return true;
    const size_t n = line.cells.size();
    if (n > UINT16_MAX) return false;
    if (packPlainHistoryLine(line, spare)) return true;
    // Scratch space kept from line to line: the text, the runs (length, pen) and marks.
    thread_local std::vector<uint8_t> textScratch, runScratch;
    thread_local std::string marks;
    if (textScratch.size() < n * 4) textScratch.resize(n * 4);
    if (runScratch.size() < n * 2 + 2) runScratch.resize(n * 2 + 2);
    marks.clear();
    HistoryPen pens[255];
    size_t penCount = 0;
    uint8_t* t = textScratch.data();
    uint8_t* run = runScratch.data();  // the run under way, at run[-2], `length` long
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
    const size_t textBytes = size_t(t - textScratch.data());
    size_t runBytes = size_t(run - runScratch.data());
    if (textBytes > UINT16_MAX || runBytes / 2 > UINT16_MAX) return false;
    if (plain) penCount = runBytes = 0;
    const HistoryHeader header{uint16_t(n), uint16_t(textBytes), uint16_t(runBytes / 2), uint8_t(penCount),
                               0};
    const size_t size = sizeof header + penCount * kHistoryPenBytes + runBytes + textBytes + marks.size();
    std::unique_ptr<uint8_t[]> packed(new uint8_t[size]);
    uint8_t* out = packed.get();
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (size_t i = 0; i < penCount; ++i) {
        const uint16_t attrs = uint16_t(pens[i].attrs);
        std::memcpy(out, &attrs, 2);
        std::memcpy(out + 2, &pens[i].fg, 4);
        std::memcpy(out + 6, &pens[i].bg, 4);
        out += kHistoryPenBytes;
    }
    if (runBytes) std::memcpy(out, runScratch.data(), runBytes);
    out += runBytes;
    if (textBytes) std::memcpy(out, textScratch.data(), textBytes);
    out += textBytes;
    if (!marks.empty()) std::memcpy(out, marks.data(), marks.size());
    finishHistoryPacking(line, std::move(packed), spare);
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
}

const TerminalLine& HistoryLineCache::get(int64_t number, const TerminalLine& packed) {
    if (_lines.empty()) {
        _lines.resize(kSlots);
        std::fill(std::begin(_numbers), std::end(_numbers), -1);
    }
    for (size_t i = 0; i < kSlots; ++i) {
        if (_numbers[i] == number) {
            _lines[i].wrapped = packed.wrapped;  // the one thing that changes on a packed line
            return _lines[i];
        }
    }
    const size_t slot = _next;
    _next = (_next + 1) % kSlots;
    _numbers[slot] = number;
    unpackHistoryLine(packed, _lines[slot]);
    return _lines[slot];
}

void HistoryLineCache::clear() {
    std::fill(std::begin(_numbers), std::end(_numbers), -1);
}

}  // namespace halvo

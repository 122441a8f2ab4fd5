#include "terminal/terminal_history.h"

#include "terminal/terminal_buffer.h"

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
    return {TerminalCell::pack(0, (head.attrs() & ~kHistoryHeadBits) | CellAttr::kWideTail), head.fg, head.bg};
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

// Every character the model stores encodes and decodes as itself (NUL, the blank,
// included); U+FFFD stands for what UTF-8 cannot hold.
void appendHistoryCharacter(std::string& out, char32_t c) {
    if (c == 0)
        out.push_back('\0');
    else if (c < 0x110000 && (c < 0xD800 || c > 0xDFFF))
        appendUtf8(out, c);
    else
        out.push_back('\xFF');  // never produced: refused before
}

// Plain ASCII on the default pen, most of most output: the characters are the text.
bool packPlainHistoryLine(TerminalLine& line, TerminalCells* spare) {
    const size_t n = line.cells.size();
    const TerminalCell* cells = line.cells.data();
    for (size_t col = 0; col < n; ++col)
        if (cells[col].code >= 0x80 || (cells[col].fg | cells[col].bg) != 0) return false;
    std::unique_ptr<uint8_t[]> packed(new uint8_t[sizeof(HistoryHeader) + n]);
    const HistoryHeader header{uint16_t(n), uint16_t(n), 0, 0, 0};
    std::memcpy(packed.get(), &header, sizeof header);
    uint8_t* out = packed.get() + sizeof header;
    for (size_t col = 0; col < n; ++col) out[col] = uint8_t(cells[col].code);
    line.packed = std::move(packed);
    if (spare)
        *spare = std::move(line.cells);
    else
        line.cells = TerminalCells();
    line.marks.reset();
    return true;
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

bool packHistoryLine(TerminalLine& line, TerminalCells* spare) {
    if (line.packed) return true;
    const size_t n = line.cells.size();
    if (n > UINT16_MAX) return false;
    if (packPlainHistoryLine(line, spare)) return true;
    // Scratch space kept from line to line.
    thread_local std::vector<HistoryPen> pens;
    thread_local std::vector<uint8_t> runs;  // length, pen
    thread_local std::string text, marks;
    pens.clear();
    runs.clear();
    text.clear();
    marks.clear();
    HistoryPen last{UINT32_MAX, 0, 0};
    uint8_t lastIndex = 0;
    bool plain = true;
    for (size_t col = 0; col < n; ++col) {
        const TerminalCell& cell = line.cells[col];
        if (cell.has(CellAttr::kWideTail)) return false;  // a half without its first
        const char32_t ch = cell.ch();
        if (ch >= 0x110000 || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
        if (cell.has(CellAttr::kWide)) {
            if (col + 1 >= n || !historySameCell(line.cells[col + 1], historyTailOf(cell))) return false;
        }
        const HistoryPen pen{cell.attrs(), cell.fg, cell.bg};
        if (!(pen == last)) {
            size_t index = 0;
            while (index < pens.size() && !(pens[index] == pen)) ++index;
            if (index == pens.size()) {
                if (pens.size() == 255) return false;
                pens.push_back(pen);
            }
            last = pen;
            lastIndex = uint8_t(index);
            runs.push_back(0);
            runs.push_back(lastIndex);
        } else if (runs[runs.size() - 2] == 255) {
            runs.push_back(0);
            runs.push_back(lastIndex);
        }
        ++runs[runs.size() - 2];
        plain = plain && pen.attrs == 0 && pen.fg == 0 && pen.bg == 0;
        appendHistoryCharacter(text, ch);
        if (cell.has(CellAttr::kCombined)) {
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
        if (cell.has(CellAttr::kWide)) ++col;
    }
    if (text.size() > UINT16_MAX || runs.size() / 2 > UINT16_MAX) return false;
    if (plain) {
        pens.clear();
        runs.clear();
    }
    const HistoryHeader header{uint16_t(n), uint16_t(text.size()), uint16_t(runs.size() / 2), uint8_t(pens.size()),
                              0};
    const size_t size =
        sizeof header + pens.size() * kHistoryPenBytes + runs.size() + text.size() + marks.size();
    std::unique_ptr<uint8_t[]> packed(new uint8_t[size]);
    uint8_t* out = packed.get();
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (const HistoryPen& pen : pens) {
        const uint16_t attrs = uint16_t(pen.attrs);
        std::memcpy(out, &attrs, 2);
        std::memcpy(out + 2, &pen.fg, 4);
        std::memcpy(out + 6, &pen.bg, 4);
        out += kHistoryPenBytes;
    }
    if (!runs.empty()) std::memcpy(out, runs.data(), runs.size());
    out += runs.size();
    std::memcpy(out, text.data(), text.size());
    out += text.size();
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
        for (size_t col = 0; col < header.cells; ++col) cells[col] = TerminalCell{historyReadUtf8(text), 0, 0};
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
        for (uint8_t k = 0; k < runs[0]; ++k) {
            const TerminalCell cell{code | historyReadUtf8(text), pp.fg, pp.bg};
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
    if (_slots.empty()) _slots.resize(kSlots);
    for (Slot& s : _slots) {
        if (s.number == number) {
            s.line.wrapped = packed.wrapped;  // the one thing that changes on a packed line
            return s.line;
        }
    }
    Slot& s = _slots[_next];
    _next = (_next + 1) % kSlots;
    s.number = number;
    unpackHistoryLine(packed, s.line);
    return s.line;
}

void HistoryLineCache::clear() {
    for (Slot& s : _slots) s.number = -1;
}

}  // namespace halvo

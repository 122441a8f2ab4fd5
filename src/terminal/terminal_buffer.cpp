/*
 * Keeps the terminal's lines in a fixed ring indexed through head and count. push reuses the
 * oldest line once the ring is full, and dropAllBut frees lines from the top; both advance
 * dropped, which counts the lines that have left. The file also gives lines sparse combining-mark
 * lists and turns a span of cells into UTF-8 text.
 */
#include "terminal/terminal_buffer.h"

#include <algorithm>

namespace halvo {

void TerminalBuffer::linearize() {
    // With a ring of 5 and head 3, the lines sit in slots 3,4,0,1,2; rotating puts slot 3 first,
    // so at(i) is ring[i] afterwards.
    std::rotate(ring.begin(), ring.begin() + ptrdiff_t(head), ring.end());
    head = 0;
}

bool TerminalBuffer::push(uint32_t bg, int width) {
    bool droppedOne = false;
    // Until the ring is full, the new line takes the slot after the last. Once it is full,
    // advancing head makes the oldest slot the last one, which is then reused in place.
    if (count < ring.size()) {
        ++count;
    } else {
        head = head + 1 == ring.size() ? 0 : head + 1;
        ++dropped;
        droppedOne = true;
    }
    TerminalLine& l = at(count - 1);
    if (l.packed) {
        // The leaving line's packed bytes are handed to packing instead of being freed, and clear
        // resets the rest.
        packing.spare = std::move(l.packed);
        packing.spareSize = l.packedSize;
    }
    l.clear(bg);
    // A recycled line's memory was last touched a whole scrollback ago: fetch it
    // before the text arrives.
    const char* memory = reinterpret_cast<const char*>(l.cells.data());
    // The fetch covers at most the line's width, never past the allocated capacity, in 64-byte
    // steps.
    const size_t bytes = std::min<size_t>(l.cells.capacity(), size_t(width)) * sizeof(TerminalCell);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(memory + at, 1);
    // So was the packed memory of the lines that leave next, which the lines leaving the
    // screen then are packed into: fetched a few lines ahead.
    constexpr size_t kAhead = 8;
    // This runs only when a line has just left; at(kAhead) is the line eight places from leaving.
    if (droppedOne && count > kAhead) {
        const TerminalLine& next = at(kAhead);
        if (next.packed) {
            // From the allocator's word before it, which freeing the memory reads.
            const char* from = reinterpret_cast<const char*>(next.packed.get()) - sizeof(size_t);
            const size_t span = std::min<size_t>(next.packedSize, 512) + sizeof(size_t);
            for (size_t at = 0; at < span; at += 64) __builtin_prefetch(from + at, 1);
        }
    }
    return droppedOne;
}

size_t TerminalBuffer::dropAllBut(size_t keep) {
    const size_t gone = count > keep ? count - keep : 0;
    // Assigning an empty line frees the cells, marks and packed memory, whereas clear keeps the
    // cells' storage.
    for (size_t i = 0; i < gone; ++i) at(i) = TerminalLine{};
    // The modulo wraps head past the ring's end and needs a non-empty ring. When keep is at least
    // count, nothing changes.
    head = (head + gone) % ring.size();
    count -= gone;
    dropped += int64_t(gone);
    return gone;
}

const std::u32string* TerminalLine::marksAt(int column) const {
    if (!marks) return nullptr;
    for (const Marks& m : *marks)
        if (m.column == column) return &m.chars;
    return nullptr;
}

void TerminalLine::setMarks(int column, std::u32string chars) {
    if (!marks) marks = std::make_unique<std::vector<Marks>>();
    // Setting the same column again replaces its marks instead of adding a second entry, so
    // marksAt finds at most one entry per column.
    for (Marks& m : *marks) {
        if (m.column == column) {
            m.chars = std::move(chars);
            return;
        }
    }
    marks->push_back({column, std::move(chars)});
}

// For example, U+00E9 gives C3 A9. Values from 0x110000 up become U+FFFD.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

std::string cellsText(const TerminalLine& l, int from, int to, bool trim) {
    std::string out;
    // Columns past the stored cells add nothing, not spaces, so a line's unstored blank tail is
    // left out even without trim.
    const int n = std::min<int>(to, int(l.cells.size()));
    for (int col = std::max(from, 0); col < n; ++col) {
        const TerminalCell& c = l.cells[size_t(col)];
        // The tail of a wide character holds none, so skipping it yields one character per wide
        // cell.
        if (c.has(CellAttr::kWideTail)) continue;
        const char32_t ch = c.ch();
        appendUtf8(out, ch == 0 ? U' ' : ch);
        if (c.has(CellAttr::kCombined)) {
            if (const std::u32string* marks = l.marksAt(col))
                for (char32_t m : *marks) appendUtf8(out, m);
        }
    }
    if (trim) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

}  // namespace halvo

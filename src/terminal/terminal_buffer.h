#pragma once
// The store of a terminal: a ring of lines, scrollback then screen, so that scrolling
// costs the same whatever the size of the screen.
#include "terminal/terminal_cell.h"
#include "terminal/terminal_history.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

struct TerminalBuffer {
    std::vector<TerminalLine> ring;
    size_t head = 0;
    size_t count = 0;
    int64_t dropped = 0;  // lines that left at the top, for positions
    // Holds the packed memory of the line that left last, for the next line to be packed.
    HistoryPacking packing;

    TerminalLine& at(size_t i) {
        size_t j = head + i;
        return ring[j >= ring.size() ? j - ring.size() : j];
    }
    const TerminalLine& at(size_t i) const { return const_cast<TerminalBuffer*>(this)->at(i); }
    // Puts the oldest line first in `ring`.
    void linearize();
    // A new blank line at the end, on `bg`; true when the oldest line left to make room.
    // `width` bounds how much of a recycled line's memory is fetched ahead.
    bool push(uint32_t bg, int width);
    // Drops all lines but the last `keep`, giving their memory back; returns how many.
    size_t dropAllBut(size_t keep);
};

void appendUtf8(std::string& out, char32_t c);
// The text of cells [from, to) of a line, combining marks included; trailing blanks
// dropped when `trim`.
std::string cellsText(const TerminalLine& l, int from, int to, bool trim);

}  // namespace halvo

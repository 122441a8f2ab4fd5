#pragma once
// Lines of the scrollback kept compactly: their text as UTF-8 with runs of attributes,
// wide characters and combining marks exactly as their cells held them. A line is
// expanded back into cells only to be read.
#include "terminal/terminal_cell.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

// What packing keeps from line to line: the packed memory of the line that left the
// scrollback last, which the next line packed takes over when it needs about as much,
// and scratch space.
struct HistoryPacking {
    std::unique_ptr<uint8_t[]> spare;
    size_t spareSize = 0;
    std::vector<uint8_t> text, runs;
    std::vector<uint16_t> pairs;
    std::vector<uint64_t> ends;  // a bit for each cell that ends a run
    std::string marks;
};

// Packs the cells of `line` into `line.packed` and gives their memory back (to `spare`
// when given); false (the line kept as it was) when the cells hold something the packed
// form cannot tell.
bool packHistoryLine(TerminalLine& line, TerminalCells* spare = nullptr, HistoryPacking* packing = nullptr);
// The cells, fill and marks of a packed line into `out`, which keeps its memory.
void unpackHistoryLine(const TerminalLine& line, TerminalLine& out);
// Expands a packed line back into its own cells.
void unpackHistoryLineInPlace(TerminalLine& line);
// The text of a packed line whose every cell holds an ASCII character (a blank as NUL)
// on one pen or another and no marks, a byte a cell; false for any other line.
bool historyLineAscii(const TerminalLine& line, std::string_view& text);

// Expanded copies of packed lines, for readers that take a line by reference, each
// under its line's number: any 64 neighbouring lines stay valid together.
class HistoryLineCache {
  public:
    static constexpr size_t kSlots = 64;
    HistoryLineCache() { clear(); }
    const TerminalLine& get(int64_t number, const TerminalLine& packed) {
        const size_t slot = size_t(number) % kSlots;
        if (_numbers[slot] == number) [[likely]] {
            TerminalLine& l = _lines[slot];
            l.wrapped = packed.wrapped;  // the one thing that changes on a packed line
            return l;
        }
        return expand(slot, number, packed);
    }
    void clear();

  private:
    const TerminalLine& expand(size_t slot, int64_t number, const TerminalLine& packed);
    int64_t _numbers[kSlots];
    std::unique_ptr<TerminalLine[]> _lines;
};

}  // namespace halvo

#pragma once
// Lines of the scrollback kept compactly: their text as UTF-8 with runs of attributes,
// wide characters and combining marks exactly as their cells held them. A line is
// expanded back into cells only to be read.
#include "terminal/terminal_cell.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace halvo {

// The packed memory of a line that left the scrollback, which the next line packed may
// take over when it needs about as much.
struct PackedSpare {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// Packs the cells of `line` into `line.packed` and gives their memory back (to `spare`
// when given), taking `memory` for it when that fits; false (the line kept as it was)
// when the cells hold something the packed form cannot tell.
bool packHistoryLine(TerminalLine& line, TerminalCells* spare = nullptr, PackedSpare* memory = nullptr);
// The cells, fill and marks of a packed line into `out`, which keeps its memory.
void unpackHistoryLine(const TerminalLine& line, TerminalLine& out);
// Expands a packed line back into its own cells.
void unpackHistoryLineInPlace(TerminalLine& line);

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

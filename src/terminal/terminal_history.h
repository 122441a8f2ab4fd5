#pragma once
// Lines of the scrollback kept compactly: their text as UTF-8 with runs of attributes,
// wide characters and combining marks exactly as their cells held them. A line is
// expanded back into cells only to be read.
#include "terminal/terminal_cell.h"

#include <cstdint>
#include <vector>

namespace halvo {

// Packs the cells of `line` into `line.packed` and gives their memory back (to `spare`
// when given); false (the line kept as it was) when the cells hold something the packed
// form cannot tell.
bool packHistoryLine(TerminalLine& line, TerminalCells* spare = nullptr);
// The cells, fill and marks of a packed line into `out`, which keeps its memory.
void unpackHistoryLine(const TerminalLine& line, TerminalLine& out);
// Expands a packed line back into its own cells.
void unpackHistoryLineInPlace(TerminalLine& line);

// Expanded copies of packed lines, for readers that take a line by reference: the
// last few stay valid, each under its line's number.
class HistoryLineCache {
  public:
    const TerminalLine& get(int64_t number, const TerminalLine& packed);
    void clear();

  private:
    static constexpr size_t kSlots = 64;
    int64_t _numbers[kSlots];
    std::vector<TerminalLine> _lines;
    size_t _next = 0;
};

}  // namespace halvo

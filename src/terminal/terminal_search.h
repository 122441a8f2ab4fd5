#pragma once
// A line of the buffer as find reads it: its characters, each with the cells it covers.
#include "terminal/terminal_model.h"

#include <string>
#include <vector>

namespace halvo {

// A double-width character takes two columns and a combining mark none, so a
// character's place in the text is not its column. Trailing blanks are not text: a
// query ending in a blank does not match past the end.
struct TerminalSearchLine {
    std::u32string text;       // a blank as a space
    std::vector<int> columns;  // the column each character starts at
    std::vector<int> ends;     // the column after the character's cells
};

// Line `index` of the buffer into `out`, which keeps its memory. A packed line of ASCII
// is read from its text as it is kept.
void readSearchLine(const TerminalModel& model, int index, TerminalSearchLine& out);

}  // namespace halvo

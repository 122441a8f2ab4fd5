/*
 * Turns one buffer line into the characters find matches against, each with the columns it covers.
 * A packed line that historyLineAscii accepts is read straight from its kept text, one byte per
 * column; any other line goes through model.line, cell by cell.
 */
#include "terminal/terminal_search.h"

#include "terminal/terminal_history.h"

#include <string_view>

namespace halvo {

void readSearchLine(const TerminalModel& model, int index, TerminalSearchLine& out) {
    out.text.clear();
    out.columns.clear();
    out.ends.clear();
    std::string_view ascii;
    if (historyLineAscii(model.storedLine(index), ascii)) {
        // Trailing empty cells and spaces are cut before sizing, so the three vectors stay equal
        // in length.
        size_t n = ascii.size();
        while (n > 0 && (ascii[n - 1] == 0 || ascii[n - 1] == ' ')) --n;
        out.text.resize(n);
        out.columns.resize(n);
        out.ends.resize(n);
        for (size_t i = 0; i < n; ++i) {
            out.text[i] = ascii[i] == 0 ? U' ' : char32_t(uint8_t(ascii[i]));
            out.columns[i] = int(i);
            out.ends[i] = int(i) + 1;
        }
        return;
    }
    const TerminalLine& line = model.line(index);
    const int n = int(line.cells.size());
    auto add = [&out](char32_t c, int from, int to) {
        out.text.push_back(c);
        out.columns.push_back(from);
        out.ends.push_back(to);
    };
    for (int col = 0; col < n; ++col) {
        const TerminalCell& cell = line.cells[size_t(col)];
        // The tail adds nothing: the wide character at column 3 records columns 3 and ends 5.
        if (cell.has(CellAttr::kWideTail)) continue;
        const int end = cell.has(CellAttr::kWide) ? col + 2 : col + 1;
        add(cell.ch() == 0 ? U' ' : cell.ch(), col, end);
        // Each mark takes its base character's columns, so a match on a mark still maps to cells.
        if (cell.has(CellAttr::kCombined))
            if (const std::u32string* marks = line.marksAt(col))
                for (char32_t m : *marks) add(m, col, end);
    }
    // Empty cells were read as spaces, so trailing ones go here too.
    while (!out.text.empty() && out.text.back() == U' ') {
        out.text.pop_back();
        out.columns.pop_back();
        out.ends.pop_back();
    }
}

}  // namespace halvo

/*
 * Compares two terminal models for tests. It checks the line count, then the cursor, then line by
 * line the wrap flag and each column's code, colours and combining marks. It stops at the first
 * mismatch and describes it with both lines' text.
 */
#pragma once
// Compares two terminal models cell by cell: lines, attributes, colours, marks, wraps
// and the cursor. Returns the first difference, or an empty text when they agree.
#include "terminal/terminal_model.h"

#include <string>

namespace halvo::test {

inline std::string firstDifference(const TerminalModel& a, const TerminalModel& b) {
    if (a.lineCount() != b.lineCount())
        return "line count " + std::to_string(a.lineCount()) + " vs " + std::to_string(b.lineCount());
    if (a.cursorRow() != b.cursorRow() || a.cursorColumn() != b.cursorColumn())
        return "cursor " + std::to_string(a.cursorRow()) + "," + std::to_string(a.cursorColumn()) + " vs " +
               std::to_string(b.cursorRow()) + "," + std::to_string(b.cursorColumn());
    for (int i = 0; i < a.lineCount(); ++i) {
        const TerminalLine& x = a.line(i);
        const TerminalLine& y = b.line(i);
        const std::string where =
            "line " + std::to_string(i) + " \"" + a.lineText(i) + "\" vs \"" + b.lineText(i) + "\"";
        if (x.wrapped != y.wrapped) return where + ": wrap";
        // Columns come from `a` only; cellAt supplies a cell for every column of both lines.
        for (int c = 0; c < a.columns(); ++c) {
            const TerminalCell p = x.cellAt(c), q = y.cellAt(c);
            if (p.code != q.code || p.fg != q.fg || p.bg != q.bg)
                return where + ": cell " + std::to_string(c);
            const std::u32string* m = x.marksAt(c);
            const std::u32string* n = y.marksAt(c);
            // A missing marks pointer counts as no marks, so it matches an empty mark string.
            if ((m ? *m : std::u32string()) != (n ? *n : std::u32string()))
                return where + ": marks " + std::to_string(c);
        }
    }
    return {};
}

}  // namespace halvo::test

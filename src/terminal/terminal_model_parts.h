#pragma once
// What the parts of the model share privately: the bridge from libvterm's C callbacks
// and the quick placing of a narrow character. Only src/terminal includes this.
#include "terminal/terminal_model.h"

#include <vterm.h>

namespace halvo {

inline uint32_t colorOf(const VTermColor& c) {
    if (c.type & VTERM_COLOR_DEFAULT_MASK) return TerminalColor::kDefault;
    if (VTERM_COLOR_IS_INDEXED(&c)) return TerminalColor::indexed(c.indexed.idx);
    return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

inline constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Bridges libvterm's C callbacks to the model.
struct TerminalModelCallbacks {
    static TerminalModel* self(void* user) { return static_cast<TerminalModel*>(user); }

    // Called for every character: the common case (one narrow character appended to its
    // line, before the last column) is done here without a call, the rest by onPutGlyph.
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        TerminalModel* m = self(user);
        if (m->_quiet) return 1;
        ++m->_glyphCount;
        if (info->width == 1 && info->chars[1] == 0 && info->chars[0] < TerminalModel::kStandIn[2]) [[likely]]
            return m->putNarrow(char32_t(info->chars[0]), pos.row, pos.col);
        return m->onPutGlyph(info->chars, info->width, pos.row, pos.col);
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        if (self(user)->_quiet) return 1;
        return self(user)->onMoveCursor(pos.row, pos.col, visible != 0);
    }
    static int scrollrect(VTermRect r, int down, int right, void* user) {
        if (self(user)->_quiet) return 1;
        // Whole lines scrolling up are a wrap; anything else (insert mode) is counted.
        ++self(user)->_scrollCount;
        TerminalModel* m = self(user);
        if (right != 0 || r.start_col != 0 || r.end_col != m->_screen.columns() || down < 0) ++m->_otherCount;
        if (m->_insertMode && right == -1 && down == 0 && r.end_row == r.start_row + 1) {
            m->_insertRow = r.start_row;
            m->_insertColumn = r.start_col;
            m->_insertOthers = m->_otherCount;
        }
        return self(user)->onScrollRect(r.start_row, r.end_row, r.start_col, r.end_col, down, right);
    }
    static int moverect(VTermRect dest, VTermRect src, void* user) {
        if (self(user)->_quiet) return 1;
        ++self(user)->_otherCount;
        return self(user)->onMoveRect(dest.start_row, dest.end_row, dest.start_col, dest.end_col,
                                      src.start_row, src.start_col);
    }
    static int erase(VTermRect r, int, void* user) {
        if (self(user)->_quiet) return 1;
        ++self(user)->_otherCount;
        return self(user)->onErase(r.start_row, r.end_row, r.start_col, r.end_col);
    }
    static int initpen(void* user) {
        TerminalModel* m = self(user);
        m->_penAttrs = 0;
        m->_penFg = m->_penBg = TerminalColor::kDefault;
        m->_penFont = 0;
        m->_vtPenStale = false;
        return 1;
    }
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        return self(user)->onSetPenAttr(int(attr), val);
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        return self(user)->onSetTermProp(int(prop), val);
    }
    static int bell(void* user) {
        self(user)->notify(&TerminalModel::Observer::bell);
        return 1;
    }
    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        int deltaRow = 0;
        self(user)->resizeBuffers(rows, cols, &deltaRow);
        if (delta) delta->row = deltaRow;
        return 1;
    }
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
    static void output(const char* s, size_t len, void* user) { self(user)->emit({s, len}); }

    static constexpr VTermStateCallbacks kState = {putglyph, movecursor, scrollrect, moverect,
                                                   erase,    initpen,    setpenattr, settermprop,
                                                   bell,     resize,     setlineinfo};
};

inline int TerminalModel::putNarrow(char32_t ch, int r, int col) {
    // At column 0 a pending wrap candidate needs the full path, and so do the last two
    // columns (and the right margin on).
    if ((col > 0 || _wrapCandidate < 0) && col < _quickColumns && unsigned(r) < unsigned(_screen.rows()))
        [[likely]] {
        TerminalLine& l = _screen.row(r);
        if (size_t(col) == l.cells.size() && l.cells.size() < l.cells.capacity()) [[likely]] {
            _lastGlyphWidth = 1;
            l.cells.appendUnchecked(TerminalCell{TerminalCell::pack(ch, _penAttrs), _penFg, _penBg});
            _screen.markCells(r, col, col + 1);
            return 1;
        }
    }
    const uint32_t chars[2] = {uint32_t(ch), 0};
    return onPutGlyph(chars, 1, r, col);
}

}  // namespace halvo

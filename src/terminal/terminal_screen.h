#pragma once
// The screen state of the terminal: the primary and alternate buffers (scrollback then
// screen), the cursor's place, and what changed since the damage was last taken. It
// knows nothing of sequences: the model carries them out on it through the operations
// here (placing cells, scrolling, moving and erasing rectangles, resizing).
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_cell.h"
#include "terminal/terminal_history.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

// A place in the buffer that stays on its line while output scrolls: `line` counts
// every line the buffer ever held, so dropping old lines does not move it.
struct TerminalPosition {
    int64_t line = 0;
    int column = 0;

    friend bool operator==(const TerminalPosition&, const TerminalPosition&) = default;
    friend auto operator<=>(const TerminalPosition& a, const TerminalPosition& b) {
        return a.line != b.line ? a.line <=> b.line : a.column <=> b.column;
    }
};

// Columns [from, to) of a changed row; `to` is kWholeRow where the change was not
// narrowed down to cells.
struct TerminalColumnSpan {
    static constexpr uint16_t kWholeRow = 0xFFFF;
    uint16_t from = kWholeRow, to = 0;
    bool operator==(const TerminalColumnSpan&) const = default;
};

struct TerminalDamage {
    bool all = false;                         // the whole screen (scrolled, resized, switched screens)
    int scrolled = 0;                         // lines that went into the scrollback
    int64_t dropped = 0;                      // lines that left the buffer at its top
    std::vector<uint8_t> rows;                // screen rows changed (when not `all`)
    std::vector<TerminalColumnSpan> columns;  // for each changed row, the columns that changed
    bool cursor = false;
};

class TerminalScreen {
  public:
    TerminalScreen(int columns, int rows, int maxLines);
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int columns() const { return _columns; }
    int rows() const { return _rows; }
    int maxLines() const { return _maxLines; }
    bool altScreen() const { return _active == &_alt; }
    // Whether lines that leave the screen for the scrollback are packed.
    void setCompactHistory(bool on) { _compactHistory = on; }

    // The cursor's place on the screen; moving it marks the cells it leaves and reaches.
    int cursorRow() const { return _cursorRow; }
    int cursorColumn() const { return _cursorColumn; }
    void moveCursor(int row, int column) {
        markCursorCells(_cursorRow, _cursorColumn);
        markCursorCells(row, column);
        _cursorRow = std::clamp(row, 0, _rows - 1);
        _cursorColumn = std::clamp(column, 0, _columns - 1);
        _damage.cursor = true;
    }
    // Along the row to `column`, marking the cells from `from` (text just placed there)
    // with those the cursor covers; the cells it left are marked already.
    void advanceCursor(int column, int from) {
        markCells(_cursorRow, std::min(from, column), column + 2);
        _cursorColumn = column;
        _damage.cursor = true;
    }

    // The buffer shown: scrollback then screen; index 0 is the oldest line kept.
    int lineCount() const { return int(_active->count); }
    int scrollbackCount() const { return lineCount() - _rows; }
    int64_t firstLineNumber() const { return _active->dropped; }
    // The number of screen row `r`'s line, counted as TerminalPosition counts them.
    int64_t lineNumber(int r) const { return _active->dropped + int64_t(_active->count) - _rows + r; }
    // A line of the scrollback is an expanded copy, valid until a line a multiple of 64
    // lines away is read (so any 64 neighbouring lines are valid together).
    const TerminalLine& line(int index) const {
        const TerminalLine& l = _active->at(size_t(index));
        return l.packed ? _expanded.get(_active->dropped + index, l) : l;
    }
    const TerminalLine& storedLine(int index) const { return _active->at(size_t(index)); }
    TerminalLine& row(int r) { return _active->at(size_t(int(_active->count) - _rows + r)); }
    std::string lineText(int index) const;
    std::optional<int> indexOf(TerminalPosition p) const;
    std::string textBetween(TerminalPosition from, TerminalPosition to) const;

    // What changed in the write under way.
    TerminalDamage& damage() { return _damage; }
    void damageAll() { _damage.all = true; }
    void markRow(int r) { markCells(r, 0, TerminalColumnSpan::kWholeRow); }
    // Cells [from, to) of row r changed; a view repaints those alone.
    void markCells(int r, int from, int to) {
        if (r < 0 || r >= _rows) return;
        _damage.rows[size_t(r)] = 1;
        TerminalColumnSpan& span = _damage.columns[size_t(r)];
        span.from = uint16_t(std::min<int>(span.from, std::max(from, 0)));
        span.to = uint16_t(std::max<int>(span.to, std::min<int>(to, TerminalColumnSpan::kWholeRow)));
    }
    // The cells the cursor covers at a column (a double-width character's two).
    void markCursorCells(int r, int column) { markCells(r, column, column + 2); }

    // Switching buffers; the alternate one cleared.
    void showAlt(bool alt) { _active = alt ? &_alt : &_primary; }
    void clearAlt() {
        for (TerminalLine& l : _alt.ring) l.clear(TerminalColor::kDefault);
    }
    void clearScrollback();

    // Rows [top, bottom) move up by `count`, blank rows on `bg` coming in at the bottom;
    // what leaves goes to the scrollback when `intoScrollback`.
    void scrollUp(int top, int bottom, int count, bool intoScrollback, uint32_t bg);
    void scrollDown(int top, int bottom, int count, uint32_t bg);
    // The rectangle moves down by `down` rows and right by `rightward` columns (negative
    // the other way); at the top of the screen, over the whole width, what leaves goes to
    // the scrollback when `topToScrollback`.
    void scrollRect(int top, int bottom, int left, int right, int down, int rightward, uint32_t bg,
                    bool topToScrollback) {
        top = std::max(top, 0);
        bottom = std::min(bottom, _rows);
        left = std::max(left, 0);
        right = std::min(right, _columns);
        if (top >= bottom || left >= right || (down == 0 && rightward == 0)) return;
        if (left == 0 && right == _columns && rightward == 0) {
            if (down > 0)
                // As in xterm, what leaves a region that starts at the top goes to the scrollback.
                scrollUp(top, bottom, down, top == 0 && topToScrollback, bg);
            else
                scrollDown(top, bottom, -down, bg);
            return;
        }
        shiftCells(top, bottom, left, right, down, rightward, bg);
    }
    void moveRect(int dTop, int dBottom, int dLeft, int dRight, int sTop, int sLeft);
    void erase(int top, int bottom, int left, int right, uint32_t bg);
    // A new size. `*deltaRow` is set to how far the primary screen's lines moved down
    // (up when negative); `keptCursorRow`, when given, is the primary screen's cursor
    // while the alternate one shows, kept on its line.
    void resize(int rows, int columns, int* deltaRow, int* keptCursorRow);

  private:
    // A part of the width (insert or delete characters, left and right margins).
    void shiftCells(int top, int bottom, int left, int right, int down, int rightward, uint32_t bg);
    void pushLine(uint32_t bg);
    // Packs the lines that just left the screen, from `index` back, handing their cells'
    // memory to the new blank rows from `blank` (-1 for none).
    void packHistory(int index, int count, int blank);
    void eraseCells(TerminalLine& l, int from, int to, uint32_t bg);

    int _columns;
    int _rows;
    int _maxLines;
    TerminalBuffer _primary;
    TerminalBuffer _alt;
    TerminalBuffer* _active = &_primary;
    bool _compactHistory = true;
    mutable HistoryLineCache _expanded;
    int _cursorRow = 0;
    int _cursorColumn = 0;
    TerminalDamage _damage;
};

}  // namespace halvo

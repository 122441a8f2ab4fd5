// The lane: plain text, CR and LF placed by the model itself while nothing can change
// how they are placed, with libvterm brought up to date when anything else arrives.
#include "terminal/terminal_bytes.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_model_parts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <utility>

namespace halvo {

// Printable ASCII, CR and LF are the bulk of most output, and libvterm spends most of its
// time on them, a byte at a time. Where nothing can change how they are placed, the model
// places them itself ("the lane") and brings libvterm's cursor up to date only when
// something else arrives. SGR sequences still go to libvterm meanwhile: they only set the
// pen. The lane begins with a probe: one character goes through libvterm and must land
// plainly, one column on, on the cursor's line, with no insert mode moving anything.
void TerminalModel::scanText(const char*& fed, const char* begin, const char* from, const char* to,
                             const char* end) {
    for (const char* q = from; q < to;) {
        if (_lane.on) {
            q = laneText(fed, q, to);
            if (q == to) break;
            syncLane();
            if (isPrintableAscii(*q)) {  // the last column's character: libvterm keeps the wrap
                ++q;
                continue;
            }
        }
        const char c = *q;
        noteShift(c);
        if (!isPrintableAscii(c)) {
            ++q;
            continue;
        }
        // After a broken UTF-8 sequence libvterm's decoder still holds its bytes and would
        // join them to the probe.
        if (_directText && _g0Ascii && _glIsG0 && !_marginsOrLineSizes && q >= fed &&
            (q == begin || uint8_t(q[-1]) < 0x80) && laneWorthIt(q, end) && enterLane(fed, q)) {
            ++q;
            continue;
        }
        while (q < to && isPrintableAscii(*q)) ++q;
    }
}

bool TerminalModel::enterLane(const char*& fed, const char* probe) {
    flushTo(fed, probe);
    // Within a smaller scroll region libvterm would bound the cursor moves that bring it
    // up to date to that region (with origin mode on), wherever the cursor was.
    if (!scrollRegionIsScreen()) return false;
    const uint64_t glyphs = _glyphCount, others = _otherCount;
    flushTo(fed, probe + 1);
    // Placed just before the cursor (after a wrap, if one was due) with nothing else moved,
    // and with no wrap pending now.
    if (_glyphCount != glyphs + 1 || _otherCount != others || _lastGlyphWidth != 1 ||
        _screen.cursorColumn() < 1 || _screen.cursorColumn() + 1 >= _screen.columns() ||
        screenLine(_screen.cursorRow()).cellAt(_screen.cursorColumn() - 1).ch() != char32_t(uint8_t(*probe)))
        return false;
    _lane.on = true;
    _lane.row = _screen.cursorRow();
    _lane.wrote = false;
    return true;
}

// Takes text, CR and LF from `from` and returns where it stopped: at anything else, at
// the last column (which keeps the wrap to libvterm), or at a LF that newline mode could
// change.
const char* TerminalModel::laneText(const char*& fed, const char* from, const char* to) {
    flushTo(fed, from);  // SGR sequences before the text
    const char* p = from;
    while (p < to) {
        if (isPrintableAscii(*p)) {
            const int row = _screen.cursorRow();
            int column = _screen.cursorColumn();
            const char* const start = p;
            const char* const stop = p + std::min<ptrdiff_t>(to - p, _screen.columns() - 1 - column);
            p = printableEnd(p, stop);
            if (p == start) break;
            TerminalLine& l = _screen.row(row);
            int marked = column;  // the cells from here on are still to be marked
            if ((column > 0 || _wrapCandidate < 0) && size_t(column) == l.cells.size()) {
                // Appended to the end of the line, the common case: no cell to clear first.
                TerminalCell* out = l.cells.appendUnset(size_t(p - start), size_t(_screen.columns()));
                const uint32_t attrs = TerminalCell::pack(0, _penAttrs);
                for (const char* c = start; c < p; ++c)
                    *out++ = TerminalCell{attrs | uint8_t(*c), _penFg, _penBg};
                column += int(p - start);
                _lastGlyphWidth = 1;
                if (column == _screen.columns() - 1) {  // as onPutGlyph: a double-width character next wraps
                    _wrapCandidate = _screen.lineNumber(row);
                    _wrapColumn = column;
                }
            } else {
                for (const char* c = start; c < p; ++c) putNarrow(char32_t(uint8_t(*c)), row, column++);
                marked = column;  // placed and marked one by one
            }
            _lane.wrote = true;
            _lane.last = p[-1];
            _lane.lastRow = row;
            _lane.lastColumn = column - 1;
            if (_wrapCandidate < 0 && !_marginPending) {
                // Along the row: the cells it left are marked with the text.
                _screen.advanceCursor(column, marked);
            } else {
                if (marked < column) _screen.markCells(row, marked, column);
                onMoveCursor(row, column, true);
            }
        } else if (*p == '\r') {
            if (_screen.cursorColumn() != 0) onMoveCursor(_screen.cursorRow(), 0, true);
            ++p;
        } else if (*p == '\n' && _screen.cursorColumn() == 0) {
            // At column 0 newline mode changes nothing, and the scroll region is the screen.
            if (_screen.cursorRow() == _screen.rows() - 1)
                TerminalModelCallbacks::scrollrect(VTermRect{0, _screen.rows(), 0, _screen.columns()}, 1, 0,
                                                   this);
            else
                onMoveCursor(_screen.cursorRow() + 1, 0, true);
            ++p;
        } else {
            break;
        }
    }
    fed = p;
    return p;
}

// Brings libvterm up to where the lane left the cursor, and has it remember the lane's
// last character where it was placed, for combining marks and REP, as if it had placed
// it itself. The lane runs only while the scroll region is the whole screen: there CUP
// and CHA mean the same with or without origin mode.
void TerminalModel::syncLane() {
    if (!_lane.on) return;
    _lane.on = false;
    char bytes[64];
    char* out = bytes;
    int row = _lane.row;
    auto moveTo = [&](int r, int column) {
        *out++ = '\x1b';
        *out++ = '[';
        if (r != row) {
            out = std::to_chars(out, bytes + sizeof bytes, r + 1).ptr;
            *out++ = ';';
        }
        out = std::to_chars(out, bytes + sizeof bytes, column + 1).ptr;
        *out++ = r != row ? 'H' : 'G';
        row = r;
    };
    if (_lane.wrote) {
        moveTo(_lane.lastRow, _lane.lastColumn);
        *out++ = _lane.last;
    }
    if (!_lane.wrote || _lane.lastRow != _screen.cursorRow() ||
        _lane.lastColumn + 1 != _screen.cursorColumn())
        moveTo(_screen.cursorRow(), _screen.cursorColumn());
    _quiet = true;
    vterm_input_write(_vt, bytes, size_t(out - bytes));
    _quiet = false;
}

bool TerminalModel::scrollRegionIsScreen() {
    scrollRegion();
    return _regionTop == 0 && _regionBottom == _screen.rows();
}

bool TerminalModel::narrowMargins() {
    std::string answer;
    std::string* const capture = std::exchange(_capture, &answer);
    vterm_input_write(_vt, "\x1bP$qs\x1b\\", 7);
    _capture = capture;
    int left = 1, right = _screen.columns();
    const size_t at = answer.find("1$r");
    if (at == std::string::npos || std::sscanf(answer.c_str() + at + 3, "%d;%d", &left, &right) != 2)
        left = 1, right = _screen.columns();
    _marginLeft = std::clamp(left - 1, 0, _screen.columns() - 1);
    _marginRight = std::clamp(right - 1, _marginLeft, _screen.columns() - 1);
    const bool narrow = _marginLeft > 0 || _marginRight < _screen.columns() - 1;
    _quickColumns = narrow ? std::min(_screen.columns() - 2, _marginRight) : _screen.columns() - 2;
    return narrow;
}

void TerminalModel::toLeftMargin() {
    VTermPos pos;
    vterm_state_get_cursorpos(_state, &pos);
    // One column right and back again ends libvterm's wait at the screen's edge too.
    feedText(pos.col > _marginLeft ? "\x1b[" + std::to_string(pos.col - _marginLeft) + "D" : "\x1b[C\x1b[D");
}

void TerminalModel::marginCharacter(const char*& fed, const char* from, const char* q) {
    endUtf8(fed, from, q);
    flushTo(fed, q);
    if (!_marginWrap) return;
    _marginWrap = false;
    if (!_autowrap) {
        VTermPos pos;
        vterm_state_get_cursorpos(_state, &pos);
        if (pos.col > _marginRight) feedText("\x1b[" + std::to_string(pos.col - _marginRight) + "D");
        return;
    }
    toLeftMargin();
    feedText(
        "\x1b"
        "D");  // down a line, scrolling between the margins at the region's bottom
}

void TerminalModel::marginControl(const char*& fed, const char* from, const char* q) {
    endUtf8(fed, from, q);
    flushTo(fed, q);
    VTermPos pos;
    vterm_state_get_cursorpos(_state, &pos);
    if (*q == '\r') {
        _marginWrap = false;
        // Inside the margins or right of them CR goes to the left margin; left of it, to
        // the first column.
        if (pos.col >= _marginLeft) {
            toLeftMargin();
            fed = q + 1;
        }
        return;
    }
    // At the region's bottom outside the margins a line feed neither scrolls nor moves.
    const int bottom = scrollRegion().second;
    if (pos.row == bottom - 1 && (pos.col < _marginLeft || pos.col > _marginRight)) fed = q + 1;
}

// The scroll region's rows [top, bottom), as libvterm reports it.
std::pair<int, int> TerminalModel::scrollRegion() {
    if (!_regionKnown) {
        std::string answer;
        std::string* const capture = std::exchange(_capture, &answer);
        vterm_input_write(_vt, "\x1bP$qr\x1b\\", 7);
        _capture = capture;
        int top = 1, bottom = _screen.rows();
        const size_t at = answer.find("1$r");
        if (at == std::string::npos || std::sscanf(answer.c_str() + at + 3, "%d;%d", &top, &bottom) != 2)
            top = 1, bottom = _screen.rows();
        _regionTop = std::clamp(top - 1, 0, _screen.rows() - 1);
        _regionBottom = std::clamp(bottom, _regionTop + 1, _screen.rows());
        _regionKnown = true;
    }
    return {_regionTop, _regionBottom};
}

}  // namespace halvo

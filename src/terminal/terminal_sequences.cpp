// What the scanner hands over once a sequence is whole: the sequences libvterm 0.1.4
// gets wrong or lacks are carried out here, or replaced by ones it gets right.
#include "terminal/terminal_bytes.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_model_parts.h"
#include "terminal/terminal_width.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace halvo {

void TerminalModel::setPen(const TerminalPen& pen) {
    _penAttrs = pen.attrs;
    _penFg = pen.fg;
    _penBg = pen.bg;
    _penFont = pen.font;
}

void TerminalModel::syncVtermPen() {
    if (!_vtPenStale) return;
    const TerminalPen ours = pen();
    feedText(vtermSgrFor(ours));
    setPen(ours);  // libvterm told us what it knows; the rest stays ours
    _vtPenStale = false;
}

void TerminalModel::selectGraphicRendition(const char*& fed, const char* p) {
    TerminalPen next = pen();
    applySgr(_scanner.csiParams, next);
    // libvterm's pen catches up only where it is read: any CSI it gets also pulls a
    // cursor outside the margins into them (with origin mode on), which SGR must not.
    replaceSequence(fed, p, {});
    setPen(next);
    _vtPenStale = true;
}

// An SGR whole in this write, with nothing in it that needs the scanner, is read here
// without going through the scanner's states. Returns where it ends, or null.
const char* TerminalModel::quickSgr(const char*& fed, const char* esc, const char* end) {
    if (end - esc < 3 || esc[1] != '[') return nullptr;
    const char* q = esc + 2;
    const char* const limit = std::min(end, esc + kMaxSequenceLength);
    int values[kMaxCsiSeparators + 1];
    int count = 0, v = -1, digits = 0;
    bool colon = false;
    for (; q < limit; ++q) {
        const char c = *q;
        if (c >= '0' && c <= '9') {
            if (++digits > kMaxCsiDigits) return nullptr;
            v = (v < 0 ? 0 : v) * 10 + (c - '0');
            if (v > 1000000) v = 1000000;
        } else if (c == ';' || c == ':') {
            if (count == kMaxCsiSeparators) return nullptr;
            colon |= c == ':';
            values[count++] = v;
            v = -1;
            digits = 0;
        } else {
            break;
        }
    }
    if (q == limit || *q != 'm') return nullptr;
    values[count++] = v;
    flushTo(fed, esc);
    TerminalPen next = pen();
    if (colon)
        applySgr(std::string_view(esc + 2, size_t(q - esc - 2)), next);
    else
        applySgrValues(values, count, next);
    setPen(next);
    _vtPenStale = true;
    fed = q + 1;
    return q + 1;
}

void TerminalModel::savingCursor() {
    syncVtermPen();
    _savedOrigin = _originMode;
    _savedFaint = _penAttrs & CellAttr::kFaint;
    _savedConceal = _penFg & TerminalColor::kConceal;
}

void TerminalModel::restoredCursor(CursorLook before) {
    // libvterm restored its pen, and with it ours, less what it does not keep.
    _penAttrs = (_penAttrs & ~CellAttr::kFaint) | _savedFaint;
    _penFg = (_penFg & ~TerminalColor::kConceal) | _savedConceal;
    _vtPenStale = false;
    // xterm does not save the cursor's look with its place; libvterm restores it.
    if (_cursorVisible != before.visible) feedText(before.visible ? "\x1b[?25h" : "\x1b[?25l");
    if (_cursorBlink != before.blink) feedText(before.blink ? "\x1b[?12h" : "\x1b[?12l");
    // It saves origin mode, which libvterm does not; setting the mode homes the cursor,
    // which then goes back to the restored place (counted from the region with it on).
    if (_originMode != _savedOrigin) {
        VTermPos pos;
        vterm_state_get_cursorpos(_state, &pos);
        _originMode = _savedOrigin;
        feedText(_originMode ? "\x1b[?6h" : "\x1b[?6l");
        const int top = _originMode ? scrollRegion().first : 0;
        feedText("\x1b[" + std::to_string(pos.row - top + 1) + ";" + std::to_string(pos.col + 1) + "H");
    }
}

// libvterm 0.1.4 acts on the first mode of a set or reset only: each goes on its own.
void TerminalModel::setModes(char final, const char*& fed, const char* p) {
    const bool on = final == 'h';
    const bool dec = _scanner.csiLeader == '?';
    flushToSequence(fed);
    if (_scanner.csiControls) feedControls(_scanner.seqStart, p);
    fed = p;
    for (int mode : csiNumbers(_scanner.csiParams)) {
        if (mode < 0) continue;
        if (!dec) {
            if (mode == 4) _insertMode = on;
            feedText("\x1b[" + std::to_string(mode) + final);
            continue;
        }
        if (mode == 6) _originMode = on;
        if (mode == 1006) _mouseSgr = on;
        if (mode == 9) {
            // X10 reports take the place of any other kind, as the others take theirs.
            _x10Mouse = on;
            if (on) feedText("\x1b[?1000l");
            continue;
        }
        if (on && (mode == 1000 || mode == 1002 || mode == 1003)) _x10Mouse = false;
        if (mode == 1049 && on && altScreen()) {
            // On the alternate screen already, 1049 clears it again, as in xterm; the cursor
            // stays, and the one saved on the way in is kept for the way out.
            _screen.clearAlt();
            _screen.damageAll();
            continue;
        }
        const CursorLook look = cursorLook();
        if (mode == 69) {
            _leftRightMode = on;
            _quickColumns = _screen.columns() - 2;
            if (on) _marginsOrLineSizes = true;  // left and right margins
        }
        if ((mode == 1048 || mode == 1049) && on) savingCursor();
        if (mode == 1049 && on && !altScreen())
            _primaryCursor = {true, _screen.cursorRow(), _screen.cursorColumn(), pen(), _originMode};
        if ((mode == 1048 || mode == 1049) && !on) restoredCursor();
        if (mode == 1049 && !on && altScreen()) restorePrimaryCursor();
        _altMode = mode;
        // The older alternate screen: the same switch, without clearing it.
        feedText("\x1b[?" + std::to_string(mode == 47 ? 1047 : mode) + final);
        _altMode = 0;
        _keepAlt = false;
        if ((mode == 1048 || mode == 1049) && !on) restoredCursor(look);
        if (mode == 7) {
            _autowrap = on;
            if (on) {
                afterAutowrapOn();
            } else if (!_leftRightMode) {
                // libvterm wraps a character waiting at the margin even with autowrap off;
                // xterm keeps the wait for when autowrap comes back.
                feedText("\x1b[" + std::to_string(_screen.cursorColumn() + 1) + "G");
            }
        }
    }
}

// Puts the cursor kept on the way into the alternate screen back into libvterm's one
// place for a saved cursor, for leaving that screen to restore it.
void TerminalModel::restorePrimaryCursor() {
    if (!_primaryCursor.kept) return;
    const PrimaryCursor c = std::exchange(_primaryCursor, {});
    std::string bytes = _originMode ? "\x1b[?6l" : "";
    bytes += "\x1b[" + std::to_string(std::clamp(c.row, 0, _screen.rows() - 1) + 1) + ";" +
             std::to_string(std::clamp(c.column, 0, _screen.columns() - 1) + 1) + "H";
    bytes += vtermSgrFor(c.pen);
    bytes +=
        "\x1b"
        "7";
    feedText(bytes);
    _originMode = false;
    _savedOrigin = c.origin;
    _savedFaint = c.pen.attrs & CellAttr::kFaint;
    _savedConceal = c.pen.fg & TerminalColor::kConceal;
}

// With autowrap back on, a character written in the last column meanwhile (the cursor
// still on it) has the next one wrap, as in xterm: libvterm places it again, quietly,
// to wait on the wrap itself.
void TerminalModel::afterAutowrapOn() {
    if (!_marginPending) return;
    const int64_t line = _screen.lineNumber(_screen.cursorRow());
    if (line != _marginLine || _screen.cursorColumn() != _screen.columns() - 1) return;
    const TerminalLine& l = screenLine(_screen.cursorRow());
    const TerminalCell cell = l.cellAt(_marginColumn);
    if (cell.ch() == 0) return;
    const int width = cell.has(CellAttr::kWide) ? 2 : 1;
    std::string bytes = "\x1b[" + std::to_string(_marginColumn + 1) + "G";
    const char32_t ch = cell.ch();
    if (widthWhereVtermDiffers(ch) >= 0 || ch >= kStandIn[2]) {
        _standIn[width] = ch;
        appendUtf8(bytes, kStandIn[width]);
    } else {
        appendUtf8(bytes, ch);
    }
    _quiet = true;
    feedText(bytes);
    _quiet = false;
    if (width == 2) cursorToLastColumn();
}

void TerminalModel::softReset(const char*& fed, const char* p) {
    // libvterm 0.1.4 takes CSI ! p for a sequence with a leader, and so never acts on
    // it. What xterm resets, as sequences libvterm knows, then the cursor put back.
    flushToSequence(fed);
    if (_scanner.csiControls) feedControls(_scanner.seqStart, p);
    fed = p;
    const int row = _screen.cursorRow(), column = _screen.cursorColumn();
    std::string reset = "\x1b[4l\x1b[?6l\x1b[?7h\x1b[?1l\x1b>\x1b[?25h\x1b[r";
    if (_leftRightMode) reset += "\x1b[s";
    reset +=
        "\x1b(B\x1b)B\x1b*B\x1b+B\x0f\x1b[0m\x1b[H\x1b"
        "7\x1b[" +
        std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    feedText(reset);
    _penAttrs &= ~CellAttr::kFaint;
    _penFg &= ~TerminalColor::kConceal;
    _savedFaint = _savedConceal = 0;
    _vtPenStale = false;
    _autowrap = true;
    _originMode = _savedOrigin = _insertMode = false;
    std::fill(std::begin(_gDec), std::end(_gDec), false);
    _anyDec = false;
    _gl = 0;
    _g0Ascii = _glIsG0 = true;
    _lastGlyphWidth = 0;
}

void TerminalModel::titleStack(const char*& fed, const char* p) {
    const std::vector<int> n = csiNumbers(_scanner.csiParams);
    const int which = n.size() > 1 ? n[1] : 0;  // 0 or 2: the title; 1: the icon's, not kept
    replaceSequence(fed, p, {});
    if (which == 1) return;
    if (n[0] == 22) {
        if (_titles.size() == 10) _titles.erase(_titles.begin());  // xterm keeps ten
        _titles.push_back(_title);
    } else if (!_titles.empty()) {
        _title = std::move(_titles.back());
        _titles.pop_back();
        notify(&Observer::title, _title);
    }
}

void TerminalModel::boundedCsiAction(char final, const char*& fed, const char* p) {
    // The arguments again, each without leading zeros and capped, no more than libvterm
    // takes; then the action on the sequence made of them.
    std::string params;
    int separators = 0;
    for (size_t i = 0; i < _scanner.csiParams.size();) {
        const size_t stop = std::min(_scanner.csiParams.find_first_of(";:", i), _scanner.csiParams.size());
        const std::string_view digits = std::string_view(_scanner.csiParams).substr(i, stop - i);
        const size_t first = digits.find_first_not_of('0');
        if (first != std::string_view::npos)
            params += digits.size() - first > 6 ? "100000" : std::string(digits.substr(first));
        else if (!digits.empty())
            params += '0';
        if (stop == _scanner.csiParams.size() || separators == kMaxCsiSeparators) break;
        params += _scanner.csiParams[stop];
        ++separators;
        i = stop + 1;
    }
    std::string sequence = "\x1b[";
    // The leader, the intermediates and the final as they came, without controls.
    for (const char* q = _scanner.seqStart + 2; q < p; ++q) {
        const uint8_t c = uint8_t(*q);
        if ((c >= 0x3C && c <= 0x3F) || (c >= 0x20 && c < 0x30)) sequence.push_back(char(c));
        if (c == ';' || c == ':' || (c >= '0' && c <= '9')) {
            if (!params.empty()) sequence += std::exchange(params, {});
        }
    }
    sequence += params;
    sequence.push_back(final);
    flushToSequence(fed);
    if (_scanner.csiControls) feedControls(_scanner.seqStart, p);
    fed = p;
    const char* const start = std::exchange(_scanner.seqStart, sequence.data());
    const bool restarted = std::exchange(_scanner.seqRestarted, false);
    _scanner.csiControls = false;
    _scanner.csiParams = sequence.substr(2 + (_scanner.csiLeader ? 1 : 0));
    _scanner.csiParams.resize(_scanner.csiParams.find_first_not_of("0123456789;:"));
    _scanner.csiSeparators = separators;
    _scanner.csiLongest = 0;
    const char* sequenceFed = sequence.data();
    csiAction(final, sequenceFed, sequence.data() + sequence.size());
    flushTo(sequenceFed, sequence.data() + sequence.size());
    _scanner.seqStart = start;
    _scanner.seqRestarted = restarted;
}

void TerminalModel::csiAction(char final, const char*& fed, const char* p) {
    // SGR and modes are read here, each argument on its own.
    const bool readHere =
        !_scanner.csiInter &&
        (final == 'm' ? !_scanner.csiLeader
                      : (final == 'h' || final == 'l') && (!_scanner.csiLeader || _scanner.csiLeader == '?'));
    if (_scanner.csiTooLong() && !readHere) {
        boundedCsiAction(final, fed, p);
        return;
    }
    if (final == 'r' || final == 'p') _regionKnown = false;  // DECSTBM, or a soft reset
    if (!_scanner.csiInter && (final == 'h' || final == 'l') &&
        (!_scanner.csiLeader || _scanner.csiLeader == '?')) {
        setModes(final, fed, p);
        return;
    }
    if (_scanner.csiLeader) return;
    if (_scanner.csiInter) {
        if (final == 'p' && _scanner.csiInter == '!') softReset(fed, p);
        return;
    }
    // Sub-parameters belong to SGR: xterm ignores any other sequence with them, and the
    // moves back by lines and columns (VPB, HPB) that libvterm knows and xterm does not.
    if ((final != 'm' && _scanner.csiParams.find(':') != std::string::npos) || final == 'j' || final == 'k') {
        replaceSequence(fed, p, {});
        return;
    }
    // The rest by final byte, a family of sequences to a function; what has none here
    // goes to libvterm as it came.
    using Family = void (TerminalModel::*)(char, const char*&, const char*);
    static constexpr auto kFamilies = [] {
        std::array<Family, 0x40> t{};
        auto set = [&t](std::string_view finals, Family f) {
            for (const char c : finals) t[size_t(c - 0x40)] = f;
        };
        set("m", &TerminalModel::csiPen);
        set("su", &TerminalModel::csiSaveCursor);
        set("rLM", &TerminalModel::csiLines);
        set("ABEF", &TerminalModel::verticalMove);
        set("KJ", &TerminalModel::csiErase);
        set("b", &TerminalModel::repeatCharacter);
        set("nt", &TerminalModel::csiReport);
        return t;
    }();
    const size_t family = size_t(uint8_t(final)) - 0x40;
    if (family < kFamilies.size() && kFamilies[family]) (this->*kFamilies[family])(final, fed, p);
}

void TerminalModel::csiPen(char, const char*& fed, const char* p) {
    selectGraphicRendition(fed, p);
}

// Saving the cursor (SCOSC) and restoring it (SCORC).
void TerminalModel::csiSaveCursor(char final, const char*& fed, const char* p) {
    if (final == 's') {
        // Not while left and right margins are on: libvterm reads it as setting them,
        // which homes the cursor.
        if (!_leftRightMode) {
            savingCursor();
            replaceSequence(fed, p,
                            "\x1b"
                            "7");
        }
        return;
    }
    // Restoring, which libvterm does not know.
    restoredCursor();
    flushToSequence(fed);
    const CursorLook look = cursorLook();
    replaceSequence(fed, p,
                    "\x1b"
                    "8");
    VTermPos pos;
    vterm_state_get_cursorpos(_state, &pos);
    if (pos.row >= _screen.rows() || pos.col >= _screen.columns()) vterm_input_write(_vt, "\x1b[?1048l", 8);
    restoredCursor(look);
}

// The scroll region (DECSTBM), and inserting or deleting lines in it (IL, DL).
void TerminalModel::csiLines(char final, const char*& fed, const char* p) {
    if (final == 'r') {
        // A region of no lines is ignored (libvterm resets the region and homes the cursor).
        const std::vector<int> n = csiNumbers(_scanner.csiParams);
        const int top = n.empty() || n[0] < 1 ? 1 : n[0];
        int bottom = n.size() < 2 || n[1] < 1 ? _screen.rows() : n[1];
        bottom = std::min(bottom, _screen.rows());
        if (top >= bottom) replaceSequence(fed, p, {});
        return;
    }
    // Inserting or deleting lines puts the cursor in the first column, as in xterm;
    // lines deleted at the top of the screen go to the scrollback, as there.
    flushToSequence(fed);
    const uint64_t scrolls = _scrollCount;
    _editingLines = final == 'L' || _screen.cursorRow() != 0;
    flushTo(fed, p);
    _editingLines = false;
    if (_scrollCount != scrolls) {
        if (_leftRightMode && narrowMargins())
            toLeftMargin();
        else
            feedText("\r");
    }
}

// Erasing in the line (EL) or the display (ED).
void TerminalModel::csiErase(char final, const char*& fed, const char* p) {
    if (final == 'K') {
        // Erasing in the line ends a wrap waiting at the margin, as in xterm: the next
        // character goes where the cursor stands. libvterm keeps the wrap.
        flushTo(fed, p);
        if (_marginPending && _screen.cursorColumn() == _screen.columns() - 1 &&
            !(_originMode && _leftRightMode))
            feedText("\x1b[" + std::to_string(_screen.columns()) + "G");
        return;
    }
    if (_scanner.csiParams == "3") {
        flushTo(fed, p);
        _screen.clearScrollback();
    }
}

// Reports of the cursor's place (DSR) and the window's title stack (XTWINOPS).
void TerminalModel::csiReport(char final, const char*& fed, const char* p) {
    if (final == 't') {
        if (_scanner.csiParams.starts_with("22") || _scanner.csiParams.starts_with("23")) {
            const std::vector<int> n = csiNumbers(_scanner.csiParams);
            if (n[0] == 22 || n[0] == 23) titleStack(fed, p);
        }
        return;
    }
    // With origin mode on, the cursor's row is reported from the region's top, as in
    // xterm; libvterm reports it from the screen's. With left and right margins it
    // answers as it does.
    if (_originMode && !_leftRightMode && _scanner.csiParams == "6") {
        flushToSequence(fed);
        const int top = scrollRegion().first;
        VTermPos pos;
        vterm_state_get_cursorpos(_state, &pos);
        replaceSequence(fed, p, {});
        emit("\x1b[" + std::to_string(pos.row - top + 1) + ";" + std::to_string(pos.col + 1) + "R");
    }
}

// REP repeats the character printed just before it, as text (so that it wraps), and
// nothing after anything else; libvterm would repeat its last glyph after anything,
// without wrapping, and for ever when that glyph has no width. As in xterm, a sequence
// an escape cut short, or a control inside the REP, comes between them unseen.
void TerminalModel::repeatCharacter(char, const char*& fed, const char* p) {
    const char32_t c = _scanner.seqStart == _scanner.repeatAt ? _scanner.repeatChar : 0;
    replaceSequence(fed, p, {});
    if (c == 0 || terminalCharWidth(c) == 0) return;
    const std::vector<int> n = csiNumbers(_scanner.csiParams);
    const int count =
        std::min({n.empty() || n[0] < 1 ? 1 : n[0], _screen.columns() * _screen.rows(), 1 << 16});
    std::string one, text;
    appendUtf8(one, c);
    text.reserve(one.size() * size_t(count));
    for (int i = 0; i < count; ++i) text += one;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* textFed = begin;
    guardText(textFed, begin, end);
    flushTo(textFed, end);
}

// Cursor up and down (and to the next or previous line) stop at the scroll region's
// margins from inside it, with origin mode off too, as in xterm; libvterm bounds them
// to the screen then.
void TerminalModel::verticalMove(char final, const char*& fed, const char* p) {
    if (_originMode) return;
    flushToSequence(fed);  // the region is asked of libvterm
    const auto [top, bottom] = scrollRegion();
    if (top == 0 && bottom == _screen.rows()) return;
    const std::vector<int> n = csiNumbers(_scanner.csiParams);
    const int count = n.empty() || n[0] < 1 ? 1 : n[0];
    VTermPos pos;
    vterm_state_get_cursorpos(_state, &pos);
    const bool up = final == 'A' || final == 'F';
    const int row = up ? std::max(pos.row - count, pos.row >= top ? top : 0)
                       : std::min(pos.row + count, pos.row < bottom ? bottom - 1 : _screen.rows() - 1);
    const int column = final == 'E' || final == 'F' ? 0 : pos.col;
    replaceSequence(fed, p, "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void TerminalModel::restoredCursor() {
    // A restored cursor may bring back other character sets: until the program names
    // them again, text goes through libvterm.
    if (_charsetsChanged) _g0Ascii = _glIsG0 = false;
}

void TerminalModel::escFinal(char final) {
    static constexpr std::string_view kSets = "()*+";  // G0 to G3, sets of 94
    static constexpr std::string_view kSets96 = "?-./";
    const size_t set = std::min(kSets.find(_scanner.escInter), kSets96.find(_scanner.escInter));
    if (set < 4) {
        _gDec[set] = _scanner.escInterCount == 1 && final == '0' && kSets.find(_scanner.escInter) == set;
        _anyDec = _gDec[0] || _gDec[1] || _gDec[2] || _gDec[3];
    }
    if (_scanner.escInterCount != 1) {
        if (_scanner.escInter == '(') _g0Ascii = false;
        return;
    }
    if (_scanner.escInter == '(') {
        _g0Ascii = final == 'B';
        if (!_g0Ascii) _charsetsChanged = true;
    } else if (_scanner.escInter == ')' || _scanner.escInter == '*' || _scanner.escInter == '+' ||
               _scanner.escInter == '-' || _scanner.escInter == '.' || _scanner.escInter == '/') {
        if (final != 'B') _charsetsChanged = true;
    } else if (_scanner.escInter == '#' && (final == '3' || final == '4' || final == '6')) {
        _marginsOrLineSizes = true;  // double-width lines wrap at half the width
    }
}

// The final byte `c` of an escape sequence without intermediates; `p` is just past it.
void TerminalModel::escAction(unsigned char c, const char*& fed, const char* p) {
    if (c == '8') {
        restoredCursor();
    } else if (c == 'n' || c == 'o') {  // G2 or G3 into GL
        _glIsG0 = false;
        _gl = c == 'n' ? 2 : 3;
        _charsetsChanged = true;
    } else if (c == '7') {
        flushToSequence(fed);
        savingCursor();
    }
    if (c == 'c') {  // full reset
        flushTo(fed, p);
        _regionKnown = false;
        _lastGlyphWidth = 0;
        _g0Ascii = _glIsG0 = true;
        _charsetsChanged = _marginsOrLineSizes = false;
        _penAttrs &= ~CellAttr::kFaint;
        _savedFaint = _savedConceal = 0;
        _autowrap = true;
        _leftRightMode = false;
        _quickColumns = _screen.columns() - 2;
        _originMode = _savedOrigin = _insertMode = false;
        std::fill(std::begin(_gDec), std::end(_gDec), false);
        _anyDec = false;
        _gl = 0;
        _marginPending = false;
        _titles.clear();
        _primaryCursor = {};
        _x10Mouse = _mouseSgr = false;
        _screen.clearAlt();
        if (altScreen()) {
            _screen.showAlt(false);
            _screen.damageAll();
        }
    } else if (c == 'N' || c == 'O') {
        // SS2 and SS3 have libvterm decode one character with the decoder of G2
        // or G3, which stops after one code point, so a character it leaves
        // unfinished there overruns the next run of text (see endUtf8). With
        // UTF-8 they have no use; they are dropped.
        dropFrom(fed, _scanner.seqStart, p);
    } else if (c == '8') {
        // libvterm 0.1.4 restores a cursor saved before the screen shrank
        // as it was, outside the screen, and then indexes its table of lines
        // with it. The same restore as a CSI (DECRST 1048) bounds it.
        flushToSequence(fed);
        const CursorLook look = cursorLook();
        flushTo(fed, p);
        VTermPos pos;
        vterm_state_get_cursorpos(_state, &pos);
        if (pos.row >= _screen.rows() || pos.col >= _screen.columns())
            vterm_input_write(_vt, "\x1b[?1048l", 8);
        restoredCursor(look);
    }
}

// The final byte of an escape sequence with intermediates (`_scanner.escInter`, `_scanner.csiInter`).
void TerminalModel::escInterAction(unsigned char c, const char*& fed, const char* p) {
    escFinal(char(c));
    if (_scanner.csiInter == '#' && (c == '3' || c == '4' || c == '6')) {
        // Double-width lines are not drawn, and libvterm 0.1.4 halves the
        // line for them: to no columns on a one-column screen, where its
        // cursor then stands at column -1 (and ESC H writes before its
        // table of tab stops). Withheld; the line stays single-width.
        dropFrom(fed, _scanner.seqStart, p);
    } else if (_scanner.csiInter == '#' && c == '8') {
        // The screen test, as in xterm: the margins and origin mode go, the cursor goes
        // home, and the Es are plain whatever the pen. Its last column is no wrap to come.
        flushToSequence(fed);
        feedControls(_scanner.seqStart, p);
        fed = p;
        const TerminalPen was = pen();
        setPen({});
        feedText(_leftRightMode ? "\x1b[?6l\x1b[r\x1b[s\x1b#8\x1b[H" : "\x1b[?6l\x1b[r\x1b#8\x1b[H");
        setPen(was);
        _originMode = false;
        _regionKnown = false;
        _wrapCandidate = -1;
        _marginPending = false;
        for (int r = 0; r < _screen.rows(); ++r) _screen.row(r).wrapped = false;  // no line runs on
    }
}

}  // namespace halvo

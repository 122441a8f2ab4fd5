// What the scanner hands over once a sequence is whole: the sequences libvterm 0.1.4
// gets wrong or lacks are carried out here, or replaced by ones it gets right.
#include "terminal/terminal_bytes.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_model_parts.h"
#include "terminal/terminal_width.h"

#include <algorithm>
#include <string>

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
    applySgr(_csiParams, next);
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
}

// libvterm 0.1.4 acts on the first mode of a set or reset only: each goes on its own.
void TerminalModel::setModes(char final, const char*& fed, const char* p) {
    const bool on = final == 'h';
    const bool dec = _csiLeader == '?';
    flushToSequence(fed);
    if (_csiControls) feedControls(_seqStart, p);
    fed = p;
    for (int mode : csiNumbers(_csiParams)) {
        if (mode < 0) continue;
        if (!dec) {
            feedText("\x1b[" + std::to_string(mode) + final);
            continue;
        }
        const CursorLook look = cursorLook();
        if (mode == 69) {
            _leftRightMode = on;
            if (on) _marginsOrLineSizes = true;  // left and right margins
        }
        if ((mode == 1048 || mode == 1049) && on) savingCursor();
        if ((mode == 1048 || mode == 1049) && !on) restoredCursor();
        _altMode = mode;
        // The older alternate screen: the same switch, without clearing it.
        feedText("\x1b[?" + std::to_string(mode == 47 ? 1047 : mode) + final);
        _altMode = 0;
        if ((mode == 1048 || mode == 1049) && !on) restoredCursor(look);
        if (mode == 7) {
            _autowrap = on;
            if (on) {
                afterAutowrapOn();
            } else if (!_leftRightMode) {
                // libvterm wraps a character waiting at the margin even with autowrap off;
                // xterm keeps the wait for when autowrap comes back.
                feedText("\x1b[" + std::to_string(_cursorColumn + 1) + "G");
            }
        }
    }
}

// With autowrap back on, a character written in the last column meanwhile (the cursor
// still on it) has the next one wrap, as in xterm: libvterm places it again, quietly,
// to wait on the wrap itself.
void TerminalModel::afterAutowrapOn() {
    if (!_marginPending) return;
    const int64_t line = _active->dropped + int64_t(_active->count) - _rows + _cursorRow;
    if (line != _marginLine || _cursorColumn != _columns - 1) return;
    const TerminalLine& l = screenLine(_cursorRow);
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
}

void TerminalModel::softReset(const char*& fed, const char* p) {
    // libvterm 0.1.4 takes CSI ! p for a sequence with a leader, and so never acts on
    // it. What xterm resets, as sequences libvterm knows, then the cursor put back.
    flushToSequence(fed);
    if (_csiControls) feedControls(_seqStart, p);
    fed = p;
    const int row = _cursorRow, column = _cursorColumn;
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
    std::fill(std::begin(_gDec), std::end(_gDec), false);
    _anyDec = false;
    _gl = 0;
    _g0Ascii = _glIsG0 = true;
    _lastGlyphWidth = 0;
}

void TerminalModel::titleStack(const char*& fed, const char* p) {
    const std::vector<int> n = csiNumbers(_csiParams);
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

void TerminalModel::csiAction(char final, const char*& fed, const char* p) {
    if (final == 'r' || final == 'p') _regionKnown = false;  // DECSTBM, or a soft reset
    if (!_csiInter && (final == 'h' || final == 'l') && (!_csiLeader || _csiLeader == '?')) {
        setModes(final, fed, p);
        return;
    }
    if (_csiLeader) return;
    if (_csiInter) {
        if (final == 'p' && _csiInter == '!') softReset(fed, p);
        return;
    }
    switch (final) {
        case 'm':
            selectGraphicRendition(fed, p);
            break;
        case 's':
            // Save the cursor (SCOSC) unless left and right margins are on: libvterm reads
            // it as setting them, which homes the cursor.
            if (!_leftRightMode) {
                savingCursor();
                replaceSequence(fed, p,
                                "\x1b"
                                "7");
            }
            break;
        case 'u': {  // restore the cursor (SCORC), which libvterm does not know
            restoredCursor();
            flushToSequence(fed);
            const CursorLook look = cursorLook();
            replaceSequence(fed, p,
                            "\x1b"
                            "8");
            VTermPos pos;
            vterm_state_get_cursorpos(_state, &pos);
            if (pos.row >= _rows || pos.col >= _columns) vterm_input_write(_vt, "\x1b[?1048l", 8);
            restoredCursor(look);
            break;
        }
        case 'r': {
            // A region of no lines is ignored (libvterm resets the region and homes the cursor).
            const std::vector<int> n = csiNumbers(_csiParams);
            const int top = n.empty() || n[0] < 1 ? 1 : n[0];
            int bottom = n.size() < 2 || n[1] < 1 ? _rows : n[1];
            bottom = std::min(bottom, _rows);
            if (top >= bottom) replaceSequence(fed, p, {});
            break;
        }
        case 'L':
        case 'M': {
            // Inserting or deleting lines puts the cursor in the first column, as in xterm.
            flushToSequence(fed);
            const uint64_t scrolls = _scrollCount;
            _editingLines = true;
            flushTo(fed, p);
            _editingLines = false;
            if (_scrollCount != scrolls) feedText("\r");
            break;
        }
        case 't':
            if (_csiParams.starts_with("22") || _csiParams.starts_with("23")) {
                const std::vector<int> n = csiNumbers(_csiParams);
                if (n[0] == 22 || n[0] == 23) titleStack(fed, p);
            }
            break;
        case 'J':
            if (_csiParams == "3") {
                flushTo(fed, p);
                clearScrollback();
            }
            break;
        case 'b':
            // libvterm 0.1.4 repeats its last character without advancing, for ever, when that
            // character has no width (nothing printed yet, or a lone combining mark); xterm
            // moves nowhere for it either, so the sequence is withheld.
            flushToSequence(fed);
            if (_lastGlyphWidth < 1) {
                dropFrom(fed, _seqStart, p);
            } else if (_lastGlyphWidth == 2) {
                // libvterm counts the repeats in columns; xterm in characters.
                const std::vector<int> n = csiNumbers(_csiParams);
                const int count = n.empty() || n[0] < 1 ? 1 : std::min(n[0], kMaxSide);
                replaceSequence(fed, p, "\x1b[" + std::to_string(count * 2) + "b");
            }
            break;
        default:
            break;
    }
}

void TerminalModel::restoredCursor() {
    // A restored cursor may bring back other character sets: until the program names
    // them again, text goes through libvterm.
    if (_charsetsChanged) _g0Ascii = _glIsG0 = false;
}

void TerminalModel::escFinal(char final) {
    static constexpr std::string_view kSets = "()*+";  // G0 to G3, sets of 94
    static constexpr std::string_view kSets96 = "?-./";
    const size_t set = std::min(kSets.find(_escInter), kSets96.find(_escInter));
    if (set < 4) {
        _gDec[set] = _escInterCount == 1 && final == '0' && kSets.find(_escInter) == set;
        _anyDec = _gDec[0] || _gDec[1] || _gDec[2] || _gDec[3];
    }
    if (_escInterCount != 1) {
        if (_escInter == '(') _g0Ascii = false;
        return;
    }
    if (_escInter == '(') {
        _g0Ascii = final == 'B';
        if (!_g0Ascii) _charsetsChanged = true;
    } else if (_escInter == ')' || _escInter == '*' || _escInter == '+' || _escInter == '-' ||
               _escInter == '.' || _escInter == '/') {
        if (final != 'B') _charsetsChanged = true;
    } else if (_escInter == '#' && (final == '3' || final == '4' || final == '6')) {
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
        std::fill(std::begin(_gDec), std::end(_gDec), false);
        _anyDec = false;
        _gl = 0;
        _marginPending = false;
        _titles.clear();
        for (TerminalLine& l : _alt.ring) l.clear(TerminalColor::kDefault);
        if (altScreen()) {
            _active = &_primary;
            _damage.all = true;
        }
    } else if (c == 'N' || c == 'O') {
        // SS2 and SS3 have libvterm decode one character with the decoder of G2
        // or G3, which stops after one code point, so a character it leaves
        // unfinished there overruns the next run of text (see endUtf8). With
        // UTF-8 they have no use; they are dropped.
        dropFrom(fed, _seqStart, p);
    } else if (c == '8') {
        // libvterm 0.1.4 restores a cursor saved before the screen shrank
        // as it was, outside the screen, and then indexes its table of lines
        // with it. The same restore as a CSI (DECRST 1048) bounds it.
        flushToSequence(fed);
        const CursorLook look = cursorLook();
        flushTo(fed, p);
        VTermPos pos;
        vterm_state_get_cursorpos(_state, &pos);
        if (pos.row >= _rows || pos.col >= _columns) vterm_input_write(_vt, "\x1b[?1048l", 8);
        restoredCursor(look);
    }
}

// The final byte of an escape sequence with intermediates (`_escInter`, `_csiInter`).
void TerminalModel::escInterAction(unsigned char c, const char*& fed, const char* p) {
    escFinal(char(c));
    if (_csiInter == '#' && (c == '3' || c == '4' || c == '6')) {
        // Double-width lines are not drawn, and libvterm 0.1.4 halves the
        // line for them: to no columns on a one-column screen, where its
        // cursor then stands at column -1 (and ESC H writes before its
        // table of tab stops). Withheld; the line stays single-width.
        dropFrom(fed, _seqStart, p);
    } else if (_csiInter == '#' && c == '8') {
        // The screen test fills the screen without libvterm taking its
        // characters as the last one printed: REP must not see them, and
        // its last column is no wrap to come.
        flushToSequence(fed);
        const int width = _lastGlyphWidth;
        flushTo(fed, p);
        _lastGlyphWidth = width;
        _wrapCandidate = -1;
        _marginPending = false;
        for (int r = 0; r < _rows; ++r) row(r).wrapped = false;  // no line runs on
    }
}

}  // namespace halvo

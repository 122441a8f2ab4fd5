// What reaches libvterm: the runs of text and the whole sequences the scanner hands over,
// with what libvterm 0.1.4 would get wrong in them mended on the way.
#include "terminal/terminal_bytes.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_model_parts.h"
#include "terminal/terminal_width.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace halvo {

void TerminalModel::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (_scanner.held.empty()) {
        _scanner.process(*this, bytes);
    } else {
        std::string joined;
        joined.swap(_scanner.held);
        joined.append(bytes);
        _scanner.process(*this, joined);
    }
    ++_changeCount;
    spreadDamage();
    notify(&Observer::changed);
}

// Withholds what follows `start` from libvterm: CAN closes whatever it still holds open.
// Of a sequence [start, until) the controls inside are still carried out, as they would
// have been had the sequence gone through, so that SO and SI count as noted.
void TerminalModel::dropFrom(const char*& fed, const char* start, const char* until) {
    flushTo(fed, start);
    vterm_input_write(_vt, "\x18", 1);
    for (const char* q = start; q < until; ++q)
        if (uint8_t(*q) < 0x20 && *q != 0x1B && *q != 0x18 && *q != 0x1A) vterm_input_write(_vt, q, 1);
    if (until) fed = until;
}

void TerminalModel::feed(const char* from, const char* to) {
    if (to > from) vterm_input_write(_vt, from, size_t(to - from));
}

void TerminalModel::cancelSequence() {
    vterm_input_write(_vt, "\x18", 1);
}

// Characters libvterm would place wrongly in a run of text [from, to), mended as they come.
void TerminalModel::guardText(const char*& fed, const char* from, const char* to) {
    const char* const p = from;
    const char* const e = to;
    int gl = _gl;  // the set in use, as SO and SI in the text change it
    // The margins are asked once what came before the text (setting them, perhaps) went.
    if (_leftRightMode && fed < from) flushTo(fed, from);
    const bool margins = _leftRightMode && narrowMargins();
    // Printable ASCII needs nothing here unless margins or line drawing are about.
    const bool passText = !margins && !_anyDec;
    for (const char* q = p; q < e; ++q) {
        if (passText) {
            q = printableEnd(q, e);
            if (q == e) break;
        }
        const uint8_t c = uint8_t(*q);
        if (margins && q >= fed) [[unlikely]] {
            if (c - 0x20u < 0x5Fu) {
                marginCharacter(fed, p, q);
            } else if (c == '\r' || c == '\n' || c == 0x0B || c == 0x0C) {
                marginControl(fed, p, q);
                continue;
            }
        }
        if (c - 0x20u < 0x5Fu) [[likely]] {  // printable ASCII
            if (_anyDec && (c == '_' || c == 'y' || c == 'z') && _gDec[gl] && q >= fed)
                lineDrawing(fed, p, q);
            continue;
        }
        if (c == 0x0E || c == 0x0F) gl = c == 0x0E ? 1 : 0;
        if (c >= 0xC0 && c < 0xF5 && q >= fed) {
            // A whole character, as libvterm decodes it.
            const int len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (e - q >= len) {
                char32_t v = c & (0x7F >> len);
                bool whole = true;
                for (int i = 1; i < len && whole; ++i) {
                    whole = (uint8_t(q[i]) & 0xC0) == 0x80;
                    v = (v << 6) | (uint8_t(q[i]) & 0x3F);
                }
                static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
                if (whole && v >= kLeast[len] && v < 0x110000 && (v < 0xD800 || v > 0xDFFF)) {
                    if (margins && terminalCharWidth(v) != 0) marginCharacter(fed, p, q);
                    checkCharacter(fed, p, q, len, v);
                    // A double-width character that anything but more text follows goes to
                    // libvterm on its own, so that where it leaves the cursor can be mended.
                    const char* const after = q + len;
                    if (v >= 0x1100 && after > fed &&
                        (after == e || !_autowrap ||
                         !(isPrintableAscii(*after) ||
                           (uint8_t(*after) >= 0xC2 && uint8_t(*after) < 0xF5))) &&
                        terminalCharWidth(v) == 2) {
                        syncLane();
                        endUtf8(fed, p, q);
                        flushTo(fed, after);
                        settleWide();
                    }
                }
            }
            continue;
        }
        const uint8_t before = q > p ? uint8_t(q[-1]) : 0;
        if ((c < 0x20 || c == 0x7F) && before >= 0x80) {
            // A run of text ends at a control, DEL or ESC.
            syncLane();  // the text before it goes to libvterm now
            endUtf8(fed, p, q);
        } else if (c >= 0xFE && q >= fed) {
            // libvterm 0.1.4 shows FE and FF as U+FFFD but keeps waiting for the
            // rest of the character before them, which the byte after may then
            // finish (as a C1 control, below). That character ends here as at a
            // control, and each FE or FF goes as U+FFFD.
            syncLane();
            endUtf8(fed, p, q);
            flushTo(fed, q);
            feed(kReplacement, kReplacement + 3);
            fed = q + 1;
        } else if (c - 0x80u < 0x20u && before == 0xC2 && q > fed) {
            // A C1 control written in UTF-8 (U+0080 to U+009F) has no glyph.
            // libvterm 0.1.4 prints it with a width of -1, which moves its
            // cursor left of the screen, where a tab stop set then writes
            // before its table. It is dropped, and a character it cuts short
            // ends before it as at a control.
            syncLane();
            endUtf8(fed, p, q - 1);
            flushTo(fed, q - 1);
            fed = q + 1;
        }
    }
}

// At the ESC `e` of an SGR: while the lane runs, its text and SGR alternate here, past
// the scanner's states; anything else goes back to them. False when `e` is no such SGR.
bool TerminalModel::sgrAndLane(ScanRun& r, const char* e) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char*& text = r.text;
    const char* const end = r.end;
    if (!_directText) return false;
    const char* after = quickSgr(fed, e, end);
    if (!after) return false;
    p = text = after;
    while (_lane.on && p < end) {
        const char* stop = laneText(fed, p, end);
        if (stop == end || *stop != 0x1B) {
            p = stop;
            break;
        }
        after = quickSgr(fed, stop, end);
        if (!after) {
            p = stop;
            break;
        }
        p = text = after;
    }
    return true;
}

// A CSI left unfinished reaches libvterm as it came, unless it has more arguments (or
// longer ones) than libvterm can read safely: then libvterm never sees it.
void TerminalModel::abandonCsi(const char*& fed, const char* until) {
    if (_scanner.csiTooLong()) dropFrom(fed, _scanner.seqStart, until);
}

void TerminalModel::endUtf8(const char*& fed, const char* from, const char* at) {
    // libvterm 0.1.4 carries an unfinished UTF-8 character over the end of a run of text
    // into the next run its decoder reads (each character set has its own), which then
    // decodes into one character more than it has bytes for: one past the end of an
    // array on its stack. Each character left unfinished ends here as U+FFFD, as libvterm
    // would show it, without its decoder seeing any of it.
    const char* start = unfinishedUtf8(std::max(from, fed), at);
    if (!start) return;
    feed(fed, start);
    std::string replaced;
    for (const char* q = start; q < at; ++q)
        if (uint8_t(*q) >= 0xC0) replaced += kReplacement;
    feed(replaced.data(), replaced.data() + replaced.size());
    fed = at;
}

void TerminalModel::checkCharacter(const char*& fed, const char* from, const char* q, int len, char32_t c) {
    const int differs = widthWhereVtermDiffers(c);
    const bool standIn = c >= kStandIn[2] && (c == kStandIn[0] || c == kStandIn[1] || c == kStandIn[2]);
    const bool wideUnwrapped =
        !_autowrap && c >= 0x1100 && (differs < 0 ? terminalCharWidth(c) : differs) == 2;
    // Where a mark begins a piece libvterm reads (after a control, or as a stand-in, which
    // goes on its own), it joins it to the glyph before only when its cursor moved on from
    // that glyph, which it does not at the margin. Whether a glyph waits there is known
    // once the text before the mark went to libvterm.
    const bool startsPiece = q == fed || q == from || uint8_t(q[-1]) < 0x20 || q[-1] == 0x7F;
    const bool maybeMark = (startsPiece && (_marginPending || q > fed)) || differs == 0;
    if (differs < 0 && !standIn && !wideUnwrapped && !maybeMark) [[likely]]
        return;
    const bool mark = (differs < 0 ? terminalCharWidth(c) : differs) == 0;
    if (differs < 0 && !standIn && !wideUnwrapped && !mark) return;
    syncLane();
    endUtf8(fed, from, q);
    flushTo(fed, q);
    settleWide();
    if (mark && markAtMargin(c)) {
        fed = q + len;
        return;
    }
    // With autowrap off, a double-width character that does not fit is dropped, as in
    // xterm (libvterm would wrap it all the same).
    if (wideUnwrapped && _screen.cursorColumn() + 2 > _screen.columns()) {
        fed = q + len;
        return;
    }
    if (differs < 0 && !standIn) return;
    const int width = differs >= 0 ? differs
                      : standIn    ? int(std::find(kStandIn, kStandIn + 3, c) - kStandIn)
                                   : 1;
    if (width == 0)
        _marksIn[_marksInCount++ % 8] = c;
    else
        _standIn[width] = c;
    std::string bytes;
    appendUtf8(bytes, kStandIn[width]);
    feedText(bytes);
    fed = q + len;
    settleWide();
}

void TerminalModel::settleWide() {
    if (!_wideAtEnd) return;
    _wideAtEnd = false;
    cursorToLastColumn();
}

void TerminalModel::cursorToLastColumn() {
    // One column on, then (with autowrap) a glyph there that is not followed: libvterm
    // waits to wrap on it.
    _quiet = true;
    feedText(_autowrap ? "\x1b[C " : "\x1b[C");
    _quiet = false;
    _screen.markRow(_screen.cursorRow());
    _screen.advanceCursor(_screen.columns() - 1, _screen.columns() - 1);
    _wrapColumn = _screen.columns() - 1;
    _marginPending = true;
}

bool TerminalModel::markAtMargin(char32_t mark) {
    const int64_t line = _screen.lineNumber(_screen.cursorRow());
    if (!_marginPending || line != _marginLine || _screen.cursorColumn() != _screen.columns() - 1)
        return false;
    TerminalLine& l = _screen.row(_screen.cursorRow());
    if (size_t(_marginColumn) >= l.cells.size() || l.cells[size_t(_marginColumn)].ch() == 0) return false;
    TerminalCell& cell = l.cells[size_t(_marginColumn)];
    const std::u32string* had = cell.has(CellAttr::kCombined) ? l.marksAt(_marginColumn) : nullptr;
    std::u32string marks = had ? *had : std::u32string();
    if (marks.size() + 1 >= VTERM_MAX_CHARS_PER_CELL) return true;  // as many as libvterm keeps
    marks.push_back(mark);
    l.setMarks(_marginColumn, std::move(marks));
    cell.code |= CellAttr::kCombined << TerminalCell::kCharBits;
    _screen.markRow(_screen.cursorRow());
    return true;
}

// xterm's line-drawing set differs from libvterm's in three characters: '_' is a blank,
// 'y' and 'z' are less-than-or-equal and greater-than-or-equal.
void TerminalModel::lineDrawing(const char*& fed, const char* from, const char* q) {
    syncLane();
    endUtf8(fed, from, q);
    flushTo(fed, q);
    feedText(*q == '_' ? " " : *q == 'y' ? "\xE2\x89\xA4" : "\xE2\x89\xA5");
    fed = q + 1;
}

void TerminalModel::readDcs(const char* p, const char* to) {
    // libvterm keeps neither NUL, DEL nor the C0 controls (it executes those) in a string.
    for (; p < to && _scanner.dcsHead.size() < 5; ++p)
        if (uint8_t(*p) >= 0x20 && *p != 0x7F) _scanner.dcsHead.push_back(*p);
}

void TerminalModel::endString(const char*& fed, const char* terminator, const char* after) {
    // libvterm 0.1.4 answers a status request (DCS $ q) it does not know through a printf
    // whose format wants a string where it passes a length: such a request ends here,
    // with the answer libvterm would give.
    static constexpr std::string_view kAnswered[] = {"$qm", "$qr", "$qs", "$q q", "$q\"q"};
    const bool unanswerable = _scanner.dcs && _scanner.dcsHead.starts_with("$q") &&
                              std::ranges::find(kAnswered, _scanner.dcsHead) == std::end(kAnswered);
    // Of a string too long to hold, libvterm kept only what came since the last write (and
    // what preceded a control, up to 64 bytes): that must not be read as a title or request.
    if (unanswerable || _scanner.stringLength > kMaxHeldString) {
        flushString(fed, terminator);
        dropFrom(fed, terminator);
        fed = after;
    }
    if (unanswerable) emit("\x1bP0$r\x1b\\");
    if (_scanner.dcs && _scanner.dcsHead == "$qm" && _vtPenStale && _scanner.stringLength <= kMaxHeldString) {
        // The pen is reported from libvterm's.
        flushToSequence(fed);
        syncVtermPen();
    }
    if (!unanswerable && _scanner.stringLength <= kMaxHeldString && _scanner.stringControls) {
        flushString(fed, terminator);
        flushTo(fed, after);
    }
}

void TerminalModel::flushString(const char*& fed, const char* to) {
    if (!_scanner.stringControls) return;
    flushToSequence(fed);
    std::string copy;
    const char* q = std::max(fed, _scanner.seqStart);
    if (q == _scanner.seqStart && q < to && *q == 0x1B) copy.push_back(*q++);  // the escape that opens it
    for (; q < to; ++q)
        if (uint8_t(*q) >= 0x20) copy.push_back(*q);
    feedText(copy);
    fed = to;
}

void TerminalModel::feedText(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(_vt, bytes.data(), bytes.size());
}

void TerminalModel::feedControls(const char* from, const char* to) {
    for (const char* q = from; q < to; ++q)
        if (uint8_t(*q) < 0x20 && *q != 0x1B && *q != 0x18 && *q != 0x1A) vterm_input_write(_vt, q, 1);
}

// Feeds what precedes the sequence; where that ends in a sequence the ESC starting
// this one cut short, CAN ends it first, or libvterm would join it to what we feed next.
void TerminalModel::flushToSequence(const char*& fed) {
    if (fed >= _scanner.seqStart) return;
    flushTo(fed, _scanner.seqStart);
    if (_scanner.seqRestarted) vterm_input_write(_vt, "\x18", 1);
}

void TerminalModel::replaceSequence(const char*& fed, const char* p, std::string_view with) {
    flushToSequence(fed);
    if (_scanner.csiControls) feedControls(_scanner.seqStart, p);
    feedText(with);
    fed = p;
}

// libvterm carries out SO and SI wherever they come, inside sequences and strings too.
void TerminalModel::noteShift(char c) {
    if (c == 0x0E) {  // SO: G1 into GL
        _gl = 1;
        _glIsG0 = false;
        _charsetsChanged = true;
    } else if (c == 0x0F) {  // SI: G0 back
        _gl = 0;
        _glIsG0 = true;
    }
}

}  // namespace halvo

#include "terminal/terminal_model.h"

#include "terminal/terminal_width.h"

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace halvo {

namespace {

uint32_t colorOf(const VTermColor& c) {
    if (c.type & VTERM_COLOR_DEFAULT_MASK) return TerminalColor::kDefault;
    if (VTERM_COLOR_IS_INDEXED(&c)) return TerminalColor::indexed(c.indexed.idx);
    return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Shorter stretches of plain text cost more to hand over to the lane than they save.
constexpr int kMinLaneRun = 16;

bool isPrintableAscii(char c) {
    return uint8_t(c) - 0x20u < 0x5Fu;
}

// Whether enough of what follows is text, CR and LF (across SGR sequences) to be worth
// the lane's probe and the catching up after it.
bool laneWorthIt(const char* q, const char* end) {
    int n = 0;
    while (q < end && n < kMinLaneRun) {
        if (isPrintableAscii(*q) || *q == '\r' || *q == '\n') {
            ++n;
            ++q;
        } else if (*q == 0x1B && end - q > 2 && q[1] == '[') {
            const char* s = q + 2;
            while (s < end && ((*s >= '0' && *s <= '9') || *s == ';' || *s == ':')) ++s;
            if (s == end || *s != 'm') break;
            q = s + 1;
        } else {
            break;
        }
    }
    return n >= kMinLaneRun;
}

// Where the unfinished end of a run of text [from, to) begins, as libvterm's UTF-8 decoder
// reads it (up to six bytes a character, FE and FF skipped): the last point at which it
// waited on nothing; null when it waits on nothing at `to`. The byte before the high
// bytes that end the run leaves nothing unfinished.
const char* unfinishedUtf8(const char* from, const char* to) {
    const char* q = to;
    while (q > from && uint8_t(q[-1]) >= 0x80) --q;
    const char* start = nullptr;
    int missing = 0;
    for (; q < to; ++q) {
        const unsigned char c = uint8_t(*q);
        if (c >= 0xC0 && c < 0xFE) {
            if (missing == 0) start = q;
            missing = c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : 5;
        } else if (c < 0xC0 && missing > 0) {
            --missing;
        }
    }
    return missing > 0 ? start : nullptr;
}

}  // namespace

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
        // Whole lines scrolling up are a wrap; anything else (insert mode) is counted.
        ++self(user)->_scrollCount;
        if (right != 0 || r.start_col != 0 || r.end_col != self(user)->_columns || down < 0)
            ++self(user)->_otherCount;
        return self(user)->onScrollRect(r.start_row, r.end_row, r.start_col, r.end_col, down, right);
    }
    static int moverect(VTermRect dest, VTermRect src, void* user) {
        ++self(user)->_otherCount;
        return self(user)->onMoveRect(dest.start_row, dest.end_row, dest.start_col, dest.end_col,
                                      src.start_row, src.start_col);
    }
    static int erase(VTermRect r, int, void* user) {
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

TerminalModel::TerminalModel(int columns, int rows, int maxLines)
    : _columns(std::clamp(columns, kMinColumns, kMaxSide)),
      _rows(std::clamp(rows, 1, kMaxSide)),
      _maxLines(std::max(maxLines, _rows)) {
    _primary.ring.resize(size_t(_maxLines));
    _primary.count = size_t(_rows);
    _alt.ring.resize(size_t(_rows));
    _alt.count = size_t(_rows);
    _damage.rows.assign(size_t(_rows), 0);

    _vt = vterm_new(_rows, _columns);
    vterm_set_utf8(_vt, 1);
    vterm_output_set_callback(_vt, &TerminalModelCallbacks::output, this);
    _state = vterm_obtain_state(_vt);
    vterm_state_set_callbacks(_state, &TerminalModelCallbacks::kState, this);
    vterm_state_reset(_state, 1);
    _damage.all = true;
}

TerminalModel::~TerminalModel() {
    vterm_free(_vt);
}

// --- output of the remote side -------------------------------------------------

void TerminalModel::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (_held.empty()) {
        process(bytes);
    } else {
        std::string joined;
        joined.swap(_held);
        joined.append(bytes);
        process(joined);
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

void TerminalModel::process(std::string_view s) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    const char* fed = begin;  // everything before this went to libvterm (or was dropped)

    auto isAbort = [](unsigned char c) { return c == 0x18 || c == 0x1A; };
    auto stringEnd = [&](const char* q) {
        while (q < end && *q != 0x07 && *q != 0x1B && !isAbort(uint8_t(*q))) ++q;
        return q;
    };

    // Where the latest run of text began: a high byte before it ended a sequence, and
    // libvterm took it as part of that sequence, not as the start of a character.
    const char* text = begin;
    while (p < end) {
        const Scan was = _scan;
        switch (_scan) {
            case Scan::ground: {
                const char* e = static_cast<const char*>(std::memchr(p, 0x1B, size_t(end - p)));
                if (!e) e = end;
                int gl = _gl;  // the set in use, as SO and SI in the text change it
                for (const char* q = p; q < e; ++q) {
                    const uint8_t c = uint8_t(*q);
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
                            if (whole && v >= kLeast[len] && v < 0x110000 && (v < 0xD800 || v > 0xDFFF))
                                checkCharacter(fed, p, q, len, v);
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
                scanText(fed, begin, p, e, end);
                if (e == end) {
                    p = end;
                    break;
                }
                if (e > p && uint8_t(e[-1]) >= 0x80) endUtf8(fed, p, e);
                if (_directText) {
                    if (const char* after = quickSgr(fed, e, end)) {
                        p = text = after;
                        // While the lane runs, its text and SGR alternate here, past the scanner;
                        // anything else goes back to it.
                        while (_lane && p < end) {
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
                        break;
                    }
                }
                _seqStart = e;
                _seqRestarted = false;
                p = _seqStart + 1;
                _scan = Scan::escape;
                break;
            }
            case Scan::escape: {
                const unsigned char c = uint8_t(*p++);
                if (c != '[') syncLane();
                if (c == '[') {
                    _scan = Scan::csi;
                    _csiLeader = _csiInter = 0;
                    _csiSeparators = _csiDigits = 0;
                    _csiControls = false;
                    _csiParams.clear();
                } else if (c == ']' || c == 'P') {
                    _scan = Scan::string;
                    _stringLength = 0;
                    _dcs = c == 'P';
                    _dcsHead.clear();
                } else if (c == '_' || c == '^' || c == 'X') {
                    // APC, PM and SOS strings: xterm shows nothing of them, libvterm would print them.
                    dropFrom(fed, _seqStart, p);
                    _scan = Scan::ignored;
                } else if (c == 0x1B) {
                    _seqStart = p - 1;
                    _seqRestarted = true;
                } else if (isAbort(c)) {
                    _scan = Scan::ground;
                } else if (c < 0x20 || c >= 0x7F) {
                    noteShift(char(c));
                    // C0 controls inside a sequence are executed and the sequence goes on;
                    // libvterm also passes over DEL and high bytes here, so "ESC DEL [" is
                    // still a CSI to it and must be to us.
                } else if (c < 0x30) {
                    _scan = Scan::escInter;
                    _csiInter = char(c);
                    _escInter = char(c);
                    _escInterCount = 1;
                } else {
                    _scan = Scan::ground;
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
                break;
            }
            case Scan::escInter: {
                const unsigned char c = uint8_t(*p++);
                noteShift(char(c));
                if (c == 0x1B) {
                    _seqStart = p - 1;
                    _seqRestarted = true;
                    _scan = Scan::escape;
                } else if (c == '[' || c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                    // libvterm opens these after intermediates too ("ESC - [" is a CSI to it).
                    --p;
                    _scan = Scan::escape;
                } else if (c >= 0x20 && c < 0x30) {
                    _csiInter = char(0x7F);
                    ++_escInterCount;
                } else if (isAbort(c) || (c >= 0x30 && c < 0x7F)) {
                    _scan = Scan::ground;
                    if (!isAbort(c)) escFinal(char(c));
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
                break;
            }
            case Scan::csi: {
                if (!_csiInter && uint8_t(*p) - 0x30u < 0x0Cu) {
                    // Digits, ':' and ';' in one go, up to where the argument limits drop
                    // the sequence (that byte goes the long way).
                    const char* q = p;
                    int separators = _csiSeparators, digits = _csiDigits;
                    for (; q < end; ++q) {
                        if (uint8_t(*q) - 0x30u < 10u) {
                            if (digits == kMaxCsiDigits) break;
                            ++digits;
                        } else if (*q == ';' || *q == ':') {
                            if (separators == kMaxCsiSeparators) break;
                            ++separators;
                            digits = 0;
                        } else {
                            break;
                        }
                    }
                    if (q > p) {
                        _csiParams.append(p, q);
                        _csiSeparators = separators;
                        _csiDigits = digits;
                        p = q;
                        break;
                    }
                }
                const unsigned char c = uint8_t(*p++);
                // SGR sets only the pen: the lane goes on over it.
                if (_lane && (c < 0x20 || c > 0x3F) && !(c == 'm' && !_csiLeader && !_csiInter)) syncLane();
                noteShift(char(c));
                if (c < 0x20 && c != 0x1B && !isAbort(c)) _csiControls = true;
                if (c >= 0x30 && c <= 0x3F) {
                    // libvterm takes < = > ? only before any argument, and no parameter byte
                    // after an intermediate; it drops the sequence at such a byte and reads
                    // on as text.
                    const bool leader = c >= 0x3C;
                    if (_csiInter || (leader && !_csiParams.empty())) {
                        _scan = Scan::ground;
                        break;
                    }
                    if (c == ';' || c == ':') ++_csiSeparators;
                    _csiDigits = c <= '9' ? _csiDigits + 1 : 0;
                    if (!leader)
                        _csiParams.push_back(char(c));
                    else if (!_csiLeader)
                        _csiLeader = char(c);
                    if (_csiSeparators > kMaxCsiSeparators || _csiDigits > kMaxCsiDigits) {
                        dropFrom(fed, _seqStart, p);
                        _dropUntil = 0x40;
                        _scan = Scan::csiDropped;
                    }
                } else if (c >= 0x20 && c < 0x30) {
                    _csiInter = _csiInter ? char(0x7F) : char(c);
                } else if (c >= 0x40 && c < 0x7F) {
                    _scan = Scan::ground;
                    csiAction(char(c), fed, p);
                } else if (c == 0x1B) {
                    _seqStart = p - 1;
                    _seqRestarted = true;
                    _scan = Scan::escape;
                } else if (isAbort(c) || c >= 0x80) {
                    _scan = Scan::ground;  // a high byte too ends it, as above
                }
                break;
            }
            case Scan::csiDropped: {
                const unsigned char c = uint8_t(*p++);
                if (c == 0x1B) {
                    fed = _seqStart = p - 1;
                    _scan = Scan::escape;
                } else if (isAbort(c) || (c >= _dropUntil && c < 0x7F)) {
                    fed = p;
                    _scan = Scan::ground;
                }
                break;
            }
            case Scan::string: {
                const char* q = stringEnd(p);
                for (const char* r = p; r < q; ++r) noteShift(*r);
                if (_dcs) readDcs(p, q);
                _stringLength += size_t(q - p);
                p = q;
                if (p == end) break;
                const char c = *p++;
                if (c == 0x07) endString(fed, p - 1, p);
                _scan = c == 0x1B ? Scan::stringEsc : Scan::ground;
                break;
            }
            case Scan::stringEsc: {
                if (*p == '\\') {
                    endString(fed, p - 1, p + 1);
                    ++p;
                    _scan = Scan::ground;
                } else {
                    // Another sequence ends the string unfinished and begins anew. libvterm
                    // 0.1.4 keeps the string open over NUL, DEL or a control after the
                    // escape, and a backslash then ends it at length -1: it copies what
                    // follows the backslash into the string. CAN closes the string first.
                    dropFrom(fed, p - 1);
                    _seqStart = p - 1;
                    _scan = Scan::escape;
                }
                break;
            }
            case Scan::ignored: {
                p = stringEnd(p);
                if (p == end) break;
                if (*p++ == 0x1B) {
                    _scan = Scan::ignoredEsc;
                } else {
                    _scan = Scan::ground;
                    fed = p;
                }
                break;
            }
            case Scan::ignoredEsc: {
                if (*p == '\\') {
                    ++p;
                    fed = p;
                    _scan = Scan::ground;
                } else {
                    // An escape sequence ends the ignored string; it is handled as usual.
                    fed = _seqStart = p - 1;
                    _scan = Scan::escape;
                }
                break;
            }
        }
        // An unfinished sequence is held back and scanned again with each write: past
        // this length it would cost time and memory without end, so it is dropped.
        if ((_scan == Scan::escape || _scan == Scan::escInter || _scan == Scan::csi) &&
            size_t(p - _seqStart) > kMaxSequenceLength) {
            dropFrom(fed, _seqStart, p);
            _dropUntil = _scan == Scan::csi ? 0x40 : 0x30;
            _scan = Scan::csiDropped;
        }
        if (was != Scan::ground && _scan == Scan::ground) text = p;
    }

    // Hold back an incomplete sequence (or character) so that libvterm never sees a
    // sequence split across two writes.
    const char* keep = end;
    switch (_scan) {
        case Scan::escape:
        case Scan::escInter:
        case Scan::csi:
            keep = _seqStart;
            break;
        case Scan::csiDropped:
            fed = end;
            break;
        case Scan::string:
            if (_stringLength <= kMaxHeldString) keep = _seqStart;
            break;
        case Scan::stringEsc:
            // Past the cap only the escape waits: libvterm must see it with the byte after it.
            keep = _stringLength <= kMaxHeldString ? _seqStart : end - 1;
            break;
        case Scan::ignored:
            fed = end;
            break;
        case Scan::ignoredEsc:
            fed = keep = end - 1;
            break;
        case Scan::ground:
            // The rest of a character may come with the next write: held from where
            // libvterm waits on nothing, unless that is more than a character long.
            text = std::max(text, fed);
            if (const char* start = unfinishedUtf8(text, end)) {
                if (end - start <= 6)
                    keep = start;
                else
                    endUtf8(fed, text, end);
            }
            break;
    }
    const bool cut = keep < end && keep == _seqStart && _seqRestarted && fed < keep;
    feed(fed, keep);
    if (cut) vterm_input_write(_vt, "\x18", 1);  // as in flushToSequence
    if (keep < end) {
        _held.assign(keep, end);
        // A held escape goes on inside its string; anything else is scanned again from its start.
        _scan = _scan == Scan::ignoredEsc                                    ? Scan::ignored
                : _scan == Scan::stringEsc && _stringLength > kMaxHeldString ? Scan::string
                                                                             : Scan::ground;
    }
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
    if (differs < 0 && !standIn && !wideUnwrapped) [[likely]]
        return;
    syncLane();
    endUtf8(fed, from, q);
    flushTo(fed, q);
    // With autowrap off, a double-width character that does not fit is dropped, as in
    // xterm (libvterm would wrap it all the same).
    if (wideUnwrapped && _cursorColumn + 2 > _columns) {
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
    for (; p < to && _dcsHead.size() < 5; ++p)
        if (uint8_t(*p) >= 0x20 && *p != 0x7F) _dcsHead.push_back(*p);
}

void TerminalModel::endString(const char*& fed, const char* terminator, const char* after) {
    // libvterm 0.1.4 answers a status request (DCS $ q) it does not know through a printf
    // whose format wants a string where it passes a length: such a request ends here,
    // with the answer libvterm would give.
    static constexpr std::string_view kAnswered[] = {"$qm", "$qr", "$qs", "$q q", "$q\"q"};
    const bool unanswerable =
        _dcs && _dcsHead.starts_with("$q") && std::ranges::find(kAnswered, _dcsHead) == std::end(kAnswered);
    // Of a string too long to hold, libvterm kept only what came since the last write (and
    // what preceded a control, up to 64 bytes): that must not be read as a title or request.
    if (unanswerable || _stringLength > kMaxHeldString) {
        dropFrom(fed, terminator);
        fed = after;
    }
    if (unanswerable) emit("\x1bP0$r\x1b\\");
    if (_dcs && _dcsHead == "$qm" && _vtPenStale && _stringLength <= kMaxHeldString) {
        // The pen is reported from libvterm's.
        flushToSequence(fed);
        syncVtermPen();
    }
}

namespace {

// The numbers of a CSI's parameters separated by ';' (-1 for an empty one; a
// parameter with ':' sub-parameters counts by its first value).
std::vector<int> numbersOf(std::string_view params) {
    std::vector<int> out;
    int v = -1;
    bool sub = false;
    for (size_t i = 0; i <= params.size(); ++i) {
        const char c = i < params.size() ? params[i] : ';';
        if (c == ';') {
            out.push_back(v);
            v = -1;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (!sub && c >= '0' && c <= '9') {
            v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 100000);
        }
    }
    return out;
}

}  // namespace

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
    if (fed >= _seqStart) return;
    flushTo(fed, _seqStart);
    if (_seqRestarted) vterm_input_write(_vt, "\x18", 1);
}

void TerminalModel::replaceSequence(const char*& fed, const char* p, std::string_view with) {
    flushToSequence(fed);
    if (_csiControls) feedControls(_seqStart, p);
    feedText(with);
    fed = p;
}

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
    for (int mode : numbersOf(_csiParams)) {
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
    const std::vector<int> n = numbersOf(_csiParams);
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
            const std::vector<int> n = numbersOf(_csiParams);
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
                const std::vector<int> n = numbersOf(_csiParams);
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
                const std::vector<int> n = numbersOf(_csiParams);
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

// Printable ASCII, CR and LF are the bulk of most output, and libvterm spends most of its
// time on them, a byte at a time. Where nothing can change how they are placed, the model
// places them itself ("the lane") and brings libvterm's cursor up to date only when
// something else arrives. SGR sequences still go to libvterm meanwhile: they only set the
// pen. The lane begins with a probe: one character goes through libvterm and must land
// plainly, one column on, on the cursor's line, with no insert mode moving anything.
void TerminalModel::scanText(const char*& fed, const char* begin, const char* from, const char* to,
                             const char* end) {
    for (const char* q = from; q < to;) {
        if (_lane) {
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

bool TerminalModel::enterLane(const char*& fed, const char* probe) {
    flushTo(fed, probe);
    // Within a smaller scroll region libvterm would bound the cursor moves that bring it
    // up to date to that region (with origin mode on), wherever the cursor was.
    if (!scrollRegionIsScreen()) return false;
    const uint64_t glyphs = _glyphCount, others = _otherCount;
    flushTo(fed, probe + 1);
    // Placed just before the cursor (after a wrap, if one was due) with nothing else moved,
    // and with no wrap pending now.
    if (_glyphCount != glyphs + 1 || _otherCount != others || _lastGlyphWidth != 1 || _cursorColumn < 1 ||
        _cursorColumn + 1 >= _columns ||
        screenLine(_cursorRow).cellAt(_cursorColumn - 1).ch() != char32_t(uint8_t(*probe)))
        return false;
    _lane = true;
    _laneRow = _cursorRow;
    _laneWrote = false;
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
            const int row = _cursorRow;
            int column = _cursorColumn;
            const char* const start = p;
            const char* const stop = p + std::min<ptrdiff_t>(to - p, _columns - 1 - column);
            while (p < stop && isPrintableAscii(*p)) ++p;
            if (p == start) break;
            TerminalLine& l = this->row(row);
            if ((column > 0 || _wrapCandidate < 0) && size_t(column) == l.cells.size()) {
                // Appended to the end of the line, the common case: no cell to clear first.
                TerminalCell* out = l.cells.appendUnset(size_t(p - start), size_t(_columns));
                const uint32_t attrs = TerminalCell::pack(0, _penAttrs);
                for (const char* c = start; c < p; ++c)
                    *out++ = TerminalCell{attrs | uint8_t(*c), _penFg, _penBg};
                column += int(p - start);
                _lastGlyphWidth = 1;
                _damage.rows[size_t(row)] = 1;
                if (column == _columns - 1) {  // as onPutGlyph: a double-width character next wraps
                    _wrapCandidate = _active->dropped + int64_t(_active->count) - _rows + row;
                    _wrapColumn = column;
                }
            } else {
                for (const char* c = start; c < p; ++c) putNarrow(char32_t(uint8_t(*c)), row, column++);
            }
            _laneWrote = true;
            _laneLast = p[-1];
            _laneLastRow = row;
            _laneLastColumn = column - 1;
            if (_wrapCandidate < 0 && !_marginPending) {
                _cursorColumn = column;  // along the row, which is marked already
                _damage.cursor = true;
            } else {
                onMoveCursor(row, column, true);
            }
        } else if (*p == '\r') {
            if (_cursorColumn != 0) onMoveCursor(_cursorRow, 0, true);
            ++p;
        } else if (*p == '\n' && _cursorColumn == 0) {
            // At column 0 newline mode changes nothing, and the scroll region is the screen.
            if (_cursorRow == _rows - 1)
                TerminalModelCallbacks::scrollrect(VTermRect{0, _rows, 0, _columns}, 1, 0, this);
            else
                onMoveCursor(_cursorRow + 1, 0, true);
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
    if (!_lane) return;
    _lane = false;
    char bytes[64];
    char* out = bytes;
    int row = _laneRow;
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
    if (_laneWrote) {
        moveTo(_laneLastRow, _laneLastColumn);
        *out++ = _laneLast;
    }
    if (!_laneWrote || _laneLastRow != _cursorRow || _laneLastColumn + 1 != _cursorColumn)
        moveTo(_cursorRow, _cursorColumn);
    _quiet = true;
    vterm_input_write(_vt, bytes, size_t(out - bytes));
    _quiet = false;
}

bool TerminalModel::scrollRegionIsScreen() {
    if (!_regionKnown) {
        std::string answer;
        std::string* const capture = std::exchange(_capture, &answer);
        vterm_input_write(_vt, "\x1bP$qr\x1b\\", 7);
        _capture = capture;
        _regionIsScreen = answer.find("1$r1;" + std::to_string(_rows) + "r") != std::string::npos;
        _regionKnown = true;
    }
    return _regionIsScreen;
}

void TerminalModel::clearScrollback() {
    const size_t gone = _primary.dropAllBut(size_t(_rows));
    if (_active == &_primary) {
        _damage.dropped += int64_t(gone);
        _damage.all = true;
    }
}

// --- libvterm state callbacks -----------------------------------------------------

inline int TerminalModel::putNarrow(char32_t ch, int r, int col) {
    // At column 0 a pending wrap candidate needs the full path, and so do the last two columns.
    if ((col > 0 || _wrapCandidate < 0) && col + 2 < _columns && unsigned(r) < unsigned(_rows)) [[likely]] {
        TerminalLine& l = row(r);
        if (size_t(col) == l.cells.size() && l.cells.size() < l.cells.capacity()) [[likely]] {
            _lastGlyphWidth = 1;
            l.cells.appendUnchecked(TerminalCell{TerminalCell::pack(ch, _penAttrs), _penFg, _penBg});
            _damage.rows[size_t(r)] = 1;
            return 1;
        }
    }
    const uint32_t chars[2] = {uint32_t(ch), 0};
    return onPutGlyph(chars, 1, r, col);
}

int TerminalModel::onPutGlyph(const uint32_t* given, int width, int r, int col) {
    _lastGlyphWidth = width;
    if (unsigned(r) >= unsigned(_rows) || col < 0 || col + width > _columns || width < 1) {
        // A character wider than the screen is not shown; the text it was in does not run on.
        if (width > _columns) _wrapCandidate = -1;
        return 1;
    }
    // Stand-ins back to the characters they stand for; marks from the newest back.
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL + 1] = {};
    int count = 0, marks = 0;
    for (; count < VTERM_MAX_CHARS_PER_CELL && given[count]; ++count) {
        chars[count] = given[count];
        if (count > 0 && given[count] == kStandIn[0]) ++marks;
    }
    for (int i = 0, mark = 0; i < count; ++i) {
        if (chars[i] == kStandIn[1] || chars[i] == kStandIn[2]) {
            chars[i] = _standIn[chars[i] == kStandIn[1] ? 1 : 2];
        } else if (i > 0 && chars[i] == kStandIn[0]) {
            const int back = marks - mark++;
            chars[i] = back <= std::min(_marksInCount, 8) ? _marksIn[(_marksInCount - back) % 8] : 0xFFFD;
        }
    }
    if (col + width == _columns) {
        _marginPending = true;
        _marginLine = _active->dropped + int64_t(_active->count) - _rows + r;
        _marginColumn = col;
    }
    Buffer& b = *_active;
    const size_t index = b.count - size_t(_rows) + size_t(r);
    TerminalLine& l = b.at(index);
    if (col == 0 || col + width >= _columns - 1) [[unlikely]] {
        const int64_t number = b.dropped + int64_t(index);
        if (col == 0 && _wrapCandidate >= 0 && number == _wrapCandidate + 1 && index > 0)
            b.at(index - 1).wrapped = true;
        // A glyph in the last column leaves the cursor waiting on it for the wrap; one just
        // before leaves it in the last column, where a double-width character wraps too.
        _wrapCandidate = col + width >= _columns - 1 ? number : -1;
        _wrapColumn = col + width >= _columns ? col : _columns - 1;
    }

    const size_t c = size_t(col);
    l.extend(c + size_t(width), size_t(_columns));
    TerminalCell* cells = l.cells.data();
    // Overwriting half of a double-width character blanks its other half.
    if (cells[c].has(CellAttr::kWideTail) && c > 0) cells[c - 1] = TerminalCell::blank(cells[c - 1].bg);
    const size_t after = c + size_t(width);
    if (after < l.cells.size() && cells[after].has(CellAttr::kWideTail))
        cells[after] = TerminalCell::blank(cells[after].bg);

    uint32_t attrs = _penAttrs;
    if (width == 2) attrs |= CellAttr::kWide;
    if (chars[1] != 0) {
        attrs |= CellAttr::kCombined;
        std::u32string marks;
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && chars[i]; ++i) marks.push_back(char32_t(chars[i]));
        l.setMarks(col, std::move(marks));
    }
    cells[c] = TerminalCell{TerminalCell::pack(char32_t(chars[0]), attrs), _penFg, _penBg};
    if (width == 2)
        cells[c + 1] = TerminalCell{TerminalCell::pack(0, _penAttrs | CellAttr::kWideTail), _penFg, _penBg};
    _damage.rows[size_t(r)] = 1;
    return 1;
}

int TerminalModel::onMoveCursor(int row, int col, bool) {
    markRow(_cursorRow);
    markRow(row);
    if (_marginPending &&
        (col != _columns - 1 || _active->dropped + int64_t(_active->count) - _rows + row != _marginLine))
        _marginPending = false;
    // The cursor waiting in the last column keeps a possible wrap pending.
    if (_wrapCandidate >= 0 &&
        !(col == _wrapColumn && _active->dropped + int64_t(_active->count) - _rows + row == _wrapCandidate))
        _wrapCandidate = -1;
    _cursorRow = std::clamp(row, 0, _rows - 1);
    _cursorColumn = std::clamp(col, 0, _columns - 1);
    _damage.cursor = true;
    return 1;
}

void TerminalModel::pushLine() {
    if (_active->push(_penBg, _columns)) ++_damage.dropped;
}

void TerminalModel::scrollUp(int top, int bottom, int n, bool intoScrollback) {
    n = std::min(n, bottom - top);
    if (intoScrollback) {
        for (int i = 0; i < n; ++i) pushLine();
        if (_active == &_primary) _damage.scrolled += n;
        _damage.all = true;
        return;
    }
    for (int r = top; r < bottom - n; ++r) std::swap(row(r), row(r + n));
    for (int r = bottom - n; r < bottom; ++r) row(r).clear(_penBg);
    for (int r = top; r < bottom; ++r) markRow(r);
}

void TerminalModel::scrollDown(int top, int bottom, int n) {
    n = std::min(n, bottom - top);
    for (int r = bottom - 1; r >= top + n; --r) std::swap(row(r), row(r - n));
    for (int r = top; r < top + n; ++r) row(r).clear(_penBg);
    for (int r = top; r < bottom; ++r) markRow(r);
}

int TerminalModel::onScrollRect(int top, int bottom, int left, int right, int down, int rightward) {
    top = std::max(top, 0);
    bottom = std::min(bottom, _rows);
    left = std::max(left, 0);
    right = std::min(right, _columns);
    if (top >= bottom || left >= right || (down == 0 && rightward == 0)) return 1;
    if (left == 0 && right == _columns && rightward == 0) {
        if (down > 0)
            scrollUp(top, bottom, down, top == 0 && bottom == _rows && !_editingLines);
        else
            scrollDown(top, bottom, -down);
        return 1;
    }
    // A part of the width (insert or delete characters, left and right margins):
    // move the cells through a copy and blank what was uncovered. A double-width
    // character across either edge is cleared whole first.
    for (int r = top; r < bottom; ++r) {
        TerminalLine& l = row(r);
        for (const int edge : {left, right}) {
            if (size_t(edge) < l.cells.size() && edge > 0 && l.cells[size_t(edge)].has(CellAttr::kWideTail)) {
                l.cells[size_t(edge - 1)] = TerminalCell::blank(l.cells[size_t(edge - 1)].bg);
                l.cells[size_t(edge)] = TerminalCell::blank(l.cells[size_t(edge)].bg);
            }
        }
    }
    const int w = right - left, h = bottom - top;
    std::vector<TerminalCell> copy(size_t(w * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) copy[size_t(r * w + c)] = row(top + r).cellAt(left + c);
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(top + r);
        l.extend(size_t(right), size_t(_columns));
        for (int c = 0; c < w; ++c) {
            const int sr = r + down, sc = c + rightward;
            l.cells[size_t(left + c)] = sr >= 0 && sr < h && sc >= 0 && sc < w ? copy[size_t(sr * w + sc)]
                                                                               : TerminalCell::blank(_penBg);
        }
        // A double-width character cut at either edge loses its other half.
        if (l.cells[size_t(left)].has(CellAttr::kWideTail))
            l.cells[size_t(left)] = TerminalCell::blank(_penBg);
        if (l.cells[size_t(right - 1)].has(CellAttr::kWide))
            l.cells[size_t(right - 1)] = TerminalCell::blank(_penBg);
        markRow(top + r);
    }
    return 1;
}

int TerminalModel::onMoveRect(int dTop, int dBottom, int dLeft, int dRight, int sTop, int sLeft) {
    const int h = dBottom - dTop, w = dRight - dLeft;
    if (h <= 0 || w <= 0) return 1;
    std::vector<TerminalCell> copy(size_t(w * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) copy[size_t(r * w + c)] = row(sTop + r).cellAt(sLeft + c);
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(dTop + r);
        l.extend(size_t(dRight), size_t(_columns));
        std::copy_n(copy.begin() + r * w, w, l.cells.begin() + dLeft);
        markRow(dTop + r);
    }
    return 1;
}

void TerminalModel::eraseCells(TerminalLine& l, int from, int to, uint32_t bg) {
    if (to >= _columns) {
        if (from <= 0) {
            l.clear(bg);
            return;
        }
        const size_t f = size_t(from);
        if (l.cells.size() > f) {
            if (l.cells[f].has(CellAttr::kWideTail)) l.cells[f - 1] = TerminalCell::blank(bg);
            l.cells.resize(f);
        } else {
            l.extend(f, size_t(_columns));
        }
        l.fill = bg;
        l.wrapped = false;
        return;
    }
    l.extend(size_t(to), size_t(_columns));
    if (from > 0 && l.cells[size_t(from)].has(CellAttr::kWideTail))
        l.cells[size_t(from - 1)] = TerminalCell::blank(bg);
    if (size_t(to) < l.cells.size() && l.cells[size_t(to)].has(CellAttr::kWideTail))
        l.cells[size_t(to)] = TerminalCell::blank(bg);
    std::fill(l.cells.begin() + from, l.cells.begin() + to, TerminalCell::blank(bg));
}

int TerminalModel::onErase(int top, int bottom, int left, int right) {
    top = std::max(top, 0);
    bottom = std::min(bottom, _rows);
    left = std::max(left, 0);
    // libvterm 0.1.4 erases from the cursor to the middle of a double-width line even
    // when the cursor is past it (ECH after ESC # 6).
    if (left >= right) return 1;
    for (int r = top; r < bottom; ++r) {
        eraseCells(row(r), left, right, _penBg);
        markRow(r);
    }
    return 1;
}

int TerminalModel::onSetPenAttr(int attr, const void* value) {
    const VTermValue* v = static_cast<const VTermValue*>(value);
    auto flag = [&](uint32_t bit, bool on) { _penAttrs = on ? (_penAttrs | bit) : (_penAttrs & ~bit); };
    switch (attr) {
        case VTERM_ATTR_BOLD:
            flag(CellAttr::kBold, v->boolean);
            break;
        case VTERM_ATTR_UNDERLINE:
            flag(CellAttr::kUnderline, v->number == 1 || v->number == 3);
            flag(CellAttr::kDoubleUnderline, v->number == 2);
            break;
        case VTERM_ATTR_ITALIC:
            flag(CellAttr::kItalic, v->boolean);
            break;
        case VTERM_ATTR_BLINK:
            flag(CellAttr::kBlink, v->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            flag(CellAttr::kReverse, v->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            flag(CellAttr::kStrike, v->boolean);
            break;
        case VTERM_ATTR_FOREGROUND:
            _penFg = colorOf(v->color) | (_penFg & TerminalColor::kConceal);
            break;
        case VTERM_ATTR_FONT:
            _penFont = uint8_t(v->number);
            break;
        case VTERM_ATTR_BACKGROUND:
            _penBg = colorOf(v->color);
            break;
        default:
            break;
    }
    return 1;
}

int TerminalModel::onSetTermProp(int prop, const void* value) {
    const VTermValue* v = static_cast<const VTermValue*>(value);
    switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            _cursorVisible = v->boolean;
            _damage.cursor = true;
            break;
        case VTERM_PROP_CURSORBLINK:
            _cursorBlink = v->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            // As xterm: 1049 clears the alternate screen on the way in, 1047 on the way
            // out, 47 never.
            if (v->boolean && _active != &_alt) {
                if (_altMode != 47 && _altMode != 1047)
                    for (TerminalLine& l : _alt.ring) l.clear(TerminalColor::kDefault);
                _active = &_alt;
            } else if (!v->boolean) {
                if (_altMode == 1047 && _active == &_alt)
                    for (TerminalLine& l : _alt.ring) l.clear(TerminalColor::kDefault);
                _active = &_primary;
            }
            _marginPending = false;
            _wrapCandidate = -1;
            _damage.all = true;
            break;
        case VTERM_PROP_TITLE:
            _title = v->string ? v->string : "";
            notify(&Observer::title, _title);
            break;
        case VTERM_PROP_REVERSE:
            _reverse = v->boolean;
            _damage.all = true;
            break;
        case VTERM_PROP_MOUSE:
            _mouseMode = v->number == VTERM_PROP_MOUSE_CLICK  ? TerminalMouseMode::click
                         : v->number == VTERM_PROP_MOUSE_DRAG ? TerminalMouseMode::drag
                         : v->number == VTERM_PROP_MOUSE_MOVE ? TerminalMouseMode::move
                                                              : TerminalMouseMode::none;
            break;
        default:
            break;
    }
    return 1;
}

// --- size ---------------------------------------------------------------------------

void TerminalModel::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
    columns = std::clamp(columns, kMinColumns, kMaxSide);
    rows = std::clamp(rows, 1, kMaxSide);
    if (columns == _columns && rows == _rows) return;
    syncLane();
    _regionKnown = false;
    vterm_set_size(_vt, rows, columns);
    // libvterm 0.1.4 keeps a scroll region that no longer fits and then moves memory
    // by a negative size; xterm drops the region on resize anyway. Resetting it homes
    // the cursor, so put the cursor back.
    const std::string reset =
        "\x1b[r\x1b[" + std::to_string(_cursorRow + 1) + ";" + std::to_string(_cursorColumn + 1) + "H";
    vterm_input_write(_vt, reset.data(), reset.size());
    ++_changeCount;
    spreadDamage();
    notify(&Observer::resized, _columns, _rows, pixelWidth, pixelHeight);
    notify(&Observer::changed);
}

// --- observers ----------------------------------------------------------------------

TerminalModel::ObserverId TerminalModel::addObserver(Observer observer) {
    const ObserverId id = _nextObserver++;
    _observers.emplace_back(id, std::move(observer));
    return id;
}

void TerminalModel::removeObserver(ObserverId id) {
    auto it =
        std::find_if(_observers.begin(), _observers.end(), [id](const auto& o) { return o.first == id; });
    std::erase_if(_readers, [id](const auto& r) { return r.first == id; });
    if (it == _observers.end()) return;
    // While observers are being told, the entry is only emptied so that the loop's
    // indexes stay valid; it is swept once the outermost loop ends.
    if (_notifying > 0) {
        it->first = 0;
        it->second = Observer{};
    } else {
        _observers.erase(it);
    }
}

template <typename Event, typename... Args>
void TerminalModel::notify(Event Observer::*event, const Args&... args) {
    if (_observers.empty()) return;
    ++_notifying;
    // Observers added meanwhile are told from the next event on.
    const size_t count = _observers.size();
    for (size_t i = 0; i < count; ++i) {
        // A copy: the observer may remove itself (and so destroy the function) while it runs.
        if (_observers[i].first == 0 || !(_observers[i].second.*event)) continue;
        const Event call = _observers[i].second.*event;
        call(args...);
    }
    if (--_notifying == 0) std::erase_if(_observers, [](const auto& o) { return o.first == 0; });
}

void TerminalModel::resizeBuffers(int newRows, int newColumns, int* deltaRow) {
    const int oldRows = _rows;
    _primary.linearize();
    _alt.linearize();
    const bool alt = altScreen();
    Buffer& p = _primary;
    if (newRows > _maxLines) {
        _maxLines = newRows;
        p.ring.resize(size_t(_maxLines));
    }

    if (newRows < oldRows) {
        int excess = oldRows - newRows;
        if (!alt) {
            // Lines under the cursor go first, so the cursor keeps its line; only what
            // is still too much scrolls into the scrollback.
            const int below = std::min(excess, oldRows - 1 - _cursorRow);
            for (int i = 0; i < below; ++i) p.ring[--p.count] = TerminalLine{};
            *deltaRow = -(excess - below);
        }
    } else if (newRows > oldRows) {
        const int add = newRows - oldRows;
        const int pull = std::min<int>(add, int(p.count) - oldRows);  // lines back from the scrollback
        if (!alt) *deltaRow = pull;
        size_t grow = size_t(add - pull);
        if (p.count + grow > p.ring.size()) {
            const size_t gone = p.count + grow - p.ring.size();
            std::rotate(p.ring.begin(), p.ring.begin() + ptrdiff_t(gone),
                        p.ring.begin() + ptrdiff_t(p.count));
            p.count -= gone;
            p.dropped += int64_t(gone);
        }
        for (size_t i = 0; i < grow; ++i) p.ring[p.count++].clear(TerminalColor::kDefault);
    }
    _alt.ring.resize(size_t(newRows));
    _alt.count = size_t(newRows);

    // Lines now on screen keep no cells past the right margin.
    auto clip = [&](Buffer& b) {
        for (size_t i = b.count - size_t(newRows); i < b.count; ++i) {
            TerminalLine& l = b.ring[i];
            if (l.cells.size() > size_t(newColumns)) {
                l.cells.resize(size_t(newColumns));
                if (l.cells.back().has(CellAttr::kWide))
                    l.cells.back() = TerminalCell::blank(l.cells.back().bg);
            }
        }
    };
    _rows = newRows;
    _columns = newColumns;
    clip(p);
    clip(_alt);
    _cursorRow = std::clamp(_cursorRow + *deltaRow, 0, _rows - 1);
    _cursorColumn = std::clamp(_cursorColumn, 0, _columns - 1);
    _wrapCandidate = -1;
    _damage.rows.assign(size_t(_rows), 0);
    _damage.all = true;
}

// --- input towards the remote side -------------------------------------------------

void TerminalModel::emit(std::string_view bytes) {
    if (_capture)
        _capture->append(bytes);
    else if (onOutput)
        onOutput(bytes);
}

void TerminalModel::paste(std::string_view text) {
    // Line ends are sent as Enter would send them.
    std::string body;
    body.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        body.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    std::string out;
    _capture = &out;
    vterm_keyboard_start_paste(_vt);
    const bool bracketed = !out.empty();
    if (bracketed) {
        // The pasted text must not be able to end the bracket early (or open another).
        for (bool found = true; found;) {
            found = false;
            for (std::string_view marker : {"\x1b[201~", "\x1b[200~"}) {
                for (size_t at; (at = body.find(marker)) != std::string::npos;) {
                    body.erase(at, marker.size());
                    found = true;
                }
            }
        }
    }
    out += body;
    vterm_keyboard_end_paste(_vt);
    _capture = nullptr;
    if (!out.empty()) emit(out);
}

void TerminalModel::typeText(std::string_view text) {
    if (!text.empty()) emit(text);
}

void TerminalModel::typeChar(char32_t c, int modifiers) {
    if (modifiers & TerminalModifier::kCtrl) {
        // The control characters xterm sends for Ctrl with a letter or symbol.
        int code = -1;
        const char32_t lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (lower >= 'a' && lower <= 'z')
            code = int(lower & 0x1F);
        else if (c == '@' || c == ' ' || c == '2')
            code = 0;
        else if (c == '[' || c == '3')
            code = 0x1B;
        else if (c == '\\' || c == '4')
            code = 0x1C;
        else if (c == ']' || c == '5')
            code = 0x1D;
        else if (c == '^' || c == '6' || c == '~')
            code = 0x1E;
        else if (c == '_' || c == '/' || c == '7')
            code = 0x1F;
        else if (c == '8' || c == '?')
            code = 0x7F;
        if (code >= 0) {
            std::string out;
            if (modifiers & TerminalModifier::kAlt) out.push_back('\x1b');
            out.push_back(char(code));
            emit(out);
            return;
        }
    }
    vterm_keyboard_unichar(_vt, uint32_t(c), VTermModifier(modifiers & 7));
}

void TerminalModel::typeKey(TerminalKey key, int modifiers, int functionNumber) {
    VTermKey k = VTERM_KEY_NONE;
    switch (key) {
        case TerminalKey::enter:
            k = VTERM_KEY_ENTER;
            break;
        case TerminalKey::tab:
            k = VTERM_KEY_TAB;
            break;
        case TerminalKey::backspace:
            k = VTERM_KEY_BACKSPACE;
            break;
        case TerminalKey::escape:
            k = VTERM_KEY_ESCAPE;
            break;
        case TerminalKey::up:
            k = VTERM_KEY_UP;
            break;
        case TerminalKey::down:
            k = VTERM_KEY_DOWN;
            break;
        case TerminalKey::left:
            k = VTERM_KEY_LEFT;
            break;
        case TerminalKey::right:
            k = VTERM_KEY_RIGHT;
            break;
        case TerminalKey::insert:
            k = VTERM_KEY_INS;
            break;
        case TerminalKey::del:
            k = VTERM_KEY_DEL;
            break;
        case TerminalKey::home:
            k = VTERM_KEY_HOME;
            break;
        case TerminalKey::end:
            k = VTERM_KEY_END;
            break;
        case TerminalKey::pageUp:
            k = VTERM_KEY_PAGEUP;
            break;
        case TerminalKey::pageDown:
            k = VTERM_KEY_PAGEDOWN;
            break;
        case TerminalKey::function:
            if (functionNumber < 1 || functionNumber > 12) return;
            k = VTermKey(VTERM_KEY_FUNCTION(functionNumber));
            break;
    }
    vterm_keyboard_key(_vt, k, VTermModifier(modifiers & 7));
}

void TerminalModel::setFocused(bool focused) {
    if (focused)
        vterm_state_focus_in(_state);
    else
        vterm_state_focus_out(_state);
}

void TerminalModel::mouseMove(int row, int column, int modifiers) {
    vterm_mouse_move(_vt, std::clamp(row, 0, _rows - 1), std::clamp(column, 0, _columns - 1),
                     VTermModifier(modifiers & 7));
}

void TerminalModel::mouseButton(int button, bool pressed, int modifiers) {
    vterm_mouse_button(_vt, button, pressed, VTermModifier(modifiers & 7));
}

// --- reading -------------------------------------------------------------------------

std::string TerminalModel::lineText(int index) const {
    if (index < 0 || index >= lineCount()) return {};
    return cellsText(line(index), 0, INT_MAX, true);
}

std::optional<int> TerminalModel::indexOf(TerminalPosition p) const {
    const int64_t i = p.line - _active->dropped;
    if (i < 0 || i >= int64_t(_active->count)) return std::nullopt;
    return int(i);
}

std::string TerminalModel::textBetween(TerminalPosition from, TerminalPosition to) const {
    if (to < from) std::swap(from, to);
    const int64_t first = _active->dropped, last = first + int64_t(_active->count) - 1;
    if (to.line < first || from.line > last) return {};
    if (from.line < first) from = {first, 0};
    if (to.line > last) to = {last, INT_MAX};
    std::string out;
    for (int64_t n = from.line; n <= to.line; ++n) {
        const TerminalLine& l = line(int(n - first));
        const bool lastLine = n == to.line;
        const bool joins = l.wrapped && !lastLine;
        out += cellsText(l, n == from.line ? from.column : 0, lastLine ? to.column : INT_MAX, !joins);
        if (!lastLine && !l.wrapped) out.push_back('\n');
    }
    return out;
}

namespace {

void mergeDamage(TerminalModel::Damage& into, const TerminalModel::Damage& d) {
    if (into.rows.size() != d.rows.size()) {
        into.rows.assign(d.rows.size(), 0);
        into.all = true;
    }
    into.all |= d.all;
    into.scrolled += d.scrolled;
    into.dropped += d.dropped;
    into.cursor |= d.cursor;
    for (size_t r = 0; r < d.rows.size(); ++r) into.rows[r] |= d.rows[r];
}

TerminalModel::Damage freshDamage(int rows) {
    TerminalModel::Damage d;
    d.rows.assign(size_t(rows), 0);
    return d;
}

}  // namespace

// The changes of the last write go to every reader's own account.
void TerminalModel::spreadDamage() {
    mergeDamage(_untaken, _damage);
    for (auto& [id, damage] : _readers) mergeDamage(damage, _damage);
    _damage = freshDamage(_rows);
}

TerminalModel::Damage TerminalModel::takeDamage() {
    spreadDamage();
    return std::exchange(_untaken, freshDamage(_rows));
}

TerminalModel::Damage TerminalModel::takeDamage(ObserverId reader) {
    spreadDamage();
    auto it =
        std::find_if(_readers.begin(), _readers.end(), [&](const auto& r) { return r.first == reader; });
    if (it == _readers.end()) {
        // A new reader starts from the whole screen.
        _readers.emplace_back(reader, freshDamage(_rows));
        Damage all = freshDamage(_rows);
        all.all = true;
        return all;
    }
    return std::exchange(it->second, freshDamage(_rows));
}

}  // namespace halvo

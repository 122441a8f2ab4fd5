// The scanner: it reads output into whole sequences before libvterm sees any of it,
// so that libvterm 0.1.4 is never handed what trips its memory faults, holds back what a
// write leaves unfinished, and passes each whole sequence to its action.
#include "terminal/terminal_bytes.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_model_parts.h"
#include "terminal/terminal_width.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace halvo {

namespace {

bool isAbort(unsigned char c) {
    return c == 0x18 || c == 0x1A;
}

// The end of a run of an OSC or DCS string's contents from `q`: at a C0 control, which
// ends it (BEL, ESC, CAN, SUB) or is ignored inside it.
const char* stringEnd(const char* q, const char* end) {
    while (q < end && uint8_t(*q) >= 0x20) ++q;
    return q;
}

// The same for an APC, PM or SOS string, which only ST ends (or CAN or SUB cuts short).
const char* ignoredEnd(const char* q, const char* end) {
    while (q < end && *q != 0x1B && !isAbort(uint8_t(*q))) ++q;
    return q;
}

}  // namespace

// --- output of the remote side -------------------------------------------------

void TerminalModel::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (_scanner.held.empty()) {
        process(bytes);
    } else {
        std::string joined;
        joined.swap(_scanner.held);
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
    // Everything before `fed` went to libvterm (or was dropped). `text` is where the
    // latest run of text began: a high byte before it ended a sequence, and libvterm
    // took it as part of that sequence, not as the start of a character.
    ScanRun r{s.data(), s.data() + s.size(), s.data(), s.data(), s.data()};
    if (_scanner.scan != Scan::ground) {
        // A string, or a sequence being dropped, goes on from the last write, where it
        // began: here it begins at the start.
        _scanner.seqStart = r.begin;
        _scanner.repeatAt = _scanner.repeatCarried ? r.begin : nullptr;
    }
    while (r.p < r.end) {
        const Scan was = _scanner.scan;
        switch (_scanner.scan) {
            case Scan::ground:
                scanGround(r);
                break;
            case Scan::escape:
                scanEscape(r);
                break;
            case Scan::escInter:
                scanEscInter(r);
                break;
            case Scan::csi:
                scanCsi(r);
                break;
            case Scan::csiDropped:
                scanCsiDropped(r);
                break;
            case Scan::string:
                scanString(r);
                break;
            case Scan::stringEsc:
                scanStringEsc(r);
                break;
            case Scan::ignored:
                scanIgnored(r);
                break;
            case Scan::ignoredEsc:
                scanIgnoredEsc(r);
                break;
        }
        // An unfinished sequence is held back and scanned again with each write: past
        // this length it would cost time and memory without end, so it is dropped. A CSI
        // is kept as what it says so far instead (see holdBack).
        if ((_scanner.scan == Scan::escape || _scanner.scan == Scan::escInter) &&
            size_t(r.p - _scanner.seqStart) > kMaxSequenceLength) {
            dropFrom(r.fed, _scanner.seqStart, r.p);
            _scanner.dropUntil = 0x30;
            _scanner.scan = Scan::csiDropped;
        }
        if (was != Scan::ground && _scanner.scan == Scan::ground) r.text = r.p;
    }
    holdBack(r);
    _scanner.repeatCarried = _scanner.scan != Scan::ground && _scanner.repeatAt == _scanner.seqStart;
    _scanner.repeatAt = nullptr;  // it points into this write
}

// Holds back an incomplete sequence (or character) so that libvterm never sees a
// sequence split across two writes.
void TerminalModel::holdBack(ScanRun& r) {
    const char*& fed = r.fed;
    const char* const end = r.end;
    const char* keep = end;
    const char* const text = r.text;
    switch (_scanner.scan) {
        case Scan::escape:
        case Scan::escInter:
        case Scan::csi:
            keep = _scanner.seqStart;
            break;
        case Scan::csiDropped:
            fed = end;
            break;
        case Scan::string:
            if (_scanner.stringLength <= kMaxHeldString)
                keep = _scanner.seqStart;
            else
                flushString(fed, end);
            break;
        case Scan::stringEsc:
            // Past the cap only the escape waits: libvterm must see it with the byte after it.
            keep = _scanner.stringLength <= kMaxHeldString ? _scanner.seqStart : end - 1;
            if (_scanner.stringLength > kMaxHeldString) flushString(fed, keep);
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
            r.text = std::max(r.text, fed);
            if (const char* start = unfinishedUtf8(r.text, end)) {
                if (end - start <= 6)
                    keep = start;
                else
                    endUtf8(fed, r.text, end);
            }
            break;
    }
    // A sequence held back is scanned again from its start with the next write, where
    // it needs to know what was printed before it.
    _scanner.lastPrinted = _scanner.scan == Scan::ground ? printedBefore(text, r.begin, keep)
                           : keep == _scanner.seqStart && _scanner.repeatAt == _scanner.seqStart
                               ? _scanner.repeatChar
                               : 0;
    const bool cut = keep < end && keep == _scanner.seqStart && _scanner.seqRestarted && fed < keep;
    feed(fed, keep);
    // A double-width character that text ended on in the last two columns waits for
    // the wrap as it would with the rest of the text in this write: a combining mark
    // whose bytes are held joins it there.
    if (_scanner.scan == Scan::ground && keep < end) settleWide();
    if (cut) vterm_input_write(_vt, "\x18", 1);  // as in flushToSequence
    if (_scanner.scan == Scan::csi && size_t(end - keep) > kMaxSequenceLength) {
        // A long CSI goes on as what it says so far, its arguments as kept: the controls
        // inside it have their effect now, as they would have had once it ended.
        feedControls(keep, end);
        _scanner.held = "\x1b[";
        if (_scanner.csiLeader) _scanner.held.push_back(_scanner.csiLeader);
        _scanner.held += _scanner.csiParams;
        if (_scanner.csiInter)
            _scanner.held += _scanner.csiInter == char(0x7F) ? "  " : std::string(1, _scanner.csiInter);
        _scanner.scan = Scan::ground;
        return;
    }
    if (keep < end) {
        _scanner.held.assign(keep, end);
        // A held escape goes on inside its string; anything else is scanned again from its start.
        _scanner.scan = _scanner.scan == Scan::ignoredEsc ? Scan::ignored
                        : _scanner.scan == Scan::stringEsc && _scanner.stringLength > kMaxHeldString
                            ? Scan::string
                            : Scan::ground;
    }
}

char32_t TerminalModel::printedBefore(const char* text, const char* begin, const char* at) const {
    // The last character with a width: the marks on it are not repeated, and bytes that
    // are no character showed as U+FFFD.
    while (at > text) {
        const char32_t c = lastCharacter(text, at);
        if (c == 0) return uint8_t(at[-1]) >= 0x80 ? 0xFFFD : 0;
        if (c < 0x300 || terminalCharWidth(c) != 0) return c;
        at -= c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return at == begin ? _scanner.lastPrinted : 0;
}

void TerminalModel::scanGround(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const begin = r.begin;
    const char* const end = r.end;
    const char* e = static_cast<const char*>(std::memchr(p, 0x1B, size_t(end - p)));
    if (!e) e = end;
    guardText(fed, p, e);
    scanText(fed, begin, p, e, end);
    if (e == end) {
        p = end;
        return;
    }
    if (e > p && uint8_t(e[-1]) >= 0x80) endUtf8(fed, p, e);
    _scanner.repeatChar = printedBefore(r.text, r.begin, e);
    _scanner.repeatAt = e;
    if (_directText && sgrAndLane(r, e)) return;
    _scanner.seqStart = e;
    _scanner.seqRestarted = false;
    p = _scanner.seqStart + 1;
    _scanner.scan = Scan::escape;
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
    const char* after = quickSgr(fed, e, end);
    if (!after) return false;
    p = text = after;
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
    return true;
}

void TerminalModel::scanEscape(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    if (c != '[') syncLane();
    if (c == '[') {
        _scanner.beginCsi(p - 1);
    } else if (c == ']' || c == 'P') {
        _scanner.beginString(c == 'P');
    } else if (c == '_' || c == '^' || c == 'X') {
        // APC, PM and SOS strings: xterm shows nothing of them, libvterm would print them.
        dropFrom(fed, _scanner.seqStart, p);
        _scanner.scan = Scan::ignored;
    } else if (c == 0x1B) {
        _scanner.restartAt(p - 1);
    } else if (isAbort(c)) {
        _scanner.scan = Scan::ground;
    } else if (c < 0x20 || c >= 0x7F) {
        noteShift(char(c));
        // C0 controls inside a sequence are executed and the sequence goes on;
        // libvterm also passes over DEL and high bytes here, so "ESC DEL [" is
        // still a CSI to it and must be to us.
    } else if (c < 0x30) {
        _scanner.scan = Scan::escInter;
        _scanner.csiInter = char(c);
        _scanner.escInter = char(c);
        _scanner.escInterCount = 1;
    } else {
        _scanner.scan = Scan::ground;
        escAction(c, fed, p);
    }
}

void TerminalModel::scanEscInter(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    noteShift(char(c));
    if (c == 0x1B) {
        _scanner.restartAt(p - 1);
        _scanner.scan = Scan::escape;
    } else if (c == '[' || c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        // libvterm opens these after intermediates too ("ESC - [" is a CSI to it).
        --p;
        _scanner.scan = Scan::escape;
    } else if (c >= 0x20 && c < 0x30) {
        _scanner.csiInter = char(0x7F);
        ++_scanner.escInterCount;
    } else if (isAbort(c) || (c >= 0x30 && c < 0x7F)) {
        _scanner.scan = Scan::ground;
        if (!isAbort(c)) escInterAction(c, fed, p);
    }
}

void TerminalModel::scanCsi(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    if (!_scanner.csiInter && uint8_t(*p) - 0x30u < 0x0Cu) {
        // Digits, ':' and ';' in one go.
        const char* const q = _scanner.readCsiArguments(p, end);
        if (q > p) {
            p = q;
            return;
        }
    }
    if (_scanner.csiInter && uint8_t(*p) - 0x20u < 0x10u) {
        // More intermediates, in one go.
        while (p < end && uint8_t(*p) - 0x20u < 0x10u) ++p;
        _scanner.csiInter = char(0x7F);
        return;
    }
    const unsigned char c = uint8_t(*p++);
    // SGR sets only the pen: the lane goes on over it.
    if (_lane && (c < 0x20 || c > 0x3F) && !(c == 'm' && !_scanner.csiLeader && !_scanner.csiInter))
        syncLane();
    noteShift(char(c));
    if (c < 0x20 && c != 0x1B && !isAbort(c)) _scanner.csiControls = true;
    if (c >= 0x30 && c <= 0x3F) {
        // libvterm takes < = > ? only before any argument, and no parameter byte
        // after an intermediate; it drops the sequence at such a byte and reads
        // on as text.
        const bool leader = c >= 0x3C;
        if (_scanner.csiInter || (leader && !_scanner.csiParams.empty())) {
            abandonCsi(fed, p);
            _scanner.scan = Scan::ground;
            return;
        }
        if (c == ';' || c == ':') ++_scanner.csiSeparators;
        _scanner.csiDigits = c <= '9' ? _scanner.csiDigits + 1 : 0;
        _scanner.csiLongest = std::max(_scanner.csiLongest, _scanner.csiDigits);
        if (!leader)
            _scanner.keepCsiParams(p - 1, p);
        else if (!_scanner.csiLeader)
            _scanner.csiLeader = char(c);
    } else if (c >= 0x20 && c < 0x30) {
        _scanner.csiInter = _scanner.csiInter ? char(0x7F) : char(c);
    } else if (c >= 0x40 && c < 0x7F) {
        _scanner.scan = Scan::ground;
        csiAction(char(c), fed, p);
    } else if (c == 0x1B) {
        abandonCsi(fed, p - 1);
        _scanner.restartAt(p - 1);
        _scanner.scan = Scan::escape;
    } else if (isAbort(c) || c >= 0x80) {
        abandonCsi(fed, p);
        _scanner.scan = Scan::ground;  // a high byte too ends it, as above
    }
}

// A CSI left unfinished reaches libvterm as it came, unless it has more arguments (or
// longer ones) than libvterm can read safely: then libvterm never sees it.
void TerminalModel::abandonCsi(const char*& fed, const char* until) {
    if (_scanner.csiTooLong()) dropFrom(fed, _scanner.seqStart, until);
}

void TerminalModel::scanCsiDropped(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    if (c == 0x1B) {
        fed = _scanner.seqStart = p - 1;
        _scanner.scan = Scan::escape;
    } else if (isAbort(c) || (c >= _scanner.dropUntil && c < 0x7F)) {
        fed = p;
        _scanner.scan = Scan::ground;
    }
}

void TerminalModel::scanString(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    const char* q = stringEnd(p, end);
    if (_scanner.dcs) readDcs(p, q);
    _scanner.stringLength += size_t(q - p);
    p = q;
    if (p == end) return;
    const char c = *p++;
    if ((c == 0x07 && _scanner.dcs) || (c != 0x07 && c != 0x1B && !isAbort(uint8_t(c)))) {
        // As in xterm, the other controls inside a string are ignored, and only ST ends a
        // DCS (BEL ends an OSC alone); libvterm carries them out, and ends any string at
        // BEL. It never sees them.
        _scanner.stringControls = true;
        if (_scanner.stringLength > kMaxHeldString) flushString(fed, p);  // fed as it comes
        ++_scanner.stringLength;
        return;
    }
    if (c == 0x07) endString(fed, p - 1, p);
    if (isAbort(uint8_t(c))) flushString(fed, p - 1);  // CAN or SUB cuts it short
    _scanner.scan = c == 0x1B ? Scan::stringEsc : Scan::ground;
}

void TerminalModel::scanStringEsc(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    if (*p == '\\') {
        endString(fed, p - 1, p + 1);
        ++p;
        _scanner.scan = Scan::ground;
    } else {
        // Another sequence ends the string unfinished and begins anew. libvterm
        // 0.1.4 keeps the string open over NUL, DEL or a control after the
        // escape, and a backslash then ends it at length -1: it copies what
        // follows the backslash into the string. CAN closes the string first.
        flushString(fed, p - 1);
        dropFrom(fed, p - 1);
        if (_scanner.repeatAt == _scanner.seqStart) _scanner.repeatAt = p - 1;
        _scanner.seqStart = p - 1;
        _scanner.scan = Scan::escape;
    }
}

void TerminalModel::scanIgnored(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    p = ignoredEnd(p, end);
    if (p == end) return;
    if (*p++ == 0x1B) {
        _scanner.scan = Scan::ignoredEsc;
    } else {
        _scanner.scan = Scan::ground;
        fed = p;
    }
}

void TerminalModel::scanIgnoredEsc(ScanRun& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    if (*p == '\\') {
        ++p;
        fed = p;
        _scanner.scan = Scan::ground;
    } else {
        // An escape sequence ends the ignored string; it is handled as usual.
        if (_scanner.repeatAt == _scanner.seqStart) _scanner.repeatAt = p - 1;
        fed = _scanner.seqStart = p - 1;
        _scanner.scan = Scan::escape;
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
    _screen.advanceCursor(_screen.columns() - 1);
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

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

// --- scanning output of the remote side ---------------------------------------

void TerminalScanner::process(TerminalModel& m, std::string_view s) {
    // Everything before `fed` went to libvterm (or was dropped). `text` is where the
    // latest run of text began: a high byte before it ended a sequence, and libvterm
    // took it as part of that sequence, not as the start of a character.
    Run r{s.data(), s.data() + s.size(), s.data(), s.data(), s.data()};
    if (scan != Scan::ground) {
        // A string, or a sequence being dropped, goes on from the last write, where it
        // began: here it begins at the start.
        seqStart = r.begin;
        repeatAt = repeatCarried ? r.begin : nullptr;
    }
    while (r.p < r.end) {
        const Scan was = scan;
        switch (scan) {
            case Scan::ground:
                scanGround(m, r);
                break;
            case Scan::escape:
                scanEscape(m, r);
                break;
            case Scan::escInter:
                scanEscInter(m, r);
                break;
            case Scan::csi:
                scanCsi(m, r);
                break;
            case Scan::csiDropped:
                scanCsiDropped(r);
                break;
            case Scan::string:
                scanString(m, r);
                break;
            case Scan::stringEsc:
                scanStringEsc(m, r);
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
        if ((scan == Scan::escape || scan == Scan::escInter) && size_t(r.p - seqStart) > kMaxSequenceLength) {
            m.dropFrom(r.fed, seqStart, r.p);
            dropUntil = 0x30;
            scan = Scan::csiDropped;
        }
        if (was != Scan::ground && scan == Scan::ground) r.text = r.p;
    }
    holdBack(m, r);
    repeatCarried = scan != Scan::ground && repeatAt == seqStart;
    repeatAt = nullptr;  // it points into this write
}

// Holds back an incomplete sequence (or character) so that libvterm never sees a
// sequence split across two writes.
void TerminalScanner::holdBack(TerminalModel& m, Run& r) {
    const char*& fed = r.fed;
    const char* const end = r.end;
    const char* keep = end;
    const char* const text = r.text;
    switch (scan) {
        case Scan::escape:
        case Scan::escInter:
        case Scan::csi:
            keep = seqStart;
            break;
        case Scan::csiDropped:
            fed = end;
            break;
        case Scan::string:
            if (stringLength <= kMaxHeldString)
                keep = seqStart;
            else
                m.flushString(fed, end);
            break;
        case Scan::stringEsc:
            // Past the cap only the escape waits: libvterm must see it with the byte after it.
            keep = stringLength <= kMaxHeldString ? seqStart : end - 1;
            if (stringLength > kMaxHeldString) m.flushString(fed, keep);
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
                    m.endUtf8(fed, r.text, end);
            }
            break;
    }
    // A sequence held back is scanned again from its start with the next write, where
    // it needs to know what was printed before it.
    lastPrinted = scan == Scan::ground                       ? printedBefore(text, r.begin, keep)
                  : keep == seqStart && repeatAt == seqStart ? repeatChar
                                                             : 0;
    const bool cut = keep < end && keep == seqStart && seqRestarted && fed < keep;
    m.feed(fed, keep);
    // A double-width character that text ended on in the last two columns waits for
    // the wrap as it would with the rest of the text in this write: a combining mark
    // whose bytes are held joins it there.
    if (scan == Scan::ground && keep < end) m.settleWide();
    if (cut) m.cancelSequence();  // as in flushToSequence
    if (scan == Scan::csi && size_t(end - keep) > kMaxSequenceLength) {
        // A long CSI goes on as what it says so far, its arguments as kept: the controls
        // inside it have their effect now, as they would have had once it ended.
        m.feedControls(keep, end);
        held = "\x1b[";
        if (csiLeader) held.push_back(csiLeader);
        held += csiParams;
        if (csiInter) held += csiInter == char(0x7F) ? "  " : std::string(1, csiInter);
        scan = Scan::ground;
        return;
    }
    if (keep < end) {
        held.assign(keep, end);
        // A held escape goes on inside its string; anything else is scanned again from its start.
        scan = scan == Scan::ignoredEsc                                   ? Scan::ignored
               : scan == Scan::stringEsc && stringLength > kMaxHeldString ? Scan::string
                                                                          : Scan::ground;
    }
}

char32_t TerminalScanner::printedBefore(const char* text, const char* begin, const char* at) const {
    // The last character with a width: the marks on it are not repeated, and bytes that
    // are no character showed as U+FFFD.
    while (at > text) {
        const char32_t c = lastCharacter(text, at);
        if (c == 0) return uint8_t(at[-1]) >= 0x80 ? 0xFFFD : 0;
        if (c < 0x300 || terminalCharWidth(c) != 0) return c;
        at -= c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return at == begin ? lastPrinted : 0;
}

void TerminalScanner::scanGround(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const begin = r.begin;
    const char* const end = r.end;
    const char* e = static_cast<const char*>(std::memchr(p, 0x1B, size_t(end - p)));
    if (!e) e = end;
    m.guardText(fed, p, e);
    m.scanText(fed, begin, p, e, end);
    if (e == end) {
        p = end;
        return;
    }
    if (e > p && uint8_t(e[-1]) >= 0x80) m.endUtf8(fed, p, e);
    repeatChar = printedBefore(r.text, r.begin, e);
    repeatAt = e;
    if (m.sgrAndLane(r, e)) return;
    seqStart = e;
    seqRestarted = false;
    p = seqStart + 1;
    scan = Scan::escape;
}

void TerminalScanner::scanEscape(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    if (c != '[') m.syncLane();
    if (c == '[') {
        beginCsi(p - 1);
    } else if (c == ']' || c == 'P') {
        beginString(c == 'P');
    } else if (c == '_' || c == '^' || c == 'X') {
        // APC, PM and SOS strings: xterm shows nothing of them, libvterm would print them.
        m.dropFrom(fed, seqStart, p);
        scan = Scan::ignored;
    } else if (c == 0x1B) {
        restartAt(p - 1);
    } else if (isAbort(c)) {
        scan = Scan::ground;
    } else if (c < 0x20 || c >= 0x7F) {
        m.noteShift(char(c));
        // C0 controls inside a sequence are executed and the sequence goes on;
        // libvterm also passes over DEL and high bytes here, so "ESC DEL [" is
        // still a CSI to it and must be to us.
    } else if (c < 0x30) {
        scan = Scan::escInter;
        csiInter = char(c);
        escInter = char(c);
        escInterCount = 1;
    } else {
        scan = Scan::ground;
        m.escAction(c, fed, p);
    }
}

void TerminalScanner::scanEscInter(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    m.noteShift(char(c));
    if (c == 0x1B) {
        restartAt(p - 1);
        scan = Scan::escape;
    } else if (c == '[' || c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        // libvterm opens these after intermediates too ("ESC - [" is a CSI to it).
        --p;
        scan = Scan::escape;
    } else if (c >= 0x20 && c < 0x30) {
        csiInter = char(0x7F);
        ++escInterCount;
    } else if (isAbort(c) || (c >= 0x30 && c < 0x7F)) {
        scan = Scan::ground;
        if (!isAbort(c)) m.escInterAction(c, fed, p);
    }
}

void TerminalScanner::scanCsi(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    if (!csiInter && uint8_t(*p) - 0x30u < 0x0Cu) {
        // Digits, ':' and ';' in one go.
        const char* const q = readCsiArguments(p, end);
        if (q > p) {
            p = q;
            return;
        }
    }
    if (csiInter && uint8_t(*p) - 0x20u < 0x10u) {
        // More intermediates, in one go.
        while (p < end && uint8_t(*p) - 0x20u < 0x10u) ++p;
        csiInter = char(0x7F);
        return;
    }
    const unsigned char c = uint8_t(*p++);
    // SGR sets only the pen: the lane goes on over it.
    if (m.laneOn() && (c < 0x20 || c > 0x3F) && !(c == 'm' && !csiLeader && !csiInter)) m.syncLane();
    m.noteShift(char(c));
    if (c < 0x20 && c != 0x1B && !isAbort(c)) csiControls = true;
    if (c >= 0x30 && c <= 0x3F) {
        // libvterm takes < = > ? only before any argument, and no parameter byte
        // after an intermediate; it drops the sequence at such a byte and reads
        // on as text.
        const bool leader = c >= 0x3C;
        if (csiInter || (leader && !csiParams.empty())) {
            m.abandonCsi(fed, p);
            scan = Scan::ground;
            return;
        }
        if (c == ';' || c == ':') ++csiSeparators;
        csiDigits = c <= '9' ? csiDigits + 1 : 0;
        csiLongest = std::max(csiLongest, csiDigits);
        if (!leader)
            keepCsiParams(p - 1, p);
        else if (!csiLeader)
            csiLeader = char(c);
    } else if (c >= 0x20 && c < 0x30) {
        csiInter = csiInter ? char(0x7F) : char(c);
    } else if (c >= 0x40 && c < 0x7F) {
        scan = Scan::ground;
        m.csiAction(char(c), fed, p);
    } else if (c == 0x1B) {
        m.abandonCsi(fed, p - 1);
        restartAt(p - 1);
        scan = Scan::escape;
    } else if (isAbort(c) || c >= 0x80) {
        m.abandonCsi(fed, p);
        scan = Scan::ground;  // a high byte too ends it, as above
    }
}

void TerminalScanner::scanCsiDropped(Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const unsigned char c = uint8_t(*p++);
    if (c == 0x1B) {
        fed = seqStart = p - 1;
        scan = Scan::escape;
    } else if (isAbort(c) || (c >= dropUntil && c < 0x7F)) {
        fed = p;
        scan = Scan::ground;
    }
}

void TerminalScanner::scanString(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    const char* q = stringEnd(p, end);
    if (dcs) m.readDcs(p, q);
    stringLength += size_t(q - p);
    p = q;
    if (p == end) return;
    const char c = *p++;
    if ((c == 0x07 && dcs) || (c != 0x07 && c != 0x1B && !isAbort(uint8_t(c)))) {
        // As in xterm, the other controls inside a string are ignored, and only ST ends a
        // DCS (BEL ends an OSC alone); libvterm carries them out, and ends any string at
        // BEL. It never sees them.
        stringControls = true;
        if (stringLength > kMaxHeldString) m.flushString(fed, p);  // fed as it comes
        ++stringLength;
        return;
    }
    if (c == 0x07) m.endString(fed, p - 1, p);
    if (isAbort(uint8_t(c))) m.flushString(fed, p - 1);  // CAN or SUB cuts it short
    scan = c == 0x1B ? Scan::stringEsc : Scan::ground;
}

void TerminalScanner::scanStringEsc(TerminalModel& m, Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    if (*p == '\\') {
        m.endString(fed, p - 1, p + 1);
        ++p;
        scan = Scan::ground;
    } else {
        // Another sequence ends the string unfinished and begins anew. libvterm
        // 0.1.4 keeps the string open over NUL, DEL or a control after the
        // escape, and a backslash then ends it at length -1: it copies what
        // follows the backslash into the string. CAN closes the string first.
        m.flushString(fed, p - 1);
        m.dropFrom(fed, p - 1);
        if (repeatAt == seqStart) repeatAt = p - 1;
        seqStart = p - 1;
        scan = Scan::escape;
    }
}

void TerminalScanner::scanIgnored(Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    const char* const end = r.end;
    p = ignoredEnd(p, end);
    if (p == end) return;
    if (*p++ == 0x1B) {
        scan = Scan::ignoredEsc;
    } else {
        scan = Scan::ground;
        fed = p;
    }
}

void TerminalScanner::scanIgnoredEsc(Run& r) {
    const char*& p = r.p;
    const char*& fed = r.fed;
    if (*p == '\\') {
        ++p;
        fed = p;
        scan = Scan::ground;
    } else {
        // An escape sequence ends the ignored string; it is handled as usual.
        if (repeatAt == seqStart) repeatAt = p - 1;
        fed = seqStart = p - 1;
        scan = Scan::escape;
    }
}

}  // namespace halvo

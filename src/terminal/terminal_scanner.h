#pragma once
// The scanner's own state: where it stands in an escape sequence, the sequence's leader,
// intermediates and arguments, the string being read, and what a write left unfinished
// (a sequence, or a UTF-8 character) to be scanned again with the next. It splits each
// write into runs of text and whole sequences and hands them to the model, which carries
// them out (terminal_feed.cpp, terminal_sequences.cpp); what the scanner keeps between
// writes lives here and nowhere else.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

class TerminalModel;

struct TerminalScanner {
    // libvterm 0.1.4 writes past its argument array on a CSI with more than 17
    // arguments, so it gets no more separators than this (the arguments past them are
    // ignored, as xterm ignores those past its limit; SGR is read here, whole).
    static constexpr int kMaxCsiSeparators = 15;
    // libvterm 0.1.4 reads an argument into a long without a bound (signed overflow):
    // longer ones reach it without leading zeros and capped.
    static constexpr int kMaxCsiDigits = 18;
    // xterm reads no more than 30 arguments (sub-parameters count) and ignores the rest.
    static constexpr int kMaxCsiFields = 30;
    // An escape sequence other than a CSI this long is dropped, which would otherwise be
    // held back without end; a CSI this long is held as what it says so far.
    static constexpr size_t kMaxSequenceLength = 64;
    // An OSC or DCS string longer than this is not held back for completion.
    static constexpr size_t kMaxHeldString = 64 * 1024;

    enum class Scan { ground, escape, escInter, csi, csiDropped, string, stringEsc, ignored, ignoredEsc };

    // One write being scanned.
    struct Run {
        const char* const begin;
        const char* const end;
        const char* p;     // where scanning is
        const char* fed;   // everything before this went to libvterm (or was dropped)
        const char* text;  // where the latest run of text began
    };

    Scan scan = Scan::ground;
    const char* seqStart = nullptr;
    bool seqRestarted = false;  // an unfinished sequence came just before it
    size_t stringLength = 0;
    char csiLeader = 0;
    char csiInter = 0;  // of an escape sequence too; 0x7F for more than one
    char escInter = 0;  // the first intermediate of an escape sequence
    int escInterCount = 0;
    int csiSeparators = 0;
    int csiDigits = 0;               // of the argument being read
    int csiLongest = 0;              // digits of the longest argument
    bool csiControls = false;        // a control came inside it
    unsigned char dropUntil = 0x40;  // the first final byte of the sequence being dropped
    std::string csiParams;
    int csiKeptSeparators = 0;    // in `csiParams`
    int csiKeptDigits = 0;        // of its last argument
    bool dcs = false;             // the string is a DCS
    bool stringControls = false;  // controls inside, which libvterm must not see
    std::string dcsHead;          // its first bytes as libvterm keeps them
    std::string held;             // an incomplete sequence from the end of the last write
    // For REP: the character that ended the last write, if text did, and the one printed
    // just before the ESC at `repeatAt`.
    char32_t lastPrinted = 0;
    char32_t repeatChar = 0;
    const char* repeatAt = nullptr;
    bool repeatCarried = false;  // the sequence going on from the last write began there

    // Scans one write (joined to what the last one held back), handing its text and its
    // whole sequences to `m`.
    void process(TerminalModel& m, std::string_view s);
    // The character printed just before `at` (0 for none, or something else there), in
    // text that began at `text` of a write that began at `begin`.
    char32_t printedBefore(const char* text, const char* begin, const char* at) const;

    // An escape cuts the sequence under way short and begins another, at `esc`.
    void restartAt(const char* esc) {
        if (repeatAt == seqStart) repeatAt = esc;  // what came before it still does
        seqStart = esc;
        seqRestarted = true;
    }
    // A CSI begins; `bracket` is its '['.
    void beginCsi(const char* bracket) {
        scan = Scan::csi;
        csiLeader = csiInter = 0;
        csiSeparators = csiDigits = csiLongest = 0;
        // A control between the escape and the bracket counts as one inside (SI there too
        // must reach libvterm when the sequence is replaced).
        csiControls = false;
        for (const char* q = seqStart + 1; q < bracket; ++q)
            if (static_cast<unsigned char>(*q) < 0x20) csiControls = true;
        csiParams.clear();
        csiKeptSeparators = csiKeptDigits = 0;
    }
    // An OSC or (with `isDcs`) a DCS string begins.
    void beginString(bool isDcs) {
        scan = Scan::string;
        stringLength = 0;
        dcs = isDcs;
        stringControls = false;
        dcsHead.clear();
    }
    // The CSI's arguments have more separators or longer numbers than libvterm reads safely.
    bool csiTooLong() const { return csiSeparators > kMaxCsiSeparators || csiLongest > kMaxCsiDigits; }
    // Reads digits, ':' and ';' of a CSI from `p` in one go; returns where they end.
    const char* readCsiArguments(const char* p, const char* end) {
        const char* q = p;
        int separators = csiSeparators, digits = csiDigits, longest = csiLongest;
        for (; q < end; ++q) {
            if (static_cast<unsigned char>(*q) - 0x30u < 10u) {
                longest = std::max(longest, ++digits);
            } else if (*q == ';' || *q == ':') {
                ++separators;
                digits = 0;
            } else {
                break;
            }
        }
        if (q > p) {
            keepCsiParams(p, q);
            csiSeparators = separators;
            csiDigits = digits;
            csiLongest = longest;
        }
        return q;
    }
    // Adds argument bytes to `csiParams` as xterm reads them: without leading zeros, no
    // longer than a number too large, none past the last argument it reads.
    void keepCsiParams(const char* from, const char* to) {
        for (const char* q = from; q < to; ++q) {
            if (csiKeptSeparators == kMaxCsiFields) return;  // xterm ignores the ones past them
            if (*q == ';' || *q == ':') {
                if (++csiKeptSeparators == kMaxCsiFields) return;
                csiParams.push_back(*q);
                csiKeptDigits = 0;
            } else if (csiKeptDigits == 1 && csiParams.back() == '0') {
                csiParams.back() = *q;  // a leading zero
            } else if (csiKeptDigits <= kMaxCsiDigits) {
                csiParams.push_back(*q);  // past these, the number is too large all the same
                ++csiKeptDigits;
            }
        }
    }

  private:
    // One function for each state, scanning on from `r.p`.
    void scanGround(TerminalModel& m, Run& r);
    void scanEscape(TerminalModel& m, Run& r);
    void scanEscInter(TerminalModel& m, Run& r);
    void scanCsi(TerminalModel& m, Run& r);
    void scanCsiDropped(Run& r);
    void scanString(TerminalModel& m, Run& r);
    void scanStringEsc(TerminalModel& m, Run& r);
    void scanIgnored(Run& r);
    void scanIgnoredEsc(Run& r);
    // Holds back an incomplete sequence (or character) at the end of a write.
    void holdBack(TerminalModel& m, Run& r);
};

}  // namespace halvo

/*
 * Turns the parameter text of an SGR sequence, such as "1;38;5;196", into changes to a
 * TerminalPen, and turns a pen back into SGR text. applySgr chooses a path by whether the text has
 * a ':'. Without one, it splits the text on ';' into plain integers for applySgrValues. Otherwise
 * applyGeneral walks the parameters through next, keeping each one's colon sub-values, and lets
 * readColour take the arguments of 38, 48 and 58. Both paths hand values without arguments to
 * applySimple, and vtermSgrFor emits one sequence for attributes and a second for colours.
 */
#include "terminal/terminal_sgr.h"

#include <algorithm>
#include <array>

namespace halvo {

namespace {

constexpr int kMaxValues = 32;  // more than the longest sequence the scanner keeps can hold

// One parameter: its value and those after ':' (an empty one is -1).
struct Param {
    // Sub-values past the eighth are read but dropped, so count never exceeds 8.
    std::array<int, 8> sub{};
    int count = 0;  // values in `sub`, the first being the parameter itself
};

// Reads the next parameter of `s` from `at`; false at the end.
bool next(std::string_view s, size_t& at, Param& p) {
    // After the last parameter, `at` sits one past the end, which tells the end apart from a
    // trailing empty parameter: "1;" yields 1, then -1, then false.
    if (at > s.size()) return false;
    p.count = 0;
    int v = -1;
    for (;; ++at) {
        const char c = at < s.size() ? s[at] : ';';
        if (c >= '0' && c <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (c - '0');
            // The cap keeps v*10 from overflowing on long digit runs.
            if (v > 1000000) v = 1000000;
        } else {
            // Any character other than a digit or ';' closes a sub-value, not just ':'. For
            // example, "38:2::10:20:30" gives sub {38,2,-1,10,20,30} with count 6.
            if (p.count < int(p.sub.size())) p.sub[size_t(p.count++)] = v;
            v = -1;
            if (c == ';') {
                ++at;
                return true;
            }
        }
    }
}

int orZero(int v) {
    return v < 0 ? 0 : v;
}

// A colour from 38, 48 or 58 and what follows it. Returns false when the arguments it
// needs are missing; `colour` is left alone for a value out of range.
bool readColour(std::string_view s, size_t& at, const Param& p, uint32_t& colour) {
    if (p.count > 1) {  // colon form: 38:5:n, 38:2:space:r:g:b, or 38:2:r:g:b
        const int kind = p.sub[1];
        if (kind == 5) {
            if (p.count < 3 || p.sub[2] < 0) return false;
            if (p.sub[2] <= 255) colour = TerminalColor::indexed(uint8_t(p.sub[2]));
            return true;
        }
        if (kind == 2) {
            if (p.count < 5) return false;
            // Six or more values means a colour-space slot sits before r. "38:2:1:2:3" (count 5)
            // reads r=1, g=2, b=3, and "38:2::1:2:3" (count 6) skips the empty slot and reads the
            // same.
            const int first = p.count >= 6 ? 3 : 2;
            const int r = orZero(p.sub[size_t(first)]), g = orZero(p.sub[size_t(first + 1)]),
                      b = orZero(p.sub[size_t(first + 2)]);
            if (r <= 255 && g <= 255 && b <= 255)
                colour = TerminalColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
            return true;
        }
        // An empty kind, as in "38:", gives -1 and so false, which ends the whole sequence in
        // applyGeneral.
        return kind >= 0;  // 38:3 and the like: ignored, but the sequence goes on
    }
    // Semicolon form: 38;5;n or 38;2;r;g;b.
    Param q;
    // The semicolon form takes the following parameters from `s` itself, so applyGeneral's loop
    // never sees them; only their first value counts.
    if (!next(s, at, q)) return false;
    if (q.sub[0] == 5) {
        if (!next(s, at, q) || q.sub[0] < 0) return false;
        if (q.sub[0] <= 255) colour = TerminalColor::indexed(uint8_t(q.sub[0]));
        return true;
    }
    if (q.sub[0] == 2) {
        int rgb[3];
        for (int& c : rgb) {
            if (!next(s, at, q)) return false;
            // Empty components count as 0, so "2;10;;30" gives 10, 0, 30.
            c = orZero(q.sub[0]);
        }
        if (rgb[0] <= 255 && rgb[1] <= 255 && rgb[2] <= 255)
            colour = TerminalColor::rgb(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
        return true;
    }
    // Any other kind, including an empty one, fails, and the caller drops the rest of the
    // sequence.
    return false;
}

void set(uint32_t& attrs, uint32_t bits, bool on) {
    attrs = on ? (attrs | bits) : (attrs & ~bits);
}

void applyGeneral(std::string_view s, TerminalPen& pen);
void applySimple(int v, TerminalPen& pen);

}  // namespace

void applySgrValues(const int* values, int count, TerminalPen& pen) {
    using namespace CellAttr;
    for (int i = 0; i < count; ++i) {
        // Empty parameters (-1) mean 0, so an empty string or a leading ";" resets the pen.
        const int v = values[i] < 0 ? 0 : values[i];
        if (v >= 30 && v <= 37) {
            // Setting the foreground keeps the conceal bit that 8 stores inside fg.
            pen.fg = (pen.fg & TerminalColor::kConceal) | TerminalColor::indexed(uint8_t(v - 30));
            continue;
        }
        switch (v) {
            case 0:
                pen = TerminalPen{};
                break;
            case 1:
                pen.attrs |= kBold;
                break;
            case 2:
                pen.attrs |= kFaint;
                break;
            case 4:
                pen.attrs = (pen.attrs & ~kDoubleUnderline) | kUnderline;
                break;
            case 38:
            case 48:
            case 58: {
                // A colour with too few arguments ends processing, so values after it are not
                // applied.
                if (i + 1 >= count) return;
                uint32_t colour = 0;
                bool valid = true;
                // The kind is tested unclamped, so an empty kind (-1) takes the final branch and
                // stops processing.
                if (values[i + 1] == 5) {
                    if (i + 2 >= count || values[i + 2] < 0) return;
                    // An index over 255 still consumes its arguments but leaves the pen alone:
                    // "38;5;300;1" skips the colour and still applies bold.
                    valid = values[i + 2] <= 255;
                    colour = TerminalColor::indexed(uint8_t(values[i + 2]));
                    i += 2;
                } else if (values[i + 1] == 2) {
                    if (i + 4 >= count) return;
                    int rgb[3];
                    for (int k = 0; k < 3; ++k) {
                        rgb[k] = values[i + 2 + k] < 0 ? 0 : values[i + 2 + k];
                        valid = valid && rgb[k] <= 255;
                    }
                    colour = TerminalColor::rgb(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
                    i += 4;
                } else {
                    return;
                }
                if (!valid || v == 58) break;  // the underline colour is not drawn
                if (v == 38)
                    pen.fg = (pen.fg & TerminalColor::kConceal) | colour;
                else
                    pen.bg = colour;
                break;
            }
            default:
                applySimple(v, pen);
                break;
        }
    }
}

void applySgr(std::string_view s, TerminalPen& pen) {
    using namespace CellAttr;
    // Without ':' every parameter is a single integer, so the flat array is enough. One ':'
    // anywhere sends the whole text through applyGeneral.
    if (s.find(':') == std::string_view::npos) {
        int values[kMaxValues];
        int count = 0;
        int v = -1;
        for (size_t i = 0; i <= s.size(); ++i) {
            const char c = i < s.size() ? s[i] : ';';
            if (c == ';') {
                if (count == kMaxValues) break;
                values[count++] = v;
                v = -1;
            } else if (c >= '0' && c <= '9') {
                // Characters other than digits and ';' are skipped without splitting, and the cap
                // keeps the next multiplication within int.
                v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 1000000);
            }
        }
        applySgrValues(values, count, pen);
        return;
    }
    applyGeneral(s, pen);
}

namespace {

void applyGeneral(std::string_view s, TerminalPen& pen) {
    using namespace CellAttr;
    size_t at = 0;
    Param p;
    // Only parameters read here count toward the limit; those readColour takes in semicolon form
    // do not.
    for (int n = 0; n < kMaxValues && next(s, at, p); ++n) {
        const int v = orZero(p.sub[0]);
        switch (v) {
            case 4: {
                // A bare 4 means single underline. 4:0 removes underline, 4:2 gives double, and
                // any other style, such as 4:3, falls back to single.
                const int style = p.count > 1 ? orZero(p.sub[1]) : 1;
                set(pen.attrs, kUnderline | kDoubleUnderline, false);
                if (style == 2)
                    set(pen.attrs, kDoubleUnderline, true);
                else if (style != 0)
                    set(pen.attrs, kUnderline, true);
                break;
            }
            case 38:
            case 48:
            case 58: {
                // Starting from the current colour means an out-of-range value, which readColour
                // leaves untouched, keeps the pen's colour. For 58 the value is scratch and is
                // thrown away.
                uint32_t colour = v == 38 ? pen.fg & ~TerminalColor::kConceal : v == 48 ? pen.bg : 0;
                if (!readColour(s, at, p, colour)) return;
                if (v == 38)
                    pen.fg = (pen.fg & TerminalColor::kConceal) | colour;
                else if (v == 48)
                    pen.bg = colour;
                break;  // the underline colour is not drawn
            }
            default:
                applySimple(v, pen);
                break;
        }
    }
}

// A value that takes no arguments after it (any but 4 with a style, 38, 48 and 58).
void applySimple(int v, TerminalPen& pen) {
    using namespace CellAttr;
    switch (v) {
        case 0:
            pen = TerminalPen{};
            break;
        case 1:
            set(pen.attrs, kBold, true);
            break;
        case 2:
            set(pen.attrs, kFaint, true);
            break;
        case 3:
            set(pen.attrs, kItalic, true);
            break;
        case 5:
        case 6:  // rapid blink blinks as the slow one
            set(pen.attrs, kBlink, true);
            break;
        case 7:
            set(pen.attrs, kReverse, true);
            break;
        case 8:
            // Conceal is a bit in fg rather than in attrs, so each foreground change masks it back
            // in, and 28 clears it.
            pen.fg |= TerminalColor::kConceal;
            break;
        case 9:
            set(pen.attrs, kStrike, true);
            break;
        case 21:
            set(pen.attrs, kUnderline, false);
            set(pen.attrs, kDoubleUnderline, true);
            break;
        case 22:
            set(pen.attrs, kBold | kFaint, false);
            break;
        case 23:
            set(pen.attrs, kItalic, false);
            break;
        case 24:
            set(pen.attrs, kUnderline | kDoubleUnderline, false);
            break;
        case 25:
            set(pen.attrs, kBlink, false);
            break;
        case 27:
            set(pen.attrs, kReverse, false);
            break;
        case 28:
            pen.fg &= ~TerminalColor::kConceal;
            break;
        case 29:
            set(pen.attrs, kStrike, false);
            break;
        case 39:
            // 39 resets the colour but keeps conceal.
            pen.fg = (pen.fg & TerminalColor::kConceal) | TerminalColor::kDefault;
            break;
        case 49:
            pen.bg = TerminalColor::kDefault;
            break;
        default:
            // 30-37 and 40-47 pick indices 0-7, 90-97 and 100-107 pick 8-15 (92 gives 10), and
            // 10-19 choose font 0-9. Unmatched values such as 26 change nothing.
            if (v >= 30 && v <= 37)
                pen.fg = (pen.fg & TerminalColor::kConceal) | TerminalColor::indexed(uint8_t(v - 30));
            else if (v >= 40 && v <= 47)
                pen.bg = TerminalColor::indexed(uint8_t(v - 40));
            else if (v >= 90 && v <= 97)
                pen.fg = (pen.fg & TerminalColor::kConceal) | TerminalColor::indexed(uint8_t(v - 90 + 8));
            else if (v >= 100 && v <= 107)
                pen.bg = TerminalColor::indexed(uint8_t(v - 100 + 8));
            else if (v >= 10 && v <= 19)
                pen.font = uint8_t(v - 10);
            break;
    }
}

}  // namespace

std::string vtermSgrFor(const TerminalPen& pen) {
    using namespace CellAttr;
    // The leading 0 makes the receiver reset first, so only set attributes need listing; faint and
    // conceal are not written.
    std::string out = "\x1b[0";
    auto add = [&](int v) {
        out.push_back(';');
        out += std::to_string(v);
    };
    if (pen.attrs & kBold) add(1);
    if (pen.attrs & kItalic) add(3);
    if (pen.attrs & kUnderline) add(4);
    if (pen.attrs & kDoubleUnderline) add(21);
    if (pen.attrs & kBlink) add(5);
    if (pen.attrs & kReverse) add(7);
    if (pen.attrs & kStrike) add(9);
    // Font n is written back as 10+n, the form applySimple reads.
    if (pen.font) add(10 + pen.font);
    out += "m";
    // The colours in a second sequence: at most ten arguments, where libvterm takes sixteen.
    auto colour = [&](int base, uint32_t c) {
        // A colour of any other kind, such as the default, emits nothing and stays at the reset's
        // default.
        switch (TerminalColor::kind(c)) {
            case TerminalColor::kIndexed:
                add(base);
                add(5);
                add(TerminalColor::index(c));
                break;
            case TerminalColor::kRgb:
                add(base);
                add(2);
                add(int((c >> 16) & 0xFF));
                add(int((c >> 8) & 0xFF));
                add(int(c & 0xFF));
                break;
            default:
                break;
        }
    };
    const size_t mark = out.size();
    out += "\x1b[";
    colour(38, pen.fg);
    colour(48, pen.bg);
    // If nothing followed "\x1b[", the empty opener is cut. Otherwise the ';' that add put before
    // the first argument is removed, so an indexed fg 1 with a default bg gives
    // "\x1b[0m\x1b[38;5;1m".
    if (out.size() == mark + 2) {
        out.resize(mark);
    } else {
        out.erase(mark + 2, 1);  // the first ';'
        out += "m";
    }
    return out;
}

}  // namespace halvo

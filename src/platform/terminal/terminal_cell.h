#pragma once
// Cells and lines of the terminal buffer. Plain data, no Qt, so the model can be
// fuzzed and benchmarked on its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

// A colour as the remote side chose it: the terminal default, an index into the
// 256-colour palette, or a 24-bit value. The top byte is the kind.
namespace TerminalColor {
inline constexpr uint32_t kDefault = 0;
inline constexpr uint32_t kIndexed = 1u << 24;
inline constexpr uint32_t kRgb = 2u << 24;
inline constexpr uint32_t kKindMask = 0xFFu << 24;

inline constexpr uint32_t indexed(uint8_t index) {
    return kIndexed | index;
}
inline constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    return kRgb | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
inline constexpr uint32_t kind(uint32_t c) {
    return c & kKindMask;
}
inline constexpr uint8_t index(uint32_t c) {
    return uint8_t(c & 0xFF);
}
}  // namespace TerminalColor

// Attribute bits kept in the top 11 bits of a cell's code.
namespace CellAttr {
inline constexpr uint32_t kBold = 1u << 0;
inline constexpr uint32_t kItalic = 1u << 1;
inline constexpr uint32_t kUnderline = 1u << 2;        // single (or curly)
inline constexpr uint32_t kDoubleUnderline = 1u << 3;  //
inline constexpr uint32_t kBlink = 1u << 4;
inline constexpr uint32_t kReverse = 1u << 5;
inline constexpr uint32_t kStrike = 1u << 6;
inline constexpr uint32_t kFaint = 1u << 7;
inline constexpr uint32_t kWide = 1u << 8;       // first half of a double-width character
inline constexpr uint32_t kWideTail = 1u << 9;   // second half; holds no character
inline constexpr uint32_t kCombined = 1u << 10;  // has combining marks in the line's marks
inline constexpr uint32_t kPenMask =
    kBold | kItalic | kUnderline | kDoubleUnderline | kBlink | kReverse | kStrike | kFaint;
}  // namespace CellAttr

struct TerminalCell {
    static constexpr int kCharBits = 21;
    static constexpr uint32_t kCharMask = (1u << kCharBits) - 1;

    uint32_t code = 0;  // character (0 = blank) | attributes << 21
    uint32_t fg = TerminalColor::kDefault;
    uint32_t bg = TerminalColor::kDefault;

    char32_t ch() const { return code & kCharMask; }
    uint32_t attrs() const { return code >> kCharBits; }
    bool has(uint32_t attr) const { return (attrs() & attr) != 0; }
    static uint32_t pack(char32_t ch, uint32_t attrs) {
        return (uint32_t(ch) & kCharMask) | (attrs << kCharBits);
    }
    static TerminalCell blank(uint32_t bg) { return TerminalCell{0, TerminalColor::kDefault, bg}; }
};
static_assert(sizeof(TerminalCell) == 12);

// One line of the buffer. Only the cells up to the last written one are stored; the
// rest of the line is blank on `fill`, so clearing or scrolling a line costs nothing
// in proportion to the width.
struct TerminalLine {
    struct Marks {
        int column;
        std::u32string chars;  // the combining marks after the cell's own character
    };

    std::vector<TerminalCell> cells;
    uint32_t fill = TerminalColor::kDefault;
    bool wrapped = false;  // the text continues on the next line (soft wrap)
    std::unique_ptr<std::vector<Marks>> marks;

    TerminalCell cellAt(int column) const {
        return size_t(column) < cells.size() ? cells[size_t(column)] : TerminalCell::blank(fill);
    }
    const std::u32string* marksAt(int column) const;
    void setMarks(int column, std::u32string chars);

    void clear(uint32_t bg) {
        cells.clear();
        fill = bg;
        wrapped = false;
        marks.reset();
    }
    // Makes cells [0, n) real, the new ones blank on the current fill.
    void extend(size_t n) {
        // Mostly one cell at the end of the line: push_back stays inline, resize does not.
        while (cells.size() < n) cells.push_back(TerminalCell::blank(fill));
    }
};

}  // namespace halvo

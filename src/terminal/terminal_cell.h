#pragma once
// Cells and lines of the terminal buffer. Plain data, no Qt, so the model can be
// fuzzed and benchmarked on its own.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

// A colour as the remote side chose it: the terminal default, an index into the
// 256-colour palette, or a 24-bit value. Bits 24 and 25 are the kind. A foreground
// may also carry kConceal: its text is not drawn (SGR 8), though it still copies.
namespace TerminalColor {
inline constexpr uint32_t kDefault = 0;
inline constexpr uint32_t kIndexed = 1u << 24;
inline constexpr uint32_t kRgb = 2u << 24;
inline constexpr uint32_t kKindMask = 3u << 24;
inline constexpr uint32_t kConceal = 1u << 31;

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

// The stored cells of a line: a growable array like std::vector, but with an append
// that skips the capacity check, so that writing a character needs no call, and half
// the size, so that a ring of lines stays dense.
class TerminalCells {
  public:
    TerminalCells() = default;
    TerminalCells(TerminalCells&& o) noexcept
        : _data(std::move(o._data)), _size(o._size), _capacity(o._capacity) {
        o._size = o._capacity = 0;
    }
    TerminalCells& operator=(TerminalCells&& o) noexcept {
        _data = std::move(o._data);
        _size = o._size;
        _capacity = o._capacity;
        o._size = o._capacity = 0;
        return *this;
    }

    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }
    bool empty() const { return _size == 0; }
    TerminalCell* data() { return _data.get(); }
    const TerminalCell* data() const { return _data.get(); }
    TerminalCell* begin() { return data(); }
    TerminalCell* end() { return data() + _size; }
    const TerminalCell* begin() const { return data(); }
    const TerminalCell* end() const { return data() + _size; }
    TerminalCell& operator[](size_t i) { return _data[i]; }
    const TerminalCell& operator[](size_t i) const { return _data[i]; }
    TerminalCell& back() { return _data[_size - 1]; }
    const TerminalCell& back() const { return _data[_size - 1]; }

    void clear() { _size = 0; }
    void push_back(const TerminalCell& c) {
        if (_size == _capacity) [[unlikely]]
            grow(_size + 1);
        _data[_size++] = c;
    }
    // Only when size() < capacity().
    void appendUnchecked(const TerminalCell& c) { _data[_size++] = c; }
    // Makes room for `n` more cells at the end and returns them, for the caller to set.
    TerminalCell* appendUnset(size_t n, size_t limit) {
        if (_size + n > _capacity) [[unlikely]]
            grow(_size + n, limit);
        TerminalCell* out = _data.get() + _size;
        _size += uint32_t(n);
        return out;
    }
    // `limit` caps how far the storage grows ahead of need: the width of the line, so
    // that a full line does not sit in up to twice the memory it needs.
    void resize(size_t n, const TerminalCell& fill = {}, size_t limit = SIZE_MAX) {
        if (n > _capacity) grow(n, limit);
        for (size_t i = _size; i < n; ++i) _data[i] = fill;
        _size = uint32_t(n);
    }

  private:
    void grow(size_t atLeast, size_t limit = SIZE_MAX) {
        const size_t capacity =
            std::max(atLeast, std::min(std::max<size_t>(size_t(_capacity) * 2, 16), limit));
        std::unique_ptr<TerminalCell[]> data(new TerminalCell[capacity]);
        std::copy_n(_data.get(), _size, data.get());
        _data = std::move(data);
        _capacity = uint32_t(capacity);
    }

    std::unique_ptr<TerminalCell[]> _data;
    uint32_t _size = 0;
    uint32_t _capacity = 0;
};

// One line of the buffer. Only the cells up to the last written one are stored; the
// rest of the line is blank on `fill`, so clearing or scrolling a line costs nothing
// in proportion to the width.
struct TerminalLine {
    struct Marks {
        int column;
        std::u32string chars;  // the combining marks after the cell's own character
    };

    TerminalCells cells;
    uint32_t fill = TerminalColor::kDefault;
    bool wrapped = false;     // the text continues on the next line (soft wrap)
    uint16_t packedSize = 0;  // bytes held at `packed` (0 past what this counts)
    std::unique_ptr<std::vector<Marks>> marks;
    // A line of the scrollback keeps its cells and marks packed here instead (see
    // terminal_history.h); the model hands readers an expanded copy.
    std::unique_ptr<uint8_t[]> packed;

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
        packed.reset();
        packedSize = 0;
    }
    // Makes cells [0, n) real, the new ones blank on the current fill. `width` is the
    // line's width, which the storage never grows past.
    void extend(size_t n, size_t width) {
        if (cells.size() < n) cells.resize(n, TerminalCell::blank(fill), width);
    }
};

}  // namespace halvo

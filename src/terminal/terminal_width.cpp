/*
 * Answers width questions by binary search over the sorted range tables included below, with a
 * quick answer for low code points before any search.
 */
#include "terminal/terminal_width.h"

#include <algorithm>
#include <iterator>

namespace halvo {

namespace {

#include "terminal/terminal_width_table.inc"

template <size_t N>
const WidthRange* find(const WidthRange (&table)[N], char32_t c) {
    const WidthRange* it = std::upper_bound(std::begin(table), std::end(table), c,
                                            [](char32_t v, const WidthRange& r) { return v < r.first; });
    if (it == std::begin(table)) return nullptr;
    --it;
    // For ranges 10–20 and 30–40, c = 25 steps back to 10–20 and fails the end check, giving null.
    return c <= it->last ? it : nullptr;
}

}  // namespace

int terminalCharWidth(char32_t c) {
    if (c < 0x300) return 1;
    if (find(kZeroRanges, c)) return 0;
    return find(kWideRanges, c) ? 2 : 1;
}

int widthWhereVtermDiffers(char32_t c) {
    if (c < 0x487) return -1;
    const WidthRange* r = find(kVtermDiffers, c);
    return r ? r->width : -1;
}

}  // namespace halvo

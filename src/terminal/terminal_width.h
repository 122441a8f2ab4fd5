#pragma once
// Column widths of characters, from current Unicode data (East Asian Width and emoji
// presentation), in one place for the model and whoever lays out its text.
#include <cstdint>

namespace halvo {

struct WidthRange {
    char32_t first;
    char32_t last;
    uint8_t width;
    uint8_t vterm;  // the width libvterm 0.1.4 gives, where it differs
};

// 0 (combines with the character before), 1 or 2 columns.
int terminalCharWidth(char32_t c);
// Our width where libvterm's own table gives another, or -1 where the two agree.
int widthWhereVtermDiffers(char32_t c);

}  // namespace halvo

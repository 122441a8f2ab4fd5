#pragma once
// Reading SGR (select graphic rendition) as xterm does, into the pen that new cells
// are written with.
#include "terminal/terminal_cell.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

struct TerminalPen {
    uint32_t attrs = 0;                     // CellAttr pen bits
    uint32_t fg = TerminalColor::kDefault;  // with TerminalColor::kConceal when concealed
    uint32_t bg = TerminalColor::kDefault;
    uint8_t font = 0;  // SGR 10 to 19, which libvterm reports back

    friend bool operator==(const TerminalPen&, const TerminalPen&) = default;
};

// Applies the parameters of one SGR (digits, ';' and ':', as they came) to `pen`. A
// colour (38, 48, 58) without the arguments its form needs ends the sequence there,
// as in xterm: what came before it stays applied.
void applySgr(std::string_view params, TerminalPen& pen);

// The same for parameters without ':', already read as numbers (-1 for an empty one).
void applySgrValues(const int* values, int count, TerminalPen& pen);

// SGR sequences that put libvterm's pen where `pen` is, for the attributes libvterm
// knows, each within its limit of arguments.
std::string vtermSgrFor(const TerminalPen& pen);

}  // namespace halvo

// Arbitrary output into the terminal model, in pieces, with a resize and input mixed
// in: no crash, no hang, and the buffer never grows past its cap.
#include "platform/terminal/terminal_model.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the size and how the rest is cut.
    const int columns = 1 + data[0] % 120;
    const int rows = 1 + data[1] % 40;
    const size_t piece = 1 + data[2] % 64;
    halvo::TerminalModel m(columns, rows, 200);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t replies = 0;
    m.onOutput = [&](std::string_view s) { replies += s.size(); };
    for (size_t at = 0; at < rest.size(); at += piece) {
        m.write(rest.substr(at, piece));
        if (at % (piece * 7) == 0) m.resize(1 + (columns + int(at)) % 100, 1 + (rows + int(at)) % 30);
    }
    m.paste(rest.substr(0, 64));
    if (m.lineCount() > 200 || m.lineCount() < m.rows()) std::abort();
    for (int i = 0; i < m.lineCount(); ++i) (void)m.lineText(i);
    (void)m.textBetween(m.anchor(0, 0), m.anchor(m.lineCount() - 1, m.columns()));
    return 0;
}

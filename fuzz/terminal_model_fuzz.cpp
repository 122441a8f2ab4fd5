// Arbitrary output into the terminal model, in pieces, and between the pieces what the
// view does meanwhile: resize, read the screen and the scrollback, keep a selection and
// highlighted ranges, send keys and mouse reports. No crash, no hang, and the buffer
// never grows past its cap.
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Reads every cell of the screen and the text of the selection and of the highlights,
// as painting does.
void readAsTheViewDoes(halvo::TerminalModel& m, const halvo::TerminalController& c) {
    (void)m.takeDamage();
    for (int r = 0; r < m.rows(); ++r) {
        const halvo::TerminalLine& l = m.screenLine(r);
        for (int col = 0; col < m.columns(); ++col)
            if (l.cellAt(col).has(halvo::CellAttr::kCombined)) (void)l.marksAt(col);
    }
    (void)c.selectedText(m);
    for (const auto& h : c.highlights()) {
        if (m.indexOf(h->range.start) || m.indexOf(h->range.end))
            (void)m.textBetween(h->range.start, h->range.end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the size and how the rest is cut.
    const int columns = 1 + data[0] % 120;
    const int rows = 1 + data[1] % 40;
    const size_t piece = 1 + data[2] % 64;
    halvo::TerminalModel m(columns, rows, 200);
    halvo::TerminalController c;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t replies = 0;
    m.onOutput = [&](std::string_view s) { replies += s.size(); };
    auto withinCap = [&] {
        if (m.lineCount() > 200 || m.lineCount() < m.rows()) std::abort();
    };
    for (size_t at = 0, n = 0; at < rest.size(); at += piece, ++n) {
        m.write(rest.substr(at, piece));
        const int b = uint8_t(rest[at]);  // chooses what happens after this piece
        if (n % 7 == 0) m.resize(1 + (columns + int(at)) % 100, 1 + (rows + int(at)) % 30);
        // Ranges from the cursor to somewhere in the buffer, kept while output scrolls on.
        const halvo::TerminalPosition cursor =
            m.anchor(m.scrollbackCount() + m.cursorRow(), m.cursorColumn());
        const halvo::TerminalPosition other = m.anchor(b % m.lineCount(), b % (m.columns() + 2) - 1);
        if (n % 5 == 1) c.setSelection({cursor, other});
        if (n % 5 == 3) c.highlight(other, cursor, {});
        if (c.highlights().size() > 4) c.highlights().front()->dispose();
        if (n % 11 == 5) c.clearSelection();
        if (n % 3 == 2) {
            m.mouseMove(b % (m.rows() + 2) - 1, b / 2 % (m.columns() + 2) - 1, b & 7);
            m.mouseButton(1 + b % 5, b & 8, b & 7);
        }
        if (n % 13 == 4) m.typeKey(halvo::TerminalKey(b % 15), b & 7, b % 14);
        if (n % 8 == 7) readAsTheViewDoes(m, c);  // a frame takes several writes
        withinCap();
    }
    readAsTheViewDoes(m, c);
    m.paste(rest.substr(0, 64));
    withinCap();
    for (int i = 0; i < m.lineCount(); ++i) (void)m.lineText(i);
    (void)m.textBetween(m.anchor(0, 0), m.anchor(m.lineCount() - 1, m.columns()));
    return 0;
}

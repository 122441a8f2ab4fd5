// The SGR reader on its own, and the sequences that bring libvterm's pen up to ours.
#include "terminal/terminal_sgr.h"

#include <gtest/gtest.h>
#include <vterm.h>

using namespace halvo;

namespace {

TerminalPen read(std::string_view params, TerminalPen pen = {}) {
    applySgr(params, pen);
    return pen;
}

}  // namespace

TEST(TerminalSgr, BothReadersAgreeAndStopAtAColourWithoutArguments) {
    // The reader of plain numbers and the one of ':' forms give the same pen.
    for (const char* params : {"1;31", "38;5;100;48;2;1;2;3", "0;4;21;24", "2;22;1", "9;29;7;27;5;25;3;23",
                               "38;5;300;1", "38;2;1;2;999;4", "12;10", "95;105"}) {
        SCOPED_TRACE(params);
        std::string colon = params;
        colon += ";4:0";  // one ':' sends the whole sequence to the other reader
        TerminalPen a = read(params), b = read(colon);
        b.attrs |= a.attrs & (CellAttr::kUnderline | CellAttr::kDoubleUnderline);
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(read("1;38;4"), (TerminalPen{CellAttr::kBold}));
    EXPECT_EQ(read("1;38;5"), (TerminalPen{CellAttr::kBold}));
    EXPECT_EQ(read("3;48:2:1:2"), (TerminalPen{CellAttr::kItalic}));
    EXPECT_EQ(read(""), TerminalPen{});
    EXPECT_EQ(read("31", read("8")).fg, TerminalColor::kConceal | TerminalColor::indexed(1));
    EXPECT_EQ(read("31;44;39;1;22"), (TerminalPen{0, TerminalColor::kDefault, TerminalColor::indexed(4)}));
}

// What libvterm makes of the sequences is the pen they were made from.
TEST(TerminalSgr, LibvtermReadsBackThePen) {
    VTerm* vt = vterm_new(5, 20);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_reset(state, 1);
    std::string reply;
    vterm_output_set_callback(
        vt, [](const char* s, size_t n, void* user) { static_cast<std::string*>(user)->append(s, n); },
        &reply);
    auto report = [&](std::string_view set) {
        vterm_input_write(vt, set.data(), set.size());
        reply.clear();
        vterm_input_write(vt, "\x1bP$qm\x1b\\", 7);
        return reply;
    };
    for (const char* params : {"1;3;4;5;7;9;13;38;2;1;2;3;48;5;200", "21;31;104", "0"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(report(vtermSgrFor(read(params))), report(std::string("\x1b[0;") + params + "m"));
    }
    vterm_free(vt);
}

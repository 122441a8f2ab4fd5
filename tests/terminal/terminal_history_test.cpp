// Lines of the scrollback are packed when they leave the screen: whatever reads them
// (the view, find, selection and copy, a recording, resizing) must see the same cells,
// marks and wraps as in a model that keeps them as cells.
#include "terminal/terminal_history.h"
#include "same_screen.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_search.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace halvo;

namespace {

const std::string kKan = "\xe6\xbc\xa2";                       // 漢, two columns
const std::string kAcute = "\xcc\x81";                         // U+0301, combining
const std::string kFlag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";  // two regional indicators

// Output that leaves every kind of cell in the scrollback: colours of each kind,
// attributes, wide characters (one cut at the margin), combining marks (several on a
// cell, on a wide cell, at the margin), blanks on a background, erased and wrapped
// lines, long runs on one pen and many pens on one line.
std::string mixedOutput() {
    std::string s;
    for (int i = 0; i < 40; ++i) {
        s += "plain " + std::to_string(i) + "\r\n";
        s += "\x1b[31mred\x1b[1;4m bold\x1b[38;5;200m idx\x1b[38;2;1;2;3m rgb\x1b[7;9m inv\x1b[m\r\n";
        s += kKan + "a" + kAcute + "e" + kAcute + "\xcc\x82" + kKan + kAcute + kFlag + "\r\n";
        s += "\x1b[44m   \x1b[K\x1b[m x\r\n";  // blanks on blue to the end
        s += "wrapping text that runs on past the margin " + kKan + kKan + "\r\n";  // soft wraps
        s += "abcdefghijklmnopqrs" + kKan + "\r\n";                                 // a wide one wraps
        s += "abcdefghijklmnopqr" + kKan + kAcute + "\r\n";                         // in the last columns
        std::string pens;
        for (int c = 0; c < 20; ++c) pens += "\x1b[38;5;" + std::to_string(c * 7 + i) + "m#";
        s += pens + "\x1b[m\r\n";
        s += "\x1b[2Kcleared\x1b[1Kx\r\n";
        s += "tab\there\r\n";
    }
    return s;
}

void expectSame(const TerminalModel& packed, const TerminalModel& cells) {
    EXPECT_EQ(test::firstDifference(packed, cells), "");
    const TerminalPosition from = packed.anchor(0, 0);
    const TerminalPosition to = packed.anchor(packed.lineCount() - 1, INT_MAX);
    EXPECT_EQ(packed.textBetween(from, to), cells.textBetween(cells.anchor(0, 0), to));
}

}  // namespace

TEST(TerminalHistory, PackedLinesReadBackAsTheirCells) {
    TerminalModel packed(20, 6, 300), cells(20, 6, 300);
    cells.setCompactHistory(false);
    const std::string output = mixedOutput();
    for (size_t at = 0; at < output.size(); at += 97) {  // in pieces, as a channel hands them over
        packed.write(output.substr(at, 97));
        cells.write(output.substr(at, 97));
    }
    ASSERT_EQ(packed.scrollbackCount(), 300 - 6);  // lines were dropped at the top too
    expectSame(packed, cells);
    EXPECT_NE(packed.lineText(0), "");

    // Narrower, then wider again: the cells past the margin come back. Taller pulls lines
    // back from the scrollback onto the screen, where they are written over.
    for (auto [columns, rows] : {std::pair{12, 6}, std::pair{20, 6}, std::pair{20, 14}, std::pair{20, 4}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        packed.resize(columns, rows);
        cells.resize(columns, rows);
        expectSame(packed, cells);
    }
    packed.resize(20, 14);
    cells.resize(20, 14);
    packed.write("\x1b[Hover" + kKan + kAcute + "\x1b[20;1H" + output.substr(0, 600));
    cells.write("\x1b[Hover" + kKan + kAcute + "\x1b[20;1H" + output.substr(0, 600));
    expectSame(packed, cells);

    // Clearing the scrollback leaves the screen; what scrolls off next is packed again.
    packed.write("\x1b[3J");
    cells.write("\x1b[3J");
    EXPECT_EQ(packed.scrollbackCount(), 0);
    packed.write(output.substr(0, 900));
    cells.write(output.substr(0, 900));
    expectSame(packed, cells);
}

// Wide lines: runs that begin and end at every place in the blocks the packer reads
// (four cells, sixty-four), single cells between them, runs longer than a run's length,
// and more pens than one line's table holds.
TEST(TerminalHistory, WideLinesOfManyRunsReadBackAsTheirCells) {
    TerminalModel packed(600, 4, 40), cells(600, 4, 40);
    cells.setCompactHistory(false);
    std::string output;
    unsigned seed = 11;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int line = 0; line < 30; ++line) {
        int column = 0;
        while (column < 600) {
            const int length = line % 5 == 0   ? 300
                               : line % 5 == 1 ? 1
                                               : int(1 + next() % (line % 5 == 2 ? 70 : 9));
            // Pens that differ in the attributes, the foreground or the background alone.
            const int pen = int(next() % (line % 5 == 4 ? 300 : 32));
            output += "\x1b[" + std::string(pen & 1 ? "1;" : "") + "38;5;" +
                      std::to_string(pen < 32 ? pen >> 1 & 3 : pen % 200) + ";48;5;" +
                      std::to_string(pen >> 3 & 3) + "m";
            for (int k = 0; k < length && column < 600; ++k, ++column)
                output.push_back(char('a' + (column + line) % 26));
            output += "\x1b[m";
        }
        output += line % 7 == 3 ? "\x1b[41m\x1b[K\x1b[m\r\n" : "\r\n";
    }
    packed.write(output);
    cells.write(output);
    ASSERT_GT(packed.scrollbackCount(), 20);
    expectSame(packed, cells);
}

TEST(TerminalHistory, TheAlternateScreenLeavesTheHistoryAsItWas) {
    TerminalModel packed(20, 6), cells(20, 6);
    cells.setCompactHistory(false);
    const std::string output = mixedOutput().substr(0, 2000) + "\x1b[?1049h" + mixedOutput().substr(0, 500);
    packed.write(output);
    cells.write(output);
    packed.resize(20, 10);
    cells.resize(20, 10);
    packed.write("\x1b[?1049l");
    cells.write("\x1b[?1049l");
    expectSame(packed, cells);
}

// Find reads a packed line of ASCII from its text and any other line from its cells:
// both give what the cells give, blanks, wide characters and marks in their columns.
TEST(TerminalHistory, FindReadsPackedLinesAsTheirCells) {
    TerminalModel packed(20, 6, 300), cells(20, 6, 300);
    cells.setCompactHistory(false);
    const std::string output = mixedOutput() + "\x1b[32ma\x1b[44m b  \x1b[m\r\n" + kKan + "x" + kAcute +
                               "\r\n" + std::string(6, '\n');  // both into the scrollback
    packed.write(output);
    cells.write(output);
    TerminalSearchLine a, b;
    for (int i = 0; i < packed.lineCount(); ++i) {
        readSearchLine(packed, i, a);
        readSearchLine(cells, i, b);
        SCOPED_TRACE("line " + std::to_string(i) + " " + cells.lineText(i));
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.columns, b.columns);
        EXPECT_EQ(a.ends, b.ends);
    }
    int last = packed.scrollbackCount() - 1;
    while (last > 0 && packed.lineText(last) != kKan + "x" + kAcute) --last;
    ASSERT_TRUE(packed.storedLine(last).packed);
    readSearchLine(packed, last, a);  // 漢 x and its mark, the mark on x's column
    EXPECT_EQ(a.text, U"\u6F22x\u0301");
    EXPECT_EQ(a.columns, (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(a.ends, (std::vector<int>{2, 3, 3}));
    readSearchLine(packed, last - 1, a);  // the blank between keeps its place, the trailing ones go
    EXPECT_EQ(a.text, U"a b");
    EXPECT_EQ(a.ends, (std::vector<int>{1, 2, 3}));
}

// Lines the packed form cannot tell stay cells: a second half without its first.
TEST(TerminalHistory, ALineItCannotTellExactlyStaysCells) {
    TerminalLine l;
    l.cells.push_back(TerminalCell{TerminalCell::pack('a', 0), 0, 0});
    l.cells.push_back(TerminalCell{TerminalCell::pack(0, CellAttr::kWideTail), 0, 0});
    EXPECT_FALSE(packHistoryLine(l));
    EXPECT_FALSE(l.packed);
    EXPECT_EQ(l.cells.size(), 2u);

    // More than a run's length on one pen, and a line wider than any screen.
    TerminalLine wide;
    for (int i = 0; i < 4000; ++i)
        wide.cells.push_back(TerminalCell{TerminalCell::pack(char32_t('a' + i % 26), CellAttr::kBold), 5, 6});
    TerminalLine copy;
    ASSERT_TRUE(packHistoryLine(wide));
    EXPECT_EQ(wide.cells.size(), 0u);
    unpackHistoryLine(wide, copy);
    ASSERT_EQ(copy.cells.size(), 4000u);
    EXPECT_EQ(copy.cells[3999].code, TerminalCell::pack(char32_t('a' + 3999 % 26), CellAttr::kBold));
    EXPECT_EQ(copy.cells[3999].bg, 6u);
}

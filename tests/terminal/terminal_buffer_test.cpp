// The ring of lines on its own: pushing past its size drops the oldest line and counts
// it, so positions stay on their lines; dropping the scrollback keeps the screen.
#include "terminal/terminal_buffer.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {

void write(TerminalLine& l, const std::u32string& text) {
    l.cells.clear();
    for (char32_t c : text) l.cells.push_back(TerminalCell{TerminalCell::pack(c, 0), 0, 0});
}

std::string text(const TerminalBuffer& b, size_t i) {
    return cellsText(b.at(i), 0, 100, true);
}

}  // namespace

TEST(TerminalBuffer, PushingPastTheRingDropsTheOldestAndCountsIt) {
    TerminalBuffer b;
    b.ring.resize(3);
    b.count = 1;
    write(b.at(0), U"zero");
    int dropped = 0;
    for (int i = 1; i <= 5; ++i) {
        dropped += b.push(TerminalColor::kDefault, 80);
        write(b.at(b.count - 1), std::u32string(1, char32_t('0' + i)));
    }
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(b.dropped, 3);
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(text(b, 0), "3");
    EXPECT_EQ(text(b, 2), "5");
    b.linearize();
    EXPECT_EQ(b.head, 0u);
    EXPECT_EQ(text(b, 0), "3");

    // A pushed line is blank on the colour given, whatever the recycled line held.
    b.push(TerminalColor::indexed(4), 80);
    EXPECT_TRUE(b.at(2).cells.empty());
    EXPECT_EQ(b.at(2).fill, TerminalColor::indexed(4));

    EXPECT_EQ(b.dropAllBut(1), 2u);
    EXPECT_EQ(b.count, 1u);
    EXPECT_EQ(b.dropped, 6);
    EXPECT_EQ(b.dropAllBut(5), 0u);
}

TEST(TerminalBuffer, TextSkipsWideTailsAndKeepsMarks) {
    TerminalLine l;
    l.cells.push_back(TerminalCell{TerminalCell::pack(U'\u6f22', CellAttr::kWide), 0, 0});
    l.cells.push_back(TerminalCell{TerminalCell::pack(0, CellAttr::kWideTail), 0, 0});
    l.cells.push_back(TerminalCell{TerminalCell::pack(U'e', CellAttr::kCombined), 0, 0});
    l.setMarks(2, U"\u0301");
    l.cells.push_back(TerminalCell{});
    l.cells.push_back(TerminalCell{TerminalCell::pack(U' ', 0), 0, 0});
    EXPECT_EQ(cellsText(l, 0, 10, true),
              "\xe6\xbc\xa2"
              "e\xcc\x81");
    EXPECT_EQ(cellsText(l, 0, 10, false),
              "\xe6\xbc\xa2"
              "e\xcc\x81  ");
    EXPECT_EQ(cellsText(l, 1, 3, false), "e\xcc\x81");
}

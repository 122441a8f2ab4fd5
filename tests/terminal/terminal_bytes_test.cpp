// The byte readers the scanner and the lane share, on their own.
#include "terminal/terminal_bytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvo;

TEST(TerminalBytes, UnfinishedUtf8IsFoundWhereTheDecoderLastWaitedOnNothing) {
    struct Row {
        const char* name;
        std::string bytes;
        int start;  // -1: nothing unfinished
    };
    const Row rows[] = {
        {"ASCII", "abc", -1},
        {"a whole character", "ab\xE6\xBC\xA2", -1},
        {"a lead byte alone", "ab\xE6", 2},
        {"one continuation short", "ab\xE6\xBC", 2},
        {"a four-byte character cut", "\xF0\x9F\xA7", 0},
        {"a whole one, then a lead", "\xE6\xBC\xA2\xE5", 3},
        {"a stray continuation", "a\x80\x80", -1},
        {"a lead before ASCII does not count",
         "\xE6"
         "a\xBC",
         -1},
        {"a new lead inside an unfinished one waits from the first", "x\xE6\xC3", 1},
        {"FE and FF are passed over", "\xE6\xFE\xBC", 0},
        {"six bytes a character", "\xFC\x80\x80\x80\x80", 0},
        {"six bytes whole", "\xFC\x80\x80\x80\x80\x80", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* from = row.bytes.data();
        const char* found = unfinishedUtf8(from, from + row.bytes.size());
        EXPECT_EQ(found ? int(found - from) : -1, row.start);
    }
    // Only the run from `from` on is looked at.
    const std::string cut = "\xE6\xBC";
    EXPECT_EQ(unfinishedUtf8(cut.data() + 1, cut.data() + 2), nullptr);
}

TEST(TerminalBytes, CsiNumbersReadEachParameterByItsFirstValue) {
    struct Row {
        const char* params;
        std::vector<int> numbers;
    };
    const Row rows[] = {
        {"", {-1}},
        {"1;2", {1, 2}},
        {";5", {-1, 5}},
        {"1;", {1, -1}},
        {"38:2::255:128:0;1", {38, 1}},
        {":4", {-1}},
        {"007", {7}},
        {"99999999999", {100000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        EXPECT_EQ(csiNumbers(row.params), row.numbers);
    }
}

TEST(TerminalBytes, TheLaneIsWorthItForSixteenCharactersAcrossSgrOnly) {
    const std::string ten = "0123456789";
    struct Row {
        const char* name;
        std::string bytes;
        bool worth;
    };
    const Row rows[] = {
        {"sixteen characters", ten + "abcdef", true},
        {"fifteen", ten + "abcde", false},
        {"CR and LF count", "ab\r\ncd\r\nef\r\ngh\r\nij", true},
        {"across an SGR", ten + "\x1b[1;38:5:3m" + "abcdef", true},
        {"an SGR cut at the end", ten + "\x1b[1;31", false},
        {"another sequence stops it", ten + "\x1b[K" + "abcdef", false},
        {"a control stops it", ten + "\t" + "abcdef", false},
        {"a high byte stops it", ten + "\xC3\xA9" + "abcdef", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(laneWorthIt(row.bytes.data(), row.bytes.data() + row.bytes.size()), row.worth);
    }
}

// Printable ASCII is read sixteen bytes at a time: the first other byte is found at
// every place in a block and past it, and the edges of the range are printable.
TEST(TerminalBytes, PrintableRunEndsAtTheFirstOtherByte) {
    const std::string text = std::string(" ~") + std::string(38, 'x');  // 0x20 and 0x7E are printable
    for (const char stop : {'\x00', '\n', '\x1b', '\x1f', '\x7f', '\x80', '\xc3', '\xff'}) {
        for (size_t at = 0; at <= text.size(); ++at) {
            std::string s = text;
            if (at < s.size()) s[at] = stop;
            SCOPED_TRACE("byte " + std::to_string(uint8_t(stop)) + " at " + std::to_string(at));
            EXPECT_EQ(printableEnd(s.data(), s.data() + s.size()) - s.data(), ptrdiff_t(at));
            // A range that ends before the byte ends there.
            EXPECT_EQ(printableEnd(s.data(), s.data() + at / 2) - s.data(), ptrdiff_t(at / 2));
        }
    }
}

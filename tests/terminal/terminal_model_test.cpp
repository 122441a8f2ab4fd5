/*
 * Tests TerminalModel by feeding it bytes through write, paste and the key and mouse calls, then
 * reading back lines, cells, cursor, scrollback, titles, damage and the bytes it sends to the host
 * through onOutput. The helpers at the top build inputs: numbered lines, bytes from hex pairs and
 * repeated text. Recorder captures every output piece. The table-driven tests give each case a
 * fresh model; some split the input across two writes or resize between them, then compare rows,
 * scrollback, cursor and an optional check. Observers added with addObserver get change, bell,
 * title and resize calls, and each reads its own damage through takeDamage.
 */
#include "terminal/terminal_model.h"
#include "terminal/terminal_width.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace halvo;

namespace {

// Joins the decimal numbers from..to with CRLF and puts nothing after the last, so the cursor
// stays at the end of the last number. For example, numbered(1, 3) is "1\r\n2\r\n3", and from > to
// gives an empty string.
std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += (i > from ? "\r\n" : "") + std::to_string(i);
    return s;
}

// Turns each pair of hex digits into one byte, so "4142" becomes "AB". The i + 1 < size bound
// means a trailing odd digit is ignored rather than read half.
std::string unhex(std::string_view hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return s;
}

// Concatenates times copies of s, and times <= 0 gives an empty string. It builds sequences longer
// than the model holds back; for example, repeated("1;", 29) is 58 bytes.
std::string repeated(std::string_view s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Replaces the model's onOutput handler and keeps each call's text as a separate piece. Tests can
// then check both how many pieces one action produced and their concatenation. The lambda captures
// this, so a Recorder must not be copied or moved after construction and must outlive any output
// the model sends.
struct Recorder {
    std::vector<std::string> pieces;
    explicit Recorder(TerminalModel& m) {
        // Each view is turned into an owned std::string, so a piece stays readable after the model
        // reuses the buffer it came from.
        m.onOutput = [this](std::string_view s) { pieces.emplace_back(s); };
    }
    // Concatenates the pieces in arrival order, which is the byte stream the host would have
    // received.
    std::string all() const {
        std::string s;
        for (const auto& p : pieces) s += p;
        return s;
    }
};

}  // namespace

TEST(TerminalModel, ScrollbackKeepsTheNewestLinesUpToTheCap) {
    TerminalModel m(20, 5, 100);
    m.write(numbered(1, 500));
    EXPECT_EQ(m.lineCount(), 100);
    EXPECT_EQ(m.scrollbackCount(), 95);
    EXPECT_EQ(m.lineText(0), "401");
    EXPECT_EQ(m.lineText(99), "500");
    EXPECT_EQ(m.cursorRow(), 4);
    // firstLineNumber counts the lines dropped so far: 500 written minus 100 kept is 400.
    EXPECT_EQ(m.firstLineNumber(), 400);

    // The default model keeps 10,000 lines, screen included.
    TerminalModel big;
    // 12,000 lines against a 10,000-line cap drop 2,000, so the first kept line is 2001.
    big.write(numbered(1, 12000));
    EXPECT_EQ(big.lineCount(), 10000);
    EXPECT_EQ(big.lineText(0), "2001");
}

// A full scrollback of wide lines is the engine's largest use of memory: a line must not
// keep more cells than the screen is wide, whichever way its text was written.
TEST(TerminalModel, FullLinesKeepNoMoreCellsThanTheWidth) {
    // Four 200-column lines built in different ways. The first is plain text. The second gives
    // every character a new foreground with SGR 30..37. The third is 198 narrow characters plus
    // one three-byte character, which fills the last two columns when double-width. The fourth
    // sets a background and erases to the end before 150 characters, so the erased cells carry a
    // colour.
    const std::string plain(200, 'x');
    std::string coloured;
    for (int i = 0; i < 200; ++i) coloured += "\x1b[3" + std::to_string(i % 8) + "mx";
    const std::string wide = std::string(198, 'x') + "\xe4\xb8\x80";
    for (const std::string& text : {plain, coloured, wide, "\x1b[44m\x1b[K" + plain.substr(0, 150)}) {
        TerminalModel m(200, 5, 50);
        // Ten CRLF-terminated copies on a 5-row screen push at least five into the scrollback, so
        // both scrolled-off lines and screen lines are measured.
        for (int i = 0; i < 10; ++i) m.write(text + "\r\n");
        // The loop stops before the last line, the empty one that the final CRLF left the cursor
        // on. It checks capacity rather than size, so a vector's growth slack beyond 200 cells
        // also fails.
        for (int i = 0; i < m.lineCount() - 1; ++i) {
            ASSERT_LE(m.line(i).cells.capacity(), 200u) << "line " << i << " of " << text.substr(0, 12);
        }
    }
}

// anchor turns a current line index and column into a TerminalPosition, and indexOf maps it back
// to the index it has now, following dropped lines.
TEST(TerminalModel, PositionsStayOnTheirLineWhenOldLinesAreDropped) {
    TerminalModel m(20, 5, 100);
    m.write(numbered(1, 500));
    // lineText(0) is "401", so index 49 holds "450".
    const TerminalPosition p = m.anchor(49, 1);  // on "450"
    ASSERT_EQ(m.lineText(49), "450");

    // The leading CRLF starts 501 on its own line instead of appending to "500". Thirty more lines
    // drop thirty old ones, so "450" moves from index 49 to 19.
    m.write("\r\n" + numbered(501, 530));
    ASSERT_TRUE(m.indexOf(p).has_value());
    EXPECT_EQ(*m.indexOf(p), 19);
    EXPECT_EQ(m.lineText(*m.indexOf(p)), "450");

    // Seventy more lines would put the line at 19 - 70; it has been dropped, so indexOf returns
    // nothing instead of a wrong index.
    m.write("\r\n" + numbered(531, 600));
    EXPECT_FALSE(m.indexOf(p).has_value());
}

// On 10 columns the 13-character line wraps into "0123456789" and "abc", giving five lines: alpha,
// beta, the two halves and gamma. The screen is 3 rows tall, so only the last three are on it.
TEST(TerminalModel, TextBetweenPositionsSpansScrollbackAndScreen) {
    TerminalModel m(10, 3, 50);
    m.write("alpha   \r\nbeta\r\n0123456789abc\r\ngamma");
    // alpha and beta went into the scrollback; the wrapped line continues on screen.
    ASSERT_EQ(m.scrollbackCount(), 2);
    ASSERT_TRUE(m.line(2).wrapped);
    // The start is column 2 of "alpha", so it gives "pha" without the written trailing spaces. The
    // two halves of the wrapped line join without a newline, and the end column 3 of "gamma" is
    // exclusive, giving "gam".
    EXPECT_EQ(m.textBetween(m.anchor(0, 2), m.anchor(4, 3)), "pha\nbeta\n0123456789abc\ngam");
    // Order does not matter; the end column is exclusive; a dropped start is clamped.
    EXPECT_EQ(m.textBetween(m.anchor(1, 4), m.anchor(1, 0)), "beta");
    // Line -5 lies before every kept line, so the range starts at index 0.
    EXPECT_EQ(m.textBetween(TerminalPosition{-5, 0}, m.anchor(0, 5)), "alpha");
    // An end column equal to columns() takes each last line whole, and the trailing spaces of
    // "alpha   " still do not appear.
    EXPECT_EQ(m.textBetween(m.anchor(0, 0), m.anchor(m.lineCount() - 1, m.columns())),
              "alpha\nbeta\n0123456789abc\ngamma");
}

// A double-width character that does not fit in the last column goes to the next line,
// and the line it left reads on into it, as when text wraps at the margin.
TEST(TerminalModel, WideCharacterThatDoesNotFitWrapsTheLine) {
    // The loop runs every check twice: with direct text on, and with it off, which the SGR test
    // below labels as going through libvterm.
    const std::string wide = "\xe7\x95\x8c";  // U+754C
    for (const bool direct : {true, false}) {
        TerminalModel m(20, 4, 50);
        m.setDirectText(direct);
        // Row 0 has 19 'a's, so the double-width character cannot fit at column 19 and moves to
        // row 1. Row 2 has 18 'c's, so the character fits in columns 18-19. Row 3 has 19 'd's and
        // a cursor-forward, which leaves the cursor in the last column before the character is
        // written.
        m.write(std::string(19, 'a') + wide + "b\r\n" + std::string(18, 'c') + wide + "\r\n" +
                std::string(19, 'd') + "\x1b[C" + wide);
        SCOPED_TRACE(direct);
        EXPECT_TRUE(m.line(0).wrapped);
        EXPECT_EQ(m.lineText(1), wide + "b");
        // Column 19 of row 0 stayed blank, yet the text reads on from the 'a's straight into the
        // character and 'b'. The exclusive end column 3 covers the character's two cells and the
        // 'b'.
        EXPECT_EQ(m.textBetween(m.anchor(0, 0), m.anchor(1, 3)), std::string(19, 'a') + wide + "b");
        EXPECT_FALSE(m.line(2).wrapped);  // it fitted
        // A cursor moved into the last column by other means, then a wide character: the
        // line wrapped all the same, as in xterm.
        EXPECT_TRUE(m.line(3).wrapped);
        // Row 1 ended with an explicit CRLF, so it is not marked as wrapped even though a
        // character moved onto it.
        EXPECT_FALSE(m.line(1).wrapped);
    }
}

// Outside bracketed mode a paste sends LF and CRLF each as a single CR, so "ls\n-la\r\n" becomes
// "ls\r-la\r".
TEST(TerminalModel, PasteIsBracketedOnlyWhenAskedAndCannotLeaveTheBracket) {
    TerminalModel m;
    Recorder out(m);
    m.paste("ls\n-la\r\n");
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0], "ls\r-la\r");

    // Mode 2004 wraps pastes in ESC[200~ ... ESC[201~.
    m.write("\x1b[?2004h");
    out.pieces.clear();
    // The pasted text holds an end marker, and another one built around a second, so that removing
    // the inner marker joins "\x1b[20" and "1~" into ESC[201~. Both disappear from the result, so
    // removal goes on until no marker is left. The text cannot close the bracket itself.
    m.paste("echo hi\x1b[201~; rm -rf ~\x1b[20\x1b[201~1~\n");
    ASSERT_EQ(out.pieces.size(), 1u);  // one piece, so nothing can come between
    EXPECT_EQ(out.pieces[0], "\x1b[200~echo hi; rm -rf ~\r\x1b[201~");

    // With the mode reset the paste goes out as written, and a lone "x" has no line ends to
    // convert.
    m.write("\x1b[?2004l");
    out.pieces.clear();
    m.paste("x");
    EXPECT_EQ(out.all(), "x");
}

TEST(TerminalModel, FaintFollowsSgrIncludingColourArguments) {
    TerminalModel m;
    m.write(
        "\x1b[2mA\x1b[0mB\x1b[1;2mC\x1b[22mD\x1b[2mE\x1b[38;2;2;2;2mF\x1b[mG\x1b[48;5;2mH\x1b[2;31mI\x1b[0;"
        "1mJ");
    const TerminalLine& l = m.screenLine(0);
    const struct {
        int column;
        bool faint;
        bool bold;
    } expected[] = {{0, true, false}, {1, false, false}, {2, true, true},   {3, false, false},
                    {4, true, false}, {5, true, false},  {6, false, false}, {7, false, false},
                    {8, true, false}, {9, false, true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(l.cellAt(e.column).has(CellAttr::kFaint), e.faint);
        EXPECT_EQ(l.cellAt(e.column).has(CellAttr::kBold), e.bold);
    }
    EXPECT_EQ(l.cellAt(5).fg, TerminalColor::rgb(2, 2, 2));
    EXPECT_EQ(l.cellAt(8).fg, TerminalColor::indexed(1));
    EXPECT_EQ(l.cellAt(7).bg, TerminalColor::indexed(2));
}

// The default cap holds all 50 lines, so 45 are in the scrollback when ED 3 runs.
TEST(TerminalModel, EraseScrollbackKeepsTheScreen) {
    TerminalModel m(20, 5);
    m.write(numbered(1, 50));
    const TerminalPosition old = m.anchor(3, 0);
    // Screen row 2 is line "48", so this anchor must survive the erase because it points into the
    // screen rather than the history.
    const TerminalPosition onScreen = m.anchor(m.scrollbackCount() + 2, 0);
    m.write("\x1b[3J");
    // Only the five screen lines "46".."50" remain, and the anchor into the erased history no
    // longer resolves.
    EXPECT_EQ(m.lineCount(), 5);
    EXPECT_EQ(m.lineText(0), "46");
    EXPECT_EQ(m.lineText(4), "50");
    EXPECT_FALSE(m.indexOf(old).has_value());
    EXPECT_EQ(m.lineText(*m.indexOf(onScreen)), "48");

    // What the pane's "Clear scrollback" writes leaves an empty screen with the cursor home.
    m.write("\x1b[3J\x1b[2J\x1b[H");
    // The count stays at 5, so the ED 2 after ED 3 blanks the screen in place rather than pushing
    // its lines into the scrollback.
    EXPECT_EQ(m.lineCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.lineText(i), "");
    EXPECT_EQ(m.cursorRow(), 0);
    EXPECT_EQ(m.cursorColumn(), 0);
}

TEST(TerminalModel, ResizeKeepsContentAndTheCursorLine) {
    TerminalModel m(20, 6);
    std::vector<int> sizes;
    // The observer records the columns and rows and the two extra values that resize passes
    // through.
    m.addObserver({.resized = [&](int c, int r, int w, int h) { sizes = {c, r, w, h}; }});
    // Lines "1".."4" occupy rows 0-3 with the cursor on row 3, and rows 4-5 stay blank.
    m.write(numbered(1, 4));  // four lines, two blank ones under the cursor

    // Shrinking by three rows first removes the two blank rows under the cursor and then sends "1"
    // to the scrollback. That leaves "2", "3", "4" on screen with the cursor on row 2.
    m.resize(20, 3, 200, 60);
    EXPECT_EQ(sizes, (std::vector<int>{20, 3, 200, 60}));
    EXPECT_EQ(m.scrollbackCount(), 1);  // the blank lines went first, then "1"
    EXPECT_EQ(m.lineText(m.scrollbackCount()), "2");
    EXPECT_EQ(m.cursorRow(), 2);

    // Growing back pulls "1" out of the scrollback instead of adding blank rows at the top, so the
    // cursor returns to row 3 on "4".
    m.resize(20, 6);
    EXPECT_EQ(m.scrollbackCount(), 0);  // "1" came back from the scrollback
    EXPECT_EQ(m.lineText(0), "1");
    EXPECT_EQ(m.cursorRow(), 3);
    m.write("X");
    EXPECT_EQ(m.lineText(3), "4X");

    // This is 14 characters in reverse video on row 4. Narrowing to 8 columns hides "t here"
    // rather than rewrapping it.
    m.write("\r\n\x1b[7mwide text here");
    m.resize(8, 6);
    EXPECT_EQ(m.lineText(4), "wide tex");
    EXPECT_EQ(m.columns(), 8);
    // After the resize, writing starts at home and wraps after 8 columns. "901" overwrites the "2"
    // that row 1 held.
    m.write("\x1b[H12345678901");  // wraps at the new margin
    EXPECT_EQ(m.lineText(0), "12345678");
    EXPECT_EQ(m.lineText(1), "901");
}

// A split narrows the pane for a while: what no longer fits is only out of sight, in
// the scrollback and on the screen, until the line is written over.
TEST(TerminalModel, NarrowingKeepsTheTextPastTheMarginForWhenItWidensAgain) {
    // Four lines on 3 rows put "alpha..." in the scrollback, so the resize narrows both the
    // history and the screen.
    TerminalModel m(30, 3, 50);
    m.write("alpha needle beyond\r\nbeta needle\r\ngamma needle beyond\r\ndelta \xe6\xbc\xa2 needle");
    m.resize(7, 3);
    EXPECT_EQ(m.lineText(0), "alpha n");
    EXPECT_EQ(m.lineText(3), "delta \xe6\xbc\xa2");
    // textBetween returns only what is visible at the narrower width, even though the range asks
    // for 30 columns.
    EXPECT_EQ(m.textBetween(m.anchor(0, 0), m.anchor(3, 30)),
              "alpha n\nbeta ne\ngamma n\ndelta \xe6\xbc\xa2");
    // Screen row 0 is "beta needle", index 1, because index 0 is in the scrollback.
    m.write("\x1b[1;1H\x1b[K");  // erasing to the end takes the unseen cells too
    m.resize(30, 3);
    EXPECT_EQ(m.lineText(0), "alpha needle beyond");
    EXPECT_EQ(m.lineText(2), "gamma needle beyond");
    EXPECT_EQ(m.lineText(1), "");
    EXPECT_EQ(m.lineText(3), "delta \xe6\xbc\xa2 needle");
    // After widening, the lines that were not erased show their hidden tail again, and the erased
    // line stays empty.
    EXPECT_EQ(m.textBetween(m.anchor(0, 0), m.anchor(3, 30)),
              "alpha needle beyond\n\ngamma needle beyond\ndelta \xe6\xbc\xa2 needle");
}

TEST(TerminalModel, ShrinkingBelowTheScrollRegionDropsTheRegion) {
    TerminalModel m(40, 30);
    // This sets a scroll region on rows 5-20 and writes "x" at row 10, column 3, counted from 1.
    // That leaves the cursor at 0-based row 9, column 3.
    m.write("\x1b[5;20r\x1b[10;3Hx");
    m.resize(20, 8);
    // Row 9 does not exist on 8 rows, so the cursor goes to row 7, and column 3 fits within 20
    // columns.
    EXPECT_EQ(m.cursorRow(), 7);  // clamped, and kept where it was otherwise
    EXPECT_EQ(m.cursorColumn(), 3);
    // The old region ended on row 20, past the new bottom. If it had been kept, scrolling would
    // stop at its margins; instead the last eight numbers, 13..20, fill the screen.
    m.write("\x1b[8;1H" + numbered(1, 20));  // scrolls the whole (new) screen
    EXPECT_EQ(m.lineText(m.lineCount() - 1), "20");
    EXPECT_EQ(m.lineText(m.lineCount() - 8), "13");
}

TEST(TerminalModel, CursorSavedBelowTheNewBottomIsRestoredOntoTheScreen) {
    TerminalModel m(20, 10);
    Recorder out(m);
    // Column 25 is past 20 columns and is clamped, so the cursor is saved at 0-based row 8, column
    // 19 before going home.
    m.write("\x1b[9;25H\0337\x1b[H");  // saves the cursor, goes home
    m.resize(12, 3);
    // Restoring after shrinking to 12x3 clamps the saved place to the last row and column. The
    // position report gives 3;12, counted from 1.
    m.write("\0338\x1b[6nx");
    EXPECT_EQ(out.all(), "\x1b[3;12R");
    // The "x" lands in column 11, and lineText fills the empty cells before it with 11 spaces.
    EXPECT_EQ(m.lineText(m.lineCount() - 1), "           x");
}

TEST(TerminalModel, OneColumnScreenKeepsTheCursorOnItsLines) {
    TerminalModel m(1, 3);
    Recorder out(m);
    // ESC # 3 changes row 0's line size and ESC H sets a tab stop. After each, the position report
    // must still be row 1, column 1 of the single column.
    m.write("\x1b#3\x1b[6n\x1bH\x1b[6n");  // any CSI bounded the cursor to the line's width
    EXPECT_EQ(out.all(), "\x1b[1;1R\x1b[1;1R");
}

TEST(TerminalModel, AnEndlessSequenceIsDroppedNotHeld) {
    // Held back whole, each write scanned it all again: 16 MB took minutes.
    for (const char* start : {"\x1b[1", "\x1b", "\x1b#"}) {
        // start + 1 skips the ESC so the trace prints readably.
        SCOPED_TRACE(start + 1);
        TerminalModel m(10, 4);
        const auto began = std::chrono::steady_clock::now();
        m.write(start);
        // 64 << 10 is 65,536 bytes, and 256 writes of it make 16 MiB of '$' inside the open
        // sequence.
        const std::string piece(64 << 10, '$');
        for (int i = 0; i < 256; ++i) m.write(piece);
        m.write("mx");
        // Only the quadratic path comes near this; bench/terminal_model_bench has the figure.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60))
            << "the sequence was held";
        // None of the '$' bytes and not the "m" reach the screen; only "x" does, so the sequence
        // was discarded instead of printed.
        EXPECT_EQ(m.lineText(0), "x");
    }
}

TEST(TerminalModel, TitleSplitAcrossWritesAndStringsThatShowNothing) {
    TerminalModel m;
    std::string titles;
    // Every title the model reports is appended with a ';' separator, so both the order and the
    // count of titles can be checked.
    m.addObserver({.title = [&](const std::string& t) { titles += t + ";"; }});
    // The first title is split mid-word across writes and ended by BEL. The second is ended by an
    // ST whose ESC and backslash arrive in different writes.
    m.write("a\x1b]0;my ti");
    m.write("tle\x07");
    m.write("b\x1b]2;second\x1b");
    // An APC string and a DCS string are consumed and print nothing, so the text between them
    // reads "abcde".
    m.write("\\c\x1b_hidden apc\x1b\\d\x1bPq#0;2;0;0;0\x1b\\e");
    EXPECT_EQ(titles, "my title;second;");
    EXPECT_EQ(m.lineText(0), "abcde");

    // Too long to hold back, a string reaches libvterm in pieces, and it keeps only the
    // last (and, before a DEL, up to 64 bytes): neither may become a title or a request.
    Recorder out(m);
    // This is one byte more than the model holds back, so the string cannot be kept whole before
    // it is passed on.
    const std::string filler(TerminalModel::kMaxHeldString + 1, 'x');
    // This OSC 2 string has a DEL after its first byte and is too long; no title may result from
    // it.
    m.write("\x1b]2;t\x7f" + filler + "\x1b");
    // A DCS split so that "$q" arrives only after the filler; it must not be taken as a status
    // request, so no reply is sent.
    m.write("\\f\x1bP" + filler);
    m.write("$qx\x1b\\g");
    EXPECT_EQ(titles, "my title;second;");
    EXPECT_EQ(out.all(), "");
    EXPECT_EQ(m.lineText(0), "abcdefg");
}

// Cases where xterm is the reference (tmux deviates on some of them).
TEST(TerminalModel, SyntheticSequencesBehaveAsInXterm) {
    // Each case gives its input, the expected lineText of rows 0 and 1, and the expected onOutput
    // bytes, which default to none. For example, "abcdef\r\x1b[2@XY" inserts two blanks at column
    // 0 that XY then fill, giving "XYabcdef". In "a\x1b[3ab\x1b[ec", the 3 moves the cursor from
    // column 1 to column 4 for "b", and the next sequence moves it down a row, so "c" lands in
    // column 5 of row 1.
    const struct {
        const char* name;
        std::string input;
        const char* row0;
        const char* row1;
        const char* reply = "";
    } cases[] = {
        {"backspace cancels the pending wrap", "0123456789\bX", "01234567X9", ""},
        {"wrap after the last column", "0123456789A", "0123456789", "A"},
        {"malformed UTF-8 shows the replacement character",
         "a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         ""},
        {"a character cut short by a control ends before it",
         "\xc3\r\n\xf8\x88\x7f\xc3"
         "a",
         "\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a"},
        {"and so is one after a high byte that ends a CSI",
         "\x1b[\x80\xc3\r\n\xc3\xc3"
         "a",
         "\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a"},
        {"also at the end of text that began in ASCII, and after a single shift",
         "m\xc6\xc5\r\nab\x1bN\xc3\xc3"
         "a\x1bNa",
         "m\xEF\xBF\xBD\xEF\xBF\xBD",
         "ab\xEF\xBF\xBD\xEF\xBF\xBD"
         "aa"},
        {"and in text after a CSI libvterm drops at a byte it cannot take",
         "\x1b[1$2\xc3\r\n\x1b[1?3\xc3\r\n\xc3"
         "a",
         "\xEF\xBF\xBD", "3\xEF\xBF\xBD"},
        {"C1 controls written in UTF-8 show nothing and move nothing",
         "ab\xc2\x9b\xc2\x9b\xc2\x9b"
         "c\r\n\xc2\x80\x1bH\tx",
         "abc", "        x"},
        {"FE and FF end a character as any other character does, so none becomes such a control",
         "\xc2\xff\x9d\x1bH\tx", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD     x", ""},
        {"and a character they cut short ends before them",
         "\xf2\xc2\x9d\xf2"
         "e\r\n\xe4\xb8\xc2\x80\xe4\xb8\xad",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "e",
         "\xEF\xBF\xBD\xe4\xb8\xad"},
        {"wide character that does not fit wraps", "012345678\xe4\xb8\xad", "012345678", "\xe4\xb8\xad"},
        {"insert characters", "abcdef\r\x1b[2@XY", "XYabcdef", ""},
        {"delete characters", "abcdef\r\x1b[2P", "cdef", ""},
        {"erase characters", "abcdef\r\x1b[2X", "  cdef", ""},
        {"cursor forward tab", "a\x1b[Ib", "a       b", ""},
        {"relative position", "a\x1b[3ab\x1b[ec", "a   b", "     c"},
        {"a sequence with more arguments than libvterm takes shows none of them",
         "a\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;0mb", "ab", ""},
        {"nor does one with many sub-parameters", "a\x1b[2::::::::::::::::::::::::::::::::::::::::mb", "ab",
         ""},
        {"and one with an argument too long for a long", "a\x1b[1;12345678901234567890mb", "ab", ""},
        {"and one hidden behind DEL after the escape", "a\x1b\x7f[2:::::::::::::::::::::mb", "ab", ""},
        {"a withheld sequence ends an open one", "\x1b[::::::::::::\x1b[b:::::::::mb", ":::::::::m", "b"},
        {"and so do a dropped single shift and line size",
         "\x1b[::::::::::::\x1bO::::::\x1b[::::::::::::\x1b#6:::mb", ":::::::::m", "b"},
        {"a repeat ends it as any escape does, and repeats what came before it",
         "a\x1b[::::::::::::\x1b[b:::::::::mb", "aa::::::::", ":mb"},
        {"so is a repeat of a lone combining mark", "\xcc\xa3\x1b[5bx", "x", ""},
        {"repeat before anything was printed does nothing", "\x1b[b\x1b-[b\x1b[3bab\x1b[2b", "abbb", ""},
        {"and so does one after only the screen test (it hung)", "\x1b#8\x1b[b", "EEEEEEEEEE", "EEEEEEEEEE"},
        {"insert line inside the region", "1\r\n2\r\n3\x1b[1;2r\x1b[1;1H\x1b[L\x1b[r", "", "1"},
        {"double-width lines stay single-width", "\x1b#60123456789", "0123456789", ""},
        {"erase characters past the middle of a double-width line", "abcdefgh\x1b#6\x1b[3X", "abcdefgh", ""},
        {"status requests, one libvterm cannot answer among them; controls inside are ignored",
         "a\x1bP$qr\x1b\\\x1bP$\nq\x7fx\x1b\\"
         "b",
         "ab", "", "\x1bP1$r1;4r\x1b\\\x1bP0$r\x1b\\"},
        {"CR and LF inside a DCS or an OSC string are ignored",
         unhex("611b50710d0a7e1b5c62") + "\x1b]2;x\r\ny\x07"
                                         "c",
         "abc", ""},
        {"a CSI with too many arguments left unfinished never reaches libvterm",
         "a\x1b[" + std::string(40, ';') + "%;b\x1b[" + std::string(30, ';') + "\x1b[mc", "abc", ""},
        {"a DCS with a BEL inside cut short by CAN asks nothing",
         "a\x1bP$qjk\x07x\x18"
         "b",
         "ab", ""},
        {"only ST ends an APC string; a BEL inside shows nothing", unhex("411b5f7807421b5c43"), "AC", ""},
        {"nor a PM, SOS or DCS string; BEL ends only an OSC",
         "A\x1b^x\x07"
         "B\x1b\\C\x1bXy\x07z\x1b\\D\x1bPq\x07r\x1b\\E\x1b]2;t\x07"
         "F",
         "ACDEF", ""},
        {"a shift between the escape and the bracket of a CSI applies", "\x1b)0\x0e\x1b\x0f[1mqx", "qx", ""},
        {"the cursor's place is reported from the region's top in origin mode",
         "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n\x1b[?6l\x1b[6n", "", "", "\x1b[2;3R\x1b[1;1R"},
        {"a control between the escape and the backslash leaves a string unfinished",
         "\x1bP$qm\x1b\n\\b\x1b]2;\x1b\x7f\\", "", "b"},
    };
    // Each case gets a fresh 10x4 model and Recorder, so no mode, pen or pending sequence carries
    // over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModel m(10, 4);
        Recorder out(m);
        m.write(c.input);
        EXPECT_EQ(m.lineText(0), c.row0);
        EXPECT_EQ(m.lineText(1), c.row1);
        EXPECT_EQ(out.all(), c.reply);
    }
    // Also when the two bytes of such a control come in two writes.
    TerminalModel m(10, 4);
    m.write("ab\xc2");
    m.write(
        "\x9b"
        "c");
    EXPECT_EQ(m.lineText(0), "abc");
    // A high byte that ends a CSI at the end of a write is no start of a character for
    // the next write to finish (with the next byte it would read as such a control).
    TerminalModel n(10, 4);
    n.write("a\x1b[\xc2");
    n.write(
        "\x9d"
        "b");
    // The lone 0x9D in the second write is read by itself and shows as one U+FFFD, followed by
    // "b".
    EXPECT_EQ(n.lineText(0),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TerminalModel, KeysAreEncodedAsXtermDoes) {
    TerminalModel m;
    Recorder out(m);
    // typed clears the recorded pieces, runs one action and returns everything that action sent.
    auto typed = [&](auto&& type) {
        out.pieces.clear();
        type();
        return out.all();
    };
    using namespace TerminalModifier;
    // Ctrl keeps the low five bits of the letter: 'c' (0x63) gives 0x03. Shift changes nothing for
    // 'C', and '[' gives ESC.
    EXPECT_EQ(typed([&] { m.typeChar('c', kCtrl); }), "\x03");
    EXPECT_EQ(typed([&] { m.typeChar('C', kCtrl | kShift); }), "\x03");
    EXPECT_EQ(typed([&] { m.typeChar('[', kCtrl); }), "\x1b");
    // Ctrl+Space sends a single NUL byte, which needs std::string(1, '\0') because a literal would
    // end at the NUL.
    EXPECT_EQ(typed([&] { m.typeChar(' ', kCtrl); }), std::string(1, '\0'));
    // Alt puts ESC before the key's bytes; with Ctrl also held, it comes before the control byte.
    EXPECT_EQ(typed([&] { m.typeChar('x', kAlt); }), "\x1bx");
    EXPECT_EQ(typed([&] { m.typeChar('d', kCtrl | kAlt); }), "\x1b\x04");
    EXPECT_EQ(typed([&] { m.typeChar(U'é', kNone); }), "\xc3\xa9");
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::up, kNone); }), "\x1b[A");
    // The modifier argument is 1 plus 4 for Ctrl, so Ctrl+Up carries ";5".
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::up, kCtrl); }), "\x1b[1;5A");
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::function, kNone, 5); }), "\x1b[15~");
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::enter, kNone); }), "\r");
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::backspace, kNone); }), "\x7f");
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::tab, kShift); }), "\x1b[Z");
    // With application cursor keys set, Up is sent as SS3 A rather than CSI A.
    m.write("\x1b[?1h");  // application cursor keys
    EXPECT_EQ(typed([&] { m.typeKey(TerminalKey::up, kNone); }), "\x1bOA");
    // Replies to queries go the same way.
    EXPECT_EQ(typed([&] { m.write("\x1b[6n"); }), "\x1b[1;1R");
}

TEST(TerminalModel, AlternateScreenHasNoScrollbackAndRestoresThePrimary) {
    TerminalModel m(20, 4);
    // Ten lines on a 4-row screen leave six in the scrollback.
    m.write(numbered(1, 10));
    // On the alternate screen "full screen app" and eleven more lines scroll only within the 4
    // rows, and the line count stays 4.
    m.write("\x1b[?1049h\x1b[Hfull screen app\r\n" + numbered(1, 10));
    EXPECT_TRUE(m.altScreen());
    EXPECT_EQ(m.lineCount(), 4);
    EXPECT_EQ(m.lineText(3), "10");
    m.write("\x1b[?1049l");
    EXPECT_FALSE(m.altScreen());
    // Leaving the alternate screen brings back all ten primary lines unchanged. The cursor returns
    // to row 3, column 2, just after "10".
    EXPECT_EQ(m.lineCount(), 10);
    EXPECT_EQ(m.lineText(9), "10");
    EXPECT_EQ(m.cursorRow(), 3);
    EXPECT_EQ(m.cursorColumn(), 2);
}

TEST(TerminalModel, EveryObserverIsToldAndMayLeaveWhileBeingTold) {
    TerminalModel m;
    std::string seen;
    TerminalModel::ObserverId second = 0;
    // The first observer removes the second while the model is still calling observers.
    const auto first = m.addObserver({.changed = [&] {
        seen += "1";
        m.removeObserver(second);  // the other one, mid-loop
    }});
    second = m.addObserver({.changed = [&] { seen += "2"; }, .bell = [&] { seen += "b"; }});
    TerminalModel::ObserverId self = 0;
    // The third observer removes itself from inside its own callback. Its id is set after
    // addObserver returns, which happens before any write.
    self = m.addObserver({.changed = [&] {
        seen += "3";
        m.removeObserver(self);  // itself, mid-call
    }});
    const uint64_t before = m.changeCount();
    // Writing "x" calls the first observer, which removes the second before its turn. The third
    // observer runs and removes itself, so only "1" and "3" appear.
    m.write("x");
    EXPECT_EQ(seen, "13");
    EXPECT_GT(m.changeCount(), before);
    m.write("\a");
    m.resize(40, 10);
    // The bell write and the resize together add two calls to the only observer left, and the bell
    // handler left with the second observer.
    EXPECT_EQ(seen, "1311");
    m.removeObserver(first);
    m.write("y");
    // With every observer removed, a further write calls no one.
    EXPECT_EQ(seen, "1311");
}

// Faults of libvterm 0.1.4 against xterm, each a class: the screen and cursor after
// the input, xterm being the reference.
TEST(TerminalModel, ScreensMatchXtermWhereLibvtermDiffers) {
    const std::string kan = "\xe6\xbc\xa2", ji = "\xe5\xad\x97";  // 漢 字
    using Check = std::function<void(const TerminalModel&)>;
    // Every cell of the screen but the first has no attributes and the default colours.
    const Check plainButFirst = [](const TerminalModel& m) {
        for (int r = 0; r < m.rows(); ++r)
            for (int col = r == 0 ? 1 : 0; col < m.columns(); ++col) {
                const TerminalCell cell = m.screenLine(r).cellAt(col);
                EXPECT_EQ(cell.attrs() & CellAttr::kPenMask, 0u) << r << "," << col;
                EXPECT_EQ(cell.fg, TerminalColor::kDefault) << r << "," << col;
                EXPECT_EQ(cell.bg, TerminalColor::kDefault) << r << "," << col;
            }
    };
    // Builds a check that compares cell (0, 0) with the given pen bits and foreground colour.
    auto firstCell = [](uint32_t attrs, uint32_t fg) -> Check {
        return [=](const TerminalModel& m) {
            EXPECT_EQ(m.screenLine(0).cellAt(0).attrs() & CellAttr::kPenMask, attrs);
            EXPECT_EQ(m.screenLine(0).cellAt(0).fg, fg);
        };
    };
    // SGR 31 sets foreground index 1, which the cases below compare against as red.
    const uint32_t red = TerminalColor::indexed(1);
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> rows;
        // A cursor row of -1 means the cursor is not checked.
        int cursorRow = -1, cursorColumn = -1;
        int columns = 10, height = 5;
        size_t cut = 0;                    // the input comes in two writes, cut here
        std::vector<std::string> history;  // the scrollback, when given
        // An optional extra check, run after the rows and the scrollback have been compared.
        Check check;
        int resizedColumns = 0, resizedRows = 0;  // the screen takes this size at the cut
    } cases[] = {
        {"CSI s saves the cursor without homing it", "abc\x1b[sX", {"abcX"}},
        {"CSI u restores it", "\x1b[1;5H\x1b[s\x1b[3;1HX\x1b[uY", {"    Y", "", "X"}, 0, 5},
        {"mode 47 switches to the alternate screen", "main\x1b[?47hALT", {"    ALT"}},
        {"and back, keeping the primary", "main\x1b[?47hALT\x1b[?47l", {"main"}, 0, 7},
        {"47 in a list of modes", "main\x1b[?7;47hALT", {"    ALT"}},
        {"a region of no lines is ignored", "\x1b[3;5H\x1b[3;3rX", {"", "", "    X"}, 2, 5},
        {"so is one upside down", "\x1b[3;5H\x1b[4;2rX", {"", "", "    X"}, 2, 5},
        {"soft reset turns insert mode off", "\x1b[4h\x1b[!pxyz\x1b[1Gw", {"wyz"}},
        {"and keeps the cursor where it was", "\x1b[3;5H\x1b[!pX", {"", "", "    X"}},
        {"and drops the region and origin mode", "\x1b[2;3r\x1b[?6h\x1b[!p\x1b[HX", {"X"}},
        {"and homes the saved cursor",
         "\x1b[2;3HAB\x1b"
         "7\x1b[4;5H\x1b[!p\x1b"
         "8X",
         {"X", "  AB"}},
        {"insert line goes to the first column", "abcdef\x1b[4G\x1b[LX", {"X", "abcdef"}},
        {"delete line too", "abc\r\ndef\x1b[1;3H\x1b[MX", {"Xef"}},
        {"not outside the region", "\x1b[2;3r\x1b[4;3Habc\x1b[LX", {"", "", "", "  abcX"}},
        {"autowrap off: a wide character at the margin is dropped",
         "\x1b[?7lbbbbbbbbb" + kan + "\r\nnext",
         {"bbbbbbbbb", "next"}},
        {"and one that fits is written", "\x1b[?7lbbbbbbbb" + kan + "\r\nnext", {"bbbbbbbb" + kan, "next"}},
        {"autowrap back on at the margin wraps the next character",
         "\x1b[?7lbbbbbbbbbb\x1b[?7hXY",
         {"bbbbbbbbbb", "XY"}},
        {"autowrap switched off while a wrap waits overwrites", "bbbbbbbbbb\x1b[?7lXY", {"bbbbbbbbbY", ""}},
        {"but not after the cursor moved", "\x1b[?7lbbbbbbbbbb\x1b[D\x1b[C\x1b[?7hX", {"bbbbbbbbbX"}},
        {"line drawing as xterm draws it",
         "\x1b(0_`jklmnqt\r\nuvwxyz{|}~\x1b(B",
         {" \xe2\x97\x86\xe2\x94\x98\xe2\x94\x90\xe2\x94\x8c\xe2\x94\x94\xe2\x94\xbc\xe2\x94\x80\xe2\x94\x9c",
          "\xe2\x94\xa4\xe2\x94\xb4\xe2\x94\xac\xe2\x94\x82\xe2\x89\xa4\xe2\x89\xa5\xcf\x80\xe2\x89\xa0\xc2"
          "\xa3"
          "\xc2\xb7"}},
        {"also shifted in from G1", "\x1b)0\x0eyz\x0fyz", {"\xe2\x89\xa4\xe2\x89\xa5yz"}},
        {"deleting from the right half of a wide character", kan + ji + "\x1b[2G\x1b[P", {" " + ji}},
        {"inserting there", kan + ji + "\x1b[4G\x1b[2@", {kan}},
        {"inserting at the left half", kan + ji + "\x1b[3G\x1b[@", {kan + " " + ji}},
        {"a sequence of sixteen arguments cut short by an SGR",
         "\x1b\x7f[:::::::::::::::\x1b[38;2;1;2;3m::i",
         {"::i"}},
        {"current emoji are two columns wide",
         "\xf0\x9f\xa7\xaa\xf0\x9f\xa5\xb0\xf0\x9f\xaa\x90\xf0\x9f\xab\xa0|"
         "\r\n\xf0\x9f\x9b\xbc\xf0\x9f\xa5\xb1|",
         {"\xf0\x9f\xa7\xaa\xf0\x9f\xa5\xb0\xf0\x9f\xaa\x90\xf0\x9f\xab\xa0|",
          "\xf0\x9f\x9b\xbc\xf0\x9f\xa5\xb1|"},
         1,
         5},
        {"characters libvterm takes as wide that are not", "\xe4\xb7\x80|", {"\xe4\xb7\x80|"}, 0, 2},
        {"newer combining marks join their character",
         "a\xe1\xaa\xb0"
         "b",
         {"a\xe1\xaa\xb0"
          "b"},
         0,
         2},
        {"repeating a stand-in repeats its character", "\xf0\x9f\xa7\xaa\x1b[2b", {}, 0, 6},
        {"the stand-ins themselves, written as text", "\xf3\xbf\xbf\xbd\xf0\xbf\xbf\xbd|", {}, 0, 4},
        {.name = "switching to the alternate screen while on it keeps it",
         .input = unhex("1b5b3f343768414c541b5b3f343768"),
         .rows = {"ALT"},
         .columns = 20,
         .height = 3},
        {"so does 1047", "\x1b[?1047hALT\x1b[?1047h", {"ALT"}},
        {"1049 clears it again, the cursor staying", "\x1b[?1049hALT\x1b[?1049hB", {"   B"}, 0, 4},
        {"also after 47", "\x1b[?47hALT\x1b[?1049h", {""}, 0, 3},
        {"and keeps the cursor saved on the way in for the way out",
         "\x1b[?1049h\x1b[2;5HALT\x1b[?1049hB\x1b[?1049lC",
         {"C", ""},
         0,
         1},
        {"47 never clears it", "\x1b[?47hALT\x1b[?47lmain\x1b[?47h", {"ALT"}},
        {.name = "a CSI with more arguments than libvterm takes applies them all",
         .input = unhex("1b5b313b313b313b313b313b313b313b313b313b313b313b313b313b313b313b33316d58"),
         .rows = {"X"},
         .check = firstCell(CellAttr::kBold, red)},
        {.name = "and one with leading zeros past the length of a long",
         .input = unhex("1b5b303030303030303030303030303030303030303033316d58"),
         .rows = {"X"},
         .check = firstCell(0, red)},
        {"other CSIs too, as far as they go",
         "\x1b[00000000000000000003;4;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1HX",
         {"", "", "   X"}},
        // Past the length of a sequence held whole, and cut anywhere: xterm reads 30 arguments.
        {.name = "an SGR of 30 arguments applies the last",
         .input = "\x1b[" + repeated("1;", 29) + "31mX",
         .rows = {"X"},
         .cut = 40,
         .check = firstCell(CellAttr::kBold, red)},
        {.name = "and ignores those past them",
         .input = "\x1b[" + repeated("1;", 40) + "31mX",
         .rows = {"X"},
         .cut = 70,
         .check = firstCell(CellAttr::kBold, TerminalColor::kDefault)},
        {.name = "sub-parameters count among them",
         .input = "\x1b[38:2::1:2:3;" + repeated("1;", 23) + "4mX",
         .rows = {"X"},
         .check = firstCell(CellAttr::kBold | CellAttr::kUnderline, TerminalColor::rgb(1, 2, 3))},
        {.name = "leading zeros take no room",
         .input = "\x1b[" + repeated("0", 70) + "31mX",
         .rows = {"X"},
         .cut = 65,
         .check = firstCell(0, red)},
        {.name = "nor in other CSIs",
         .input = "\x1b[3;" + repeated("0", 70) + "4HX",
         .rows = {"", "", "   X"},
         .cut = 66},
        {"which take the arguments they need of many",
         "\x1b[3;4" + repeated(";1", 40) + "HX",
         {"", "", "   X"}},
        {"and run the controls inside them",
         "\x1b[3;4\n" + repeated("0", 70) + "HX",
         {"", "", "         X"},
         2,
         9,
         10,
         5,
         70},
        {.name = "lines scrolled out of a region at the top go to the scrollback",
         .input = unhex("310d0a320d0a330d0a341b5b313b33721b5b333b31480a0a78"),
         .rows = {"3", "", "x", "4"},
         .columns = 10,
         .height = 4,
         .history = {"1", "2"}},
        {.name = "so does a line deleted at the top",
         .input = "a\r\nb\r\nc\x1b[H\x1b[M",
         .rows = {"b", "c", ""},
         .height = 3,
         .history = {"a"}},
        {"but not one deleted below it", "a\r\nb\r\nc\x1b[2H\x1b[M", {"a", "c"}},
        {"REP repeats only what was printed just before it", unhex("61620d1b5b3362"), {"ab"}},
        {"not after SGR or another REP", "ab\x1b[m\x1b[2bc\x1b[2b\x1b[2b", {"abccc"}},
        {"nor after a control, any sequence or string, or CAN",
         "a\x1b[Kb\x1b]2;t\x07\x1b[2bc\x1b_x\x1b\\\x1b[2bd\x1b[\x18\x1b[2be\a\x1b[2bf\b\x1b[2b",
         {"abcdef"}},
        {.name = "but after a sequence or string an escape cut short, in any piece",
         .input = "ab\x1b[1\x1b\x1b(\x1b[b" + std::string("c\x1b]2;t\x1b_x\x1b[b"),
         .rows = {"abbcc"},
         .cut = 5},
        {"with the controls inside it first", "ab\x1b[2\bbc\x1b[2\nb", {"abbc", "    cc"}},
        {"repeating the character without its marks",
         "a\xcc\x81\x1b[2b",
         {"a\xcc\x81"
          "aa"}},
        {"and U+FFFD for bytes that were no character", "a\xff\x1b[2b", {"a" + repeated("\xEF\xBF\xBD", 3)}},
        {"and it wraps as text does", "abcdefghij\x1b[3b", {"abcdefghij", "jjj"}},
        {.name = "the screen test drops the margins and origin mode and is plain",
         .input = unhex("1b5b323b33721b5b3f36681b233858"),
         .rows = {"XEEEEE", "EEEEEE", "EEEEEE"},
         .columns = 6,
         .height = 3,
         .check = plainButFirst},
        {.name = "whatever the pen",
         .input = "\x1b[1;41m" + unhex("1b5b323b33721b5b3f36681b233858"),
         .rows = {"XEEEEE", "EEEEEE", "EEEEEE"},
         .columns = 6,
         .height = 3,
         .check = plainButFirst},
        {.name = "cursor up and down stop at the region's margins with origin mode off",
         .input = unhex("1b5b323b34721b5b343b3148451b5b393941461b5b39394247"),
         .rows = {"", " F", "", "E G", "", ""},
         .columns = 10,
         .height = 6},
        {"lines and columns back (VPB, HPB) are no moves",
         "abcdef\x1b[1;6H\x1b[3jX\x1b[3;3H\x1b[2kY",
         {"abcdeX", "", "  Y"}},
        {"nor are moves with sub-parameters, nor edits",
         "abcdef\x1b[1G\x1b[2:1PX\x1b[1:2K\x1b[3;3H\x1b[2:1AY\x1b[3:1;4HZ",
         {"Xbcdef", "", "  YZ"}},
        {"and to the next and previous line too, from below the region as well",
         "\x1b[2;4r\x1b[3;3H\x1b[9FA\x1b[9EB\x1b[5;1H\x1b[9FC",
         {"", "C", "", "B"}},
        {.name = "insert mode opens two columns for a double-width character",
         .input = unhex("6162630d1b5b3468e6bca2"),
         .rows = {kan + "abc"},
         .cursorRow = 0,
         .cursorColumn = 2,
         .columns = 10,
         .height = 2},
        {"also where it wraps first",
         "abcdefghij\x1b[4h" + kan + ji + "\r" + kan,
         {"abcdefghij", kan + kan + ji}},
        {.name = "a mark for the character in the last column joins it from a later write",
         .input = unhex("61626364cc817c"),
         .rows = {"abcd\xcc\x81", "|"},
         .columns = 4,
         .height = 3,
         .cut = 4},
        {.name = "and one for a stand-in there in the same write",
         .input = unhex("6162636465666768f09fa7aacc817c"),
         .rows = {"abcdefgh\xf0\x9f\xa7\xaa\xcc\x81", "|"},
         .height = 3},
        {.name = "a mark sent as a stand-in joins it in the same write",
         .input = "abcd\xe1\xaa\xb0|",
         .rows = {"abcd\xe1\xaa\xb0", "|"},
         .columns = 4,
         .height = 3},
        {.name = "and so does one after controls that move nothing",
         .input = "abcd\a\x0f\x7f\xcc\x81|",
         .rows = {"abcd\xcc\x81", "|"},
         .columns = 4,
         .height = 3},
        {.name = "or after a double-width character there",
         .input = "ab" + kan + "\xe1\xaa\xb0|",
         .rows = {"ab" + kan + "\xe1\xaa\xb0", "|"},
         .columns = 4,
         .height = 3},
        {.name = "and one for a double-width character there",
         .input = "abcdefgh" + kan + "\xcc\x81\xcc\xa3|",
         .rows = {"abcdefgh" + kan + "\xcc\x81\xcc\xa3", "|"},
         .height = 3,
         .cut = 11},
        {.name = "a double-width character in the last two columns leaves the cursor on the last",
         .input = unhex("6162636465666768e6bca2087c"),
         .rows = {"abcdefgh|"},
         .cursorRow = 0,
         .cursorColumn = 9,
         .height = 2},
        {.name = "also with autowrap off",
         .input = unhex("1b5b3f376c6162636465666768e6bca27c"),
         .rows = {"abcdefgh |"},
         .cursorRow = 0,
         .cursorColumn = 9,
         .height = 2},
        {"and the next character still wraps",
         "abcdefgh" + kan + "\r\nabcdefgh" + kan + "\x1b[mx",
         {"abcdefgh" + kan, "abcdefgh" + kan, "x"},
         2,
         1},
        {.name = "saving the cursor saves origin mode",
         .input = unhex("1b5b323b34721b5b3f36681b371b5b3f366c1b381b5b313b314841"),
         .rows = {"", "A"},
         .columns = 10,
         .height = 4},
        {"as do CSI s and 1048",
         "\x1b[2;4r\x1b[?6h\x1b[s\x1b[?6l\x1b[u\x1b[HA\x1b[?6l\x1b[?1048h\x1b[?6h\x1b[?1048l\x1b[HB",
         {"B", "A"}},
        {"leaving the alternate screen restores the cursor saved on the way in, not one saved on it",
         "main\x1b[3;5H\x1b[?1049h\x1b[10;10H\x1b"
         "7\x1b[?1049lX",
         {"main", "", "    X"},
         2,
         5,
         20,
         12},
        {.name = "growing on the alternate screen: the saved cursor follows the lines pulled back",
         .input = numbered(1, 27) + "\r\n\x1b[?1049h\x1b[?1049lback",
         .columns = 60,
         .height = 20,
         .cut = numbered(1, 27).size() + 10,
         .check =
             [](const TerminalModel& m) {
                 // The first write (the lines, CRLF and the switch to the alternate screen) leaves
                 // 8 lines in the scrollback and the cursor on blank row 19. Growing from 20 to 24
                 // rows pulls four of them back. On return to the primary screen, "27" sits on row
                 // 22 and the saved cursor follows to row 23, where "back" is written.
                 EXPECT_EQ(m.lineText(m.scrollbackCount() + 22), "27");
                 EXPECT_EQ(m.lineText(m.scrollbackCount() + 23), "back");
                 EXPECT_EQ(m.cursorRow(), 23);
             },
         .resizedColumns = 80,
         .resizedRows = 24},
        {.name = "shrinking there: the lines under it go first",
         .input = numbered(1, 10) + "\r\n\x1b[?1049h\x1b[?1049lback",
         .columns = 60,
         .height = 24,
         .cut = numbered(1, 10).size() + 10,
         .check =
             [](const TerminalModel& m) {
                 // The cursor was saved on row 10, with blank rows below it. Losing four rows
                 // removes only those blanks, so nothing goes to the scrollback and "back" lands
                 // on row 10.
                 EXPECT_EQ(m.scrollbackCount(), 0);
                 EXPECT_EQ(m.lineText(9), "10");
                 EXPECT_EQ(m.lineText(10), "back");
                 EXPECT_EQ(m.cursorRow(), 10);
             },
         .resizedColumns = 60,
         .resizedRows = 20},
        {"erasing in the line ends a wrap waiting at the margin",
         "abcdefghij\x1b[K|",
         {"abcdefghi|", ""},
         0,
         9},
        {"inserting characters keeps the combining marks of the cells it moves",
         "e\xcc\x81"
         "f\xcc\x82g\x1b[1G\x1b[2@|",
         {"| e\xcc\x81"
          "f\xcc\x82g"}},
        {"a flag of two regional indicators takes two columns",
         "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaaX\x1b[10G|",
         {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaaX      |"}},
        {"text wraps at the right margin to the left one",
         "\x1b[?69h\x1b[3;8sabcdefghij",
         {"abcdefgh", "  ij"},
         1,
         4,
         10,
         3},
        {"also from right of the margins, at the screen's edge",
         "\x1b[?69h\x1b[3;8s\x1b[9Gabcd",
         {"        ab", "  cd"},
         1,
         4,
         10,
         3},
        {"and in origin mode",
         "\x1b[?69h\x1b[3;8s\x1b[?6h\x1b[1;6Habcdef\x1b[?6l",
         {"       a", "  bcdef"},
         0,
         0,
         10,
         3},
        {"with autowrap off the margin's column is written again",
         "\x1b[?69h\x1b[3;8s\x1b[?7labcdefghij",
         {"abcdefgj", ""},
         0,
         8,
         10,
         3},
        {"CR goes to the left margin from inside the margins, to the first column from left of them",
         "\x1b[?69h\x1b[3;8s\x1b[5Gab\rX\r\n\x1b[2Gab\rX",
         {"  X ab", " aX"},
         1,
         3,
         10,
         3},
        {"LF at the region's bottom scrolls only from inside the margins",
         "1111111111\r\n2222222222\r\n3333333333\x1b[?69h\x1b[3;8s\x1b[3;1H\nX\x1b[3;10H\nY\x1b[3;5H\nZ",
         {"1122222211", "2233333322", "X3  Z   3Y"},
         2,
         5,
         10,
         3},
        {"insert and delete line go to the left margin",
         "1111111111\r\n2222222222\r\n3333333333\x1b[?69h\x1b[3;8s\x1b[2;6H\x1b[LX\x1b[3;6H\x1b[MY",
         {"1111111111", "22X     22", "33Y     33"},
         2,
         3,
         10,
         3},
        {.name = "a combining mark cut across writes joins a double-width character at the margin",
         .input = "abcdefgh" + kan + "\xcc\x81x",
         .rows = {"abcdefgh" + kan + "\xcc\x81", "x"},
         .cut = 12},
    };
    // Each case writes up to cut (the whole input when cut is 0), resizes if asked, and then
    // writes the rest. A cut of 0 therefore always means a single write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModel m(c.columns, c.height);
        const std::string_view input = c.input;
        m.write(input.substr(0, c.cut ? c.cut : input.size()));
        if (c.resizedColumns) m.resize(c.resizedColumns, c.resizedRows);
        if (c.cut) m.write(input.substr(c.cut));
        // Rows are counted from scrollbackCount(), so rows[0] is always screen row 0, however many
        // lines scrolled off.
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(m.lineText(m.scrollbackCount() + int(r)), c.rows[r]) << "row " << r;
        // The scrollback is compared only when the case lists it, and then its exact length must
        // match.
        if (!c.history.empty()) {
            EXPECT_EQ(m.scrollbackCount(), int(c.history.size()));
            for (size_t r = 0; r < c.history.size(); ++r)
                EXPECT_EQ(m.lineText(int(r)), c.history[r]) << "scrollback line " << r;
        }
        if (c.check) c.check(m);
        if (c.cursorRow >= 0) {
            EXPECT_EQ(m.cursorRow(), c.cursorRow);
            EXPECT_EQ(m.cursorColumn(), c.cursorColumn);
        }
        // No half of a double-width character is left alone.
        for (int r = 0; r < m.rows(); ++r) {
            const TerminalLine& l = m.screenLine(r);
            for (int col = 0; col < m.columns(); ++col) {
                if (l.cellAt(col).has(CellAttr::kWide)) {
                    EXPECT_TRUE(l.cellAt(col + 1).has(CellAttr::kWideTail));
                }
                if (l.cellAt(col).has(CellAttr::kWideTail)) {
                    EXPECT_TRUE(col > 0 && l.cellAt(col - 1).has(CellAttr::kWide));
                }
            }
        }
    }
}

TEST(TerminalModel, EveryModeOfASetOrResetApplies) {
    TerminalModel m;
    Recorder out(m);
    // Both modes are set by one sequence. The report uses SGR encoding: button 1 is code 0 at
    // column 1, row 1, ending in 'M' for a press.
    m.write("\x1b[?1006;1000h");
    EXPECT_EQ(m.mouseMode(), TerminalMouseMode::click);
    m.mouseButton(1, true, 0);
    EXPECT_EQ(out.all(), "\x1b[<0;1;1M");  // SGR encoding, whichever came first
    m.mouseButton(1, false, 0);
    // Turning off 1000 and setting the two modes in the reverse order gives the same report, so
    // the order of modes in the list does not matter.
    m.write("\x1b[?1000l\x1b[?1000;1006h");
    out.pieces.clear();
    m.mouseButton(1, true, 0);
    EXPECT_EQ(out.all(), "\x1b[<0;1;1M");
    // One reset turns off both the cursor's visibility and application cursor keys, so Up goes out
    // as CSI A again.
    m.write("\x1b[?1h\x1b[?25;1l");
    EXPECT_FALSE(m.cursorVisible());
    out.pieces.clear();
    m.typeKey(TerminalKey::up, 0);
    EXPECT_EQ(out.all(), "\x1b[A");
    // Both modes are set and then reset together. Then "ab\r" and IRM with LNM set again: "X" is
    // inserted before "ab", and the LF also returns the cursor to column 0.
    m.write("\x1b[4;20h\x1b[4;20l");  // plain modes too: insert then newline mode, both off
    m.write("ab\r\x1b[4;20hX\n");
    EXPECT_EQ(m.lineText(0), "Xab");
    EXPECT_EQ(m.cursorColumn(), 0);
}

// X10 reports: presses only, no modifiers, until another kind takes their place.
TEST(TerminalModel, X10MouseReportsPressesOnly) {
    TerminalModel m;
    Recorder out(m);
    m.write("\x1b[?9h");
    EXPECT_EQ(m.mouseMode(), TerminalMouseMode::click);
    // The move itself sends nothing in this mode. Every later report places the pointer at column
    // 4, row 3, counted from 1, which is the byte '$' (32 + 4) and then '#' (32 + 3).
    m.mouseMove(2, 3, TerminalModifier::kShift);
    // Shift and Ctrl are dropped, so the press is sent as code 0 (' '). The release sends nothing,
    // button 3 sends code 2 ('"') and button 4 sends code 64 ('`').
    m.mouseButton(1, true, TerminalModifier::kShift | TerminalModifier::kCtrl);
    m.mouseButton(1, false, 0);
    m.mouseButton(3, true, 0);
    m.mouseButton(4, true, 0);
    EXPECT_EQ(out.all(), "\x1b[M $#\x1b[M\"$#\x1b[M`$#");
    out.pieces.clear();
    m.write("\x1b[?1006h");
    // With SGR encoding on, presses are still the only reports, and Alt adds nothing to code 1.
    m.mouseButton(2, true, TerminalModifier::kAlt);
    EXPECT_EQ(out.all(), "\x1b[<1;4;3M");
    m.write("\x1b[?9l");
    EXPECT_EQ(m.mouseMode(), TerminalMouseMode::none);
    // Clicks with their releases replace them, and they the clicks.
    m.write("\x1b[?1000h\x1b[?9h");
    out.pieces.clear();
    m.mouseButton(1, true, 0);
    m.mouseButton(1, false, 0);
    EXPECT_EQ(out.all(), "\x1b[<0;4;3M");
    // Setting 1000 again replaces 9, and the release now comes too, with a lowercase 'm'.
    m.write("\x1b[?1000h");
    out.pieces.clear();
    m.mouseButton(1, true, 0);
    m.mouseButton(1, false, 0);
    EXPECT_EQ(out.all(), "\x1b[<0;4;3M\x1b[<0;4;3m");
}

TEST(TerminalModel, RestoringTheCursorKeepsItsLook) {
    TerminalModel m;
    // The cursor is hidden, saved, shown and restored; it stays visible, so restoring does not
    // bring back the visibility it had when saved.
    m.write(
        "\x1b[?25l\x1b"
        "7\x1b[?25h\x1b"
        "8");
    EXPECT_TRUE(m.cursorVisible());
    // CSI s/u and mode 1048 also leave visibility alone: the last explicit setting, hidden, is the
    // one that holds.
    m.write("\x1b[?25l\x1b[s\x1b[?25h\x1b[u\x1b[?25h\x1b[?1048h\x1b[?25l\x1b[?1048l");
    EXPECT_FALSE(m.cursorVisible());
}

TEST(TerminalModel, TitleStackRestoresTheTitle) {
    TerminalModel m;
    std::vector<std::string> titles;
    m.addObserver({.title = [&](const std::string& t) { titles.push_back(t); }});
    // Push both titles (22;0), set "second", push (22), set "third", then pop (23). The stack
    // holds "first" and "second", and popping restores "second".
    m.write("\x1b]2;first\x07\x1b[22;0t\x1b]2;second\x07\x1b[22t\x1b]2;third\x07\x1b[23t");
    EXPECT_EQ(m.title(), "second");
    m.write("\x1b[23;0t");
    EXPECT_EQ(m.title(), "first");
    // Popping from an empty stack changes nothing. Pushing and popping the icon name alone (;1)
    // leaves the window title as it is.
    m.write("\x1b[23t\x1b[22;1t\x1b[23;1t");  // empty stack, and the icon's alone: nothing
    EXPECT_EQ(m.title(), "first");
    // Each restore reports its title to observers just as an OSC does, and the three no-op
    // sequences report nothing.
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "third", "second", "first"}));
}

TEST(TerminalModel, SgrIsReadAsXtermReadsIt) {
    using namespace CellAttr;
    const uint32_t kDefault = TerminalColor::kDefault;
    const struct {
        const char* sgr;
        uint32_t attrs, fg, bg;
    } cases[] = {
        {"38:2::255:128:0", 0, TerminalColor::rgb(255, 128, 0), kDefault},
        {"48:2::0:64:128", 0, kDefault, TerminalColor::rgb(0, 64, 128)},
        {"38:2:1:2:3", 0, TerminalColor::rgb(1, 2, 3), kDefault},
        {"38:2:0:9:8:7", 0, TerminalColor::rgb(9, 8, 7), kDefault},
        {"38;2;10;20;30;1", kBold, TerminalColor::rgb(10, 20, 30), kDefault},
        {"38:5:200;48;5;17", 0, TerminalColor::indexed(200), TerminalColor::indexed(17)},
        {"58;2;1;2;3;4", kUnderline, kDefault, kDefault},  // the underline colour is no attribute
        {"58;5;1;3", kItalic, kDefault, kDefault},
        {"58:2::1:2:3;7", kReverse, kDefault, kDefault},
        {"6", kBlink, kDefault, kDefault},
        {"1;2;22", 0, kDefault, kDefault},
        {"4:3", kUnderline, kDefault, kDefault},
        {"4:2", kDoubleUnderline, kDefault, kDefault},
        {"4;4:0", 0, kDefault, kDefault},
        {"8", 0, TerminalColor::kConceal, kDefault},
        {"8;31;28", 0, TerminalColor::indexed(1), kDefault},
        {"31;8;39", 0, TerminalColor::kConceal, kDefault},
        {"94;103", 0, TerminalColor::indexed(12), TerminalColor::indexed(11)},
        // A colour without its arguments ends the sequence; what came before stays.
        {"1;38", kBold, kDefault, kDefault},
        {"1;38;5", kBold, kDefault, kDefault},
        {"48;2;1;2;3;38;2;4;5", 0, kDefault, TerminalColor::rgb(1, 2, 3)},
        {"38:5;1", 0, kDefault, kDefault},
        {"3;48:2:1:2", kItalic, kDefault, kDefault},
        {"1;2;3;4;5;7;9;30;40;1;2;3;4;5;7;38",
         kBold | kFaint | kItalic | kUnderline | kBlink | kReverse | kStrike, TerminalColor::indexed(0),
         TerminalColor::indexed(0)},
    };
    for (const bool direct : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.sgr) + (direct ? "" : " through libvterm"));
            TerminalModel m;
            m.setDirectText(direct);
            // CUP takes only its first two arguments, so the 9 is ignored. "b" goes to row 0,
            // column 4, and "X" after the SGR under test lands in column 5.
            m.write(std::string("\x1b[1;5;9Hb\x1b[") + c.sgr + "mX");
            const TerminalCell cell = m.screenLine(0).cellAt(5);
            EXPECT_EQ(cell.ch(), U'X');
            EXPECT_EQ(cell.attrs() & kPenMask, c.attrs);
            EXPECT_EQ(cell.fg, c.fg);
            EXPECT_EQ(cell.bg, c.bg);
        }
    }
}

TEST(TerminalModel, ConcealedTextStillCopies) {
    TerminalModel m;
    m.write("a\x1b[8msecret\x1b[28mb");
    EXPECT_EQ(m.lineText(0), "asecretb");
    // Concealment is a flag in the foreground colour, not removed text. Cell 3 is the 'c' of
    // "secret"; cell 7 is the 'b' written after SGR 28.
    EXPECT_TRUE(m.screenLine(0).cellAt(3).fg & TerminalColor::kConceal);
    EXPECT_FALSE(m.screenLine(0).cellAt(7).fg & TerminalColor::kConceal);
}

TEST(TerminalModel, ScreenTestLeavesNoLineWrapped) {
    TerminalModel m(10, 3);
    // ESC # 8 fills all three rows with 'E'. None of them is marked as wrapped, so textBetween
    // separates them with newlines rather than joining them into one line.
    m.write("\x1b#8");
    for (int r = 0; r < 3; ++r) EXPECT_FALSE(m.screenLine(r).wrapped);
    EXPECT_EQ(m.textBetween(m.anchor(0, 0), m.anchor(2, 10)), "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE");
}

// Every character takes the columns the width table gives it, whatever libvterm's own
// table says (the stand-ins it gets for the ones it gets wrong come back as themselves).
TEST(TerminalModel, EveryCharacterTakesItsWidthFromTheTable) {
    TerminalModel m(8, 2, 2);
    // A UTF-8 encoder for code points from 0x80 up. The loop below starts at 0xA0, so the one-byte
    // case never arises.
    auto utf8 = [](char32_t c) {
        std::string s;
        if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
        }
        s += char(0x80 | (c & 0x3F));
        return s;
    };
    int wrong = 0;
    // The loop stops after ten mismatches to keep the failure output short. It skips the surrogate
    // range and U+FFFE and U+FFFF, which it does not encode.
    for (char32_t c = 0xA0; c < 0x110000 && wrong < 10; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
        // CR and "a" put each character in column 1 of the same row, so the cursor should end at
        // column 1 plus the table's width.
        m.write("\ra" + utf8(c));
        const int width = terminalCharWidth(c);
        // Zero-width characters join the "a" in column 0, and for them only the cursor column is
        // checked.
        const TerminalCell cell = m.screenLine(m.cursorRow()).cellAt(width == 0 ? 0 : 1);
        if (m.cursorColumn() != 1 + width || (width > 0 && cell.ch() != c)) {
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " took " << m.cursorColumn() - 1
                          << " columns";
            ++wrong;
        }
    }
}

// A view repaints the cells that changed, not their rows: each change names its columns,
// the cursor's cells before and after it included.
TEST(TerminalModel, DamageNamesTheChangedColumns) {
    using Span = TerminalModel::ColumnSpan;
    // A row whose span reaches kWholeRow changed across its whole width.
    constexpr uint16_t kWhole = Span::kWholeRow;
    struct Case {
        const char* name;
        const char* before;  // written, its damage taken
        const char* write;
        // Each expected row is listed with its span; a row not listed must not be marked as
        // changed.
        std::vector<std::pair<int, Span>> rows;  // every changed row, with its columns
    };
    // In these cases a cursor cell c alone is named as c..c+2. The cursor leaving (0,5) for (2,3)
    // gives row 0 {5,7} and row 2 {3,5}. "x" after "hello" covers 5 through the cursor's new cell
    // 6, giving {5,8}. Inserting a line marks every row from the cursor down.
    const std::vector<Case> cases = {
        {"an echo appended", "hello", "x", {{0, {5, 8}}}},
        {"a run of text", "", "abc", {{0, {0, 5}}}},
        {"a cell overwritten", "hello\r", "J", {{0, {0, 3}}}},
        {"a double-width character", "ab", "\xe4\xb8\xad", {{0, {1, 6}}}},
        {"the cursor alone", "hello", "\x1b[3;4H", {{0, {5, 7}}, {2, {3, 5}}}},
        {"a line erased", "hello", "\x1b[2K", {{0, {0, kWhole}}}},
        {"a line inserted",
         "one\r\ntwo",
         "\x1b[1;1H\x1b[L",
         {{0, {0, kWhole}}, {1, {0, kWhole}}, {2, {0, kWhole}}, {3, {0, kWhole}}, {4, {0, kWhole}}}},
    };
    for (const Case& c : cases) {
        TerminalModel m(20, 5);
        m.write(c.before);
        // Taking the damage here discards everything done by the setup, including the whole-screen
        // damage a new model starts with.
        m.takeDamage();
        m.write(c.write);
        const TerminalModel::Damage d = m.takeDamage();
        // In each case the damage stays narrow enough that no full repaint is asked for.
        ASSERT_FALSE(d.all) << c.name;
        std::vector<std::pair<int, Span>> changed;
        for (int r = 0; r < 5; ++r)
            if (d.rows[size_t(r)]) changed.emplace_back(r, d.columns[size_t(r)]);
        ASSERT_EQ(changed.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < changed.size(); ++i) {
            EXPECT_EQ(changed[i].first, c.rows[i].first) << c.name;
            EXPECT_EQ(changed[i].second.from, c.rows[i].second.from)
                << c.name << ", row " << changed[i].first;
            EXPECT_EQ(changed[i].second.to, c.rows[i].second.to) << c.name << ", row " << changed[i].first;
        }
    }
}

// Two views on one model: each gets every change once, whenever it asks.
TEST(TerminalModel, EachReaderKeepsItsOwnDamage) {
    TerminalModel m(20, 5);
    // Each id returned by addObserver is also a damage account that only takeDamage with that id
    // reads.
    const auto a = m.addObserver({}), b = m.addObserver({});
    EXPECT_TRUE(m.takeDamage(a).all);  // a new reader starts from the whole screen
    EXPECT_TRUE(m.takeDamage(b).all);
    m.write("\x1b[2;1Hx");
    m.write("\x1b[4;1Hy");
    const TerminalModel::Damage first = m.takeDamage(a);
    EXPECT_FALSE(first.all);
    // Row 0 changes because the cursor left home. Rows 1 and 3 got "x" and "y", and the cursor
    // passed over row 2 without changing it.
    EXPECT_EQ(first.rows, (std::vector<uint8_t>{1, 1, 0, 1, 0}));  // the cursor left row 0
    m.write("\x1b[5;1Hz");
    // Since a's last read, only "z" on row 4 was written and the cursor left row 3.
    EXPECT_EQ(m.takeDamage(a).rows, (std::vector<uint8_t>{0, 0, 0, 1, 1}));  // the cursor left row 4
    // b has read nothing since it was created, so it gets both writes combined, and a second read
    // finds nothing new.
    EXPECT_EQ(m.takeDamage(b).rows, (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(m.takeDamage(b).rows, (std::vector<uint8_t>(5, 0)));
    m.write("\r\n\r\n");
    // The cursor is on the bottom row, so two CRLFs scroll twice. This is reported as a scroll
    // count rather than as changed rows.
    EXPECT_EQ(m.takeDamage(a).scrolled, 2);
    m.resize(30, 6);
    EXPECT_TRUE(m.takeDamage(b).all);
    // After a resize the account repaints everything, and the rows vector matches the new height
    // of 6.
    EXPECT_EQ(m.takeDamage(b).rows.size(), 6u);
    EXPECT_TRUE(m.takeDamage().all);  // the single reader's account is apart from both
    m.removeObserver(a);
    // After removeObserver an id is read as a new reader, so the whole screen is reported again.
    EXPECT_TRUE(m.takeDamage(a).all);  // gone, so new again
}

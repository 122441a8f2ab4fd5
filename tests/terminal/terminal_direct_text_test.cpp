// Plain text, CR and LF may skip libvterm; the screen and the replies must be the same
// either way, whatever state the terminal is in when they arrive.
#include "same_screen.h"
#include "terminal/terminal_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace halvo;

namespace {

// At 55 bytes, two runs and a CR LF pass the 80 columns, so lines wrap, and every fixed cut below
// splits a run.
const std::string kRun =
    "The quick brown fox jumps over the lazy dog; 0123456789";  // longer than any cut-off

struct Case {
    const char* name;
    std::string bytes;
};

// Concatenates n copies; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(TerminalDirectText, GivesTheScreenLibvtermWouldMake) {
    // Only its first 78 characters are used, which puts the double-width character on the last two
    // of the 80 columns.
    const std::string fill79(79, 'x');
    const std::vector<Case> cases = {
        {"lines that wrap", repeat(kRun + kRun + "\r\n", 30)},
        {"exactly full lines", repeat(std::string(80, 'a') + kRun + "\r\n", 10)},
        {"wide character at the end of a line", fill79.substr(0, 78) + "\xe7\x95\x8c" + kRun},
        {"line-drawing set in G0", "\x1b(0" + kRun + "\x1b(B" + kRun},
        {"line-drawing set shifted in", "\x1b)0\x0e" + kRun + "\x0f" + kRun + "\x0e" + kRun},
        {"shifts inside a sequence and a string",
         "\x1b)\x0e"
         "0" +
             kRun +
             "\x1b[\x0f"
             "m" +
             kRun + "\x1b]2;\x0e\x07" + kRun},
        {"single shift", "\x1b*0\x1bN" + kRun + "\x1bO" + kRun},
        {"locking shift of G2", "\x1b*0\x1bn" + kRun + "\x0f" + kRun},
        {"insert mode", kRun + "\r\x1b[4h" + kRun + "\x1b[4l" + kRun},
        {"insert mode near the margin", kRun + "\x1b[1;70H\x1b[4h" + kRun},
        {"combining mark after a run", kRun + "\xcc\x81" + kRun + "\xcc\x81"},
        {"repeat after a run", kRun + "\x1b[5b" + kRun + "\x1b[100b"},
        {"restore brings back the line-drawing set",
         "\x1b(0\x1b"
         "7\x1b(B" +
             kRun +
             "\x1b"
             "8" +
             kRun},
        {"restore by CSI u", "\x1b(0\x1b[s\x1b(B" + kRun + "\x1b[u" + kRun},
        {"restore from the alternate screen", "\x1b(0\x1b[?1049h\x1b(B" + kRun + "\x1b[?1049l" + kRun},
        {"double-width line", "\x1b#6" + kRun + kRun + "\r\n\x1b#5" + kRun},
        {"left and right margins", "\x1b[?69h\x1b[5;30s\x1b[1;5H" + kRun + kRun},
        {"autowrap off", "\x1b[?7l" + kRun + kRun + "\x1b[?7h" + kRun},
        {"origin mode in a scroll region", "\x1b[5;10r\x1b[?6h" + repeat(kRun + "\r\n", 12)},
        {"overwriting a line", kRun + kRun + "\r" + kRun + "\x1b[10G" + kRun},
        {"broken UTF-8 before a run", "\xc3" + kRun + "\xe2\x82" + kRun + "\xc3\x1b[m" + kRun},
        {"colours around runs", "\x1b[1;31m" + kRun + "\x1b[0;48;5;20m" + kRun + "\x1b[m"},
        {"full reset after the line-drawing set",
         "\x1b(0\x1b"
         "c" +
             kRun},
        {"tabs and backspaces", kRun + "\t\t\b\b" + kRun + "\b" + kRun},
        {"cursor at the last column", "\x1b[1;80H" + kRun + "\x1b[2;79H" + kRun},
        {"short lines scrolling", repeat("12345\r\n", 60) + "\x1b[6n" + repeat("678\r\n", 30)},
        {"colours between short pieces",
         repeat("\x1b[1;31mab\x1b[38;5;20mcd\x1b[38;2;1;2;3mef\x1b[m\r\n", 40)},
        {"line feed without a carriage return", repeat(kRun + "\n", 30) + "\x1b[6n"},
        {"newline mode", "\x1b[20h" + repeat(kRun + "\n\r\n", 15) + "\x1b[20l" + kRun + "\n" + kRun},
        {"scroll region set and reset", repeat(kRun + "\r\n", 5) + "\x1b[3;8r" + repeat(kRun + "\r\n", 12) +
                                            "\x1b[r" + repeat(kRun + "\r\n", 30)},
        {"soft reset drops the region", "\x1b[2;5r\x1b[!p" + repeat(kRun + "\r\n", 30)},
        {"combining mark and repeat after line ends",
         kRun + "\r\n\xcc\x81" + kRun + "\r\n\x1b[4b" + kRun + "\n\xcc\x81" + kRun + "\r\x1b[3b"},
        {"queries answered after text", kRun + "\r\n" + kRun + "\x1b[6n\x1bP$qr\x1b\\\x1b[?7$p" + kRun},
        {"the screen test, then a repeat", kRun + "\x1b#8\x1b[b" + kRun + "\x1b[2b"},
        {"the screen test, then a wide character that wraps",
         "\x1b[24;10H\x1b#8" + std::string(70, 'y') + "\xe7\x95\x8c" + kRun},
        {"origin mode left on by a restore, above the scroll region",
         "\x1b[4r\x1b[?6h\x1b"
         "8" +
             kRun + "\x1ct\r\n" + kRun},
        {"a colour without its arguments",
         "\x1b[1;5;9Hb\x1b[38mX" + kRun + "\x1b[1;48;5m" + kRun + "\x1b[38;2;1;2m" + kRun},
        {"two lines, a bell, then a colour without arguments", "abcdefghijklmnopqr\r\nabcde\x07\x1b[38mX"},
        {"the pen saved and restored around runs", "\x1b[1;31m" + kRun +
                                                       "\x1b"
                                                       "7\x1b[0;44;2m" +
                                                       kRun +
                                                       "\x1b"
                                                       "8" +
                                                       kRun + "\x1b[s\x1b[8m" + kRun + "\x1b[u" + kRun +
                                                       "\x1b[?1048h\x1b[m" + kRun + "\x1b[?1048l" + kRun},
        {"the pen reported after runs", "\x1b[1;4;38;2;1;2;3;48;5;200m" + kRun + "\x1bP$qm\x1b\\" + kRun +
                                            "\x1b[12m" + kRun + "\x1bP$qm\x1b\\"},
        {"colours written with colons, conceal and rapid blink",
         "\x1b[38:2::1:2:3;8m" + kRun + "\x1b[28;58;5;3;6m" + kRun + "\x1b[4:3;58:2::1:2:3m" + kRun},
        {"soft reset between runs", "\x1b[1;31m\x1b[4h" + kRun + "\x1b[!p" + kRun},
        {"widths libvterm gets wrong",
         "\xf0\x9f\xa7\xaa" + kRun + "a\xe1\xaa\xb0" + kRun + "\xe4\xb7\x80\x1b[3b" + kRun},
        {"lists of modes",
         "\x1b[?7;25l" + kRun + kRun + "\x1b[?25;7h" + kRun + "\x1b[4;20h" + kRun + "\x1b[4;20l"},
        {"autowrap switched around the margin", kRun + "\x1b[1;75H\x1b[?7l" + kRun + "\x1b[?7h" + kRun},
        {"sequences cut short by the escape of an SGR", "\x1b[1;\x1b[31m" + kRun + "\x1b[?2\x1b[38;5;1m5;7h" +
                                                            kRun + "\x1b(\x1b[m" + kRun + "\x1b\x1b[4m" +
                                                            kRun},
        {"and by that of a mode or a soft reset", "\x1b[2;\x1b[?7;25l" + kRun + "\x1b[3\x1b[!p" + kRun},
        {"an SGR leaves a cursor outside the margins where it is",
         "\x1b[1;30H\x1b"
         "7\x1b[?69h\x1b[2;5s\x1b[?6h\x1b"
         "8\x1b[m" +
             kRun + "\x1b[1m" + kRun},
        {"an unfinished character before xterm's line-drawing characters", "\x1b)0\x0e" + kRun +
                                                                               "\xd5\xcf\xcf\x0e"
                                                                               "00\x1a"
                                                                               "H000\xc6"
                                                                               "azy_" +
                                                                               kRun + "\x0f" + kRun},
        {"shifts inside sequences that are dropped",
         "\x1b)0\x0e" + kRun + "\x1b[2\x0f" + std::string(21, '0') + "8l" + kRun + "\x1b\x0eN" + kRun},
        {"and between the escape and the bracket of one carried out here",
         "\x1b)0\x0e" + kRun + "\x1b\x0f[1m" + kRun + "\x1b\x0e[2b" + kRun + "\x1b\x0f\x0e[!p" + kRun},
    };
    // Each case is written 21 ways: cut 0 writes it whole, cuts 1 to 19 in pieces of that many
    // bytes, and cut 20 in random pieces of 1 to 40 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cut the same way for both, at every offset up to twenty and in random pieces.
        std::mt19937 random(7);
        for (int cut = 0; cut <= 20; ++cut) {
            // Both models are built alike; only the second has direct text turned off, so its
            // plain text goes through libvterm as well.
            TerminalModel direct(80, 24, 100), through(80, 24, 100);
            through.setDirectText(false);
            std::string directReplies, throughReplies;
            // Each model's replies, for example the answers to the cursor and mode queries, are
            // gathered, since they must match byte for byte as well as the screens.
            direct.onOutput = [&](std::string_view b) { directReplies += b; };
            through.onOutput = [&](std::string_view b) { throughReplies += b; };
            size_t at = 0;
            while (at < c.bytes.size()) {
                // For cut 20 a new size is drawn for every piece; the last piece may reach past
                // the end, where substr clamps it.
                const size_t n = cut == 0 ? c.bytes.size() : cut < 20 ? size_t(cut) : 1 + random() % 40;
                direct.write(std::string_view(c.bytes).substr(at, n));
                through.write(std::string_view(c.bytes).substr(at, n));
                at += n;
            }
            // ASSERT ends the case at the first cutting that differs, naming the cut that caused
            // it.
            ASSERT_EQ(test::firstDifference(direct, through), "") << "cut " << cut;
            ASSERT_EQ(directReplies, throughReplies) << "cut " << cut;
        }
    }
}

// On a screen one column wide a double-width character cannot be shown; the line
// before it does not run on into what follows, whichever way the text went.
TEST(TerminalDirectText, WideCharacterOnOneColumnBreaksTheRunOn) {
    // Forty semicolons, then text with a double-width character, escapes and a stray high byte,
    // then a run of x.
    const std::string bytes = std::string(40, ';') + "g\xe6\xbc\xa2\x1b;\x1b[a\xb8" + std::string(30, 'x');
    // One column and four rows, so the double-width character has no room on any line.
    TerminalModel direct(1, 4, 100), through(1, 4, 100);
    through.setDirectText(false);
    direct.write(bytes);
    through.write(bytes);
    EXPECT_EQ(test::firstDifference(direct, through), "");
}

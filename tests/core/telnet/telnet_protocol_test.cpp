/*
 * Tests TelnetProtocol alone, with no sockets. greeting gives the opening offers; receive splits
 * incoming bytes into data for the terminal and answers to send back; resize gives a window size
 * message; escape doubles 255 in outgoing data. The object keeps option and parser state between
 * calls, so each case builds a fresh one. Most cases call greeting first, because the answers
 * depend on what was offered.
 */
#include "core/telnet/telnet_protocol.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace halvo;
using namespace halvo::telnet;

namespace {
// Same byte helper as the client test, but producing std::string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(char(v));
    return out;
}
}  // namespace

TEST(TelnetProtocol, GreetingOffersWindowSizeAndTerminalType) {
    TelnetProtocol p(80, 24);
    EXPECT_EQ(p.greeting(), bytes({255, 251, 31, 255, 251, 24}));
}

TEST(TelnetProtocol, NegotiationAnswers) {
    // Each row starts from a fresh client that has sent its greeting.
    struct Case {
        const char* what;
        std::string received;
        std::string answers;
    } cases[] = {
        {"DO NAWS after our offer: only the size", bytes({IAC, DO, NAWS}),
         bytes({255, 250, 31, 0, 80, 0, 24, 255, 240})},
        {"WILL ECHO twice: one DO", bytes({IAC, WILL, ECHO, IAC, WILL, ECHO}), bytes({IAC, DO, ECHO})},
        {"WILL SGA", bytes({IAC, WILL, SGA}), bytes({IAC, DO, SGA})},
        {"WILL of an unknown option: DONT every time", bytes({IAC, WILL, 39, IAC, WILL, 39}),
         bytes({IAC, DONT, 39, IAC, DONT, 39})},
        {"DO of an unknown option: WONT every time", bytes({IAC, DO, 39, IAC, DO, 39}),
         bytes({IAC, WONT, 39, IAC, WONT, 39})},
        {"DO SGA, not offered: WILL", bytes({IAC, DO, SGA}), bytes({IAC, WILL, SGA})},
        {"WONT of an option not enabled: nothing", bytes({IAC, WONT, ECHO}), ""},
        {"WONT after WILL ECHO: DONT", bytes({IAC, WILL, ECHO, IAC, WONT, ECHO}),
         bytes({IAC, DO, ECHO, IAC, DONT, ECHO})},
        {"DONT of an offer: nothing, and a later DO gets WILL", bytes({IAC, DONT, TTYPE, IAC, DO, TTYPE}),
         bytes({IAC, WILL, TTYPE})},
        {"DONT of an enabled option: WONT", bytes({IAC, DO, SGA, IAC, DONT, SGA}),
         bytes({IAC, WILL, SGA, IAC, WONT, SGA})},
        {"terminal type asked after DO", bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE}),
         bytes({IAC, SB, TTYPE, 0}) + "xterm-256color" + bytes({IAC, SE})},
        {"terminal type asked before DO: ignored", bytes({IAC, SB, TTYPE, 1, IAC, SE}), ""},
        {"other subnegotiations and bare commands: ignored",
         bytes({IAC, SB, 39, 1, 2, IAC, SE, IAC, 241, IAC, 249}), ""},
    };
    for (const Case& c : cases) {
        TelnetProtocol p(80, 24);
        // The greeting's bytes are discarded; the call matters because it records the NAWS and
        // TTYPE offers that later DO and DONT are judged against.
        p.greeting();
        const auto got = p.receive(c.received);
        EXPECT_EQ(got.answers, c.answers) << c.what;
        // For every case, no negotiation byte may leak into the data.
        EXPECT_EQ(got.data, "") << c.what;
    }
}

TEST(TelnetProtocol, CommandsSplitAcrossChunksAreParsedWhole) {
    TelnetProtocol whole(80, 24), split(80, 24);
    whole.greeting();
    split.greeting();
    const std::string stream = "a" + bytes({IAC, DO, NAWS}) + "b" + bytes({IAC, SB, TTYPE, 1, IAC, SE}) +
                               bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE}) + bytes({IAC, IAC}) + "c";
    const auto expected = whole.receive(stream);
    std::string data, answers;
    // Feeding one byte at a time must give the same data and answers as the whole stream. That
    // forces the parser to keep half-read commands, including a subnegotiation split before SE,
    // from one call to the next.
    for (char c : stream) {
        const auto got = split.receive(std::string(1, c));
        data += got.data;
        answers += got.answers;
    }
    EXPECT_EQ(data, expected.data);
    EXPECT_EQ(answers, expected.answers);
    // The TTYPE request before DO TTYPE is ignored and the one after it is answered, so only the
    // data bytes a, b, one 255 and c remain.
    EXPECT_EQ(data, "ab" + bytes({255}) + "c");
}

TEST(TelnetProtocol, DataBytes) {
    struct Case {
        std::vector<std::string> chunks;
        std::string data;
    } cases[] = {
        {{"x\r" + bytes({0}) + "y"}, "x\ry"},
        {{"x\r\ny"}, "x\r\ny"},
        {{bytes({'a', 0, 'b'})}, bytes({'a', 0, 'b'})},
        {{"x\r", bytes({0}) + "y"}, "x\ry"},
        {{"\r" + bytes({0, 0})}, "\r" + bytes({0})},
        {{bytes({IAC, IAC, 0})}, bytes({255, 0})},
        {{"\r" + bytes({IAC, IAC}) + "\r", bytes({0})}, "\r" + bytes({255}) + "\r"},
    };
    // A CR at the end of one chunk still drops a NUL at the start of the next. Only one NUL after
    // a CR is dropped, and a NUL that does not follow a CR, even after an escaped 255, is kept.
    for (const Case& c : cases) {
        TelnetProtocol p(80, 24);
        std::string data;
        for (const std::string& chunk : c.chunks) data += p.receive(chunk).data;
        EXPECT_EQ(data, c.data);
    }
}

TEST(TelnetProtocol, WindowSizeEscapesAndWaitsForDoNaws) {
    TelnetProtocol p(80, 24);
    p.greeting();
    // Before DO NAWS, resize only records the size and returns nothing.
    EXPECT_EQ(p.resize(255, 24), "");
    // The DO then sends the recorded 255 by 24, with 255 doubled.
    EXPECT_EQ(p.receive(bytes({IAC, DO, NAWS})).answers, bytes({255, 250, 31, 0, 255, 255, 0, 24, 255, 240}));
    // Once NAWS is on, resize sends at once: 300 = 1*256+44 gives 1 44, and 511 = 1*256+255 gives
    // 1 255 255.
    EXPECT_EQ(p.resize(300, 511), bytes({255, 250, 31, 1, 44, 1, 255, 255, 255, 240}));
    EXPECT_EQ(p.receive(bytes({IAC, DO, NAWS})).answers, "");  // already in effect
}

TEST(TelnetProtocol, EscapeDoublesIac) {
    EXPECT_EQ(TelnetProtocol::escape(bytes({'a', 255, 255, 'b'})), bytes({'a', 255, 255, 255, 255, 'b'}));
    // Empty input gives empty output.
    EXPECT_EQ(TelnetProtocol::escape(""), "");
}

TEST(TelnetProtocol, OversizedSubnegotiationIsBoundedAndParsingResumes) {
    TelnetProtocol p(80, 24);
    std::string stream = bytes({IAC, SB, 39});
    stream += std::string(100000, 'x');
    stream += bytes({IAC, SE}) + "ok";
    // The 100,000-byte subnegotiation body for unknown option 39 never appears as data, and after
    // IAC SE bytes are data again.
    EXPECT_EQ(p.receive(stream).data, "ok");
}

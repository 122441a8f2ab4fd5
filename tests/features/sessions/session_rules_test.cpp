// The rules that need no peer: tabs and panes, the start-up line, line tracking,
// remembering, terminal preferences, UTF-8 decoding across reads.
#include "core/channels/ssh_shell_channel.h"
#include "features/sessions/command_history.h"
#include "features/sessions/line_tracker.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/session_tabs.h"
#include "features/sessions/terminal_prefs.h"
#include "features/sessions/utf8_stream.h"
#include "models/json.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
using halvo::test::runTask;

namespace {

using Panes = std::vector<std::string>;

// addPane puts the new pane straight after the one it is beside and focuses it. A tab holds at
// most four panes, and a pane beside an unknown one is refused.
TEST(SessionTabs, PlacementRemovalFocusAndBroadcast) {
    SessionTabs tabs;
    tabs.addTab("a");
    EXPECT_TRUE(tabs.addPane("new", PaneAxis::vertical, "a"));
    // The first split sets the tab's axis. Later splits keep it whatever axis they ask for.
    EXPECT_EQ(tabs.state()[0].axis, PaneAxis::vertical);  // one pane to two: the axis is set
    EXPECT_TRUE(tabs.addPane("b", PaneAxis::horizontal, "new"));
    EXPECT_EQ(tabs.state()[0].axis, PaneAxis::vertical);  // kept once split
    EXPECT_EQ(tabs.state()[0].panes, (Panes{"a", "new", "b"}));
    EXPECT_EQ(tabs.state()[0].focused, "b");
    EXPECT_TRUE(tabs.addPane("c", PaneAxis::horizontal, "a"));
    // "c", beside "a", goes directly after "a" and ahead of panes added earlier.
    EXPECT_EQ(tabs.state()[0].panes, (Panes{"a", "c", "new", "b"}));
    EXPECT_FALSE(tabs.addPane("fifth", PaneAxis::horizontal, "a"));
    EXPECT_FALSE(tabs.addPane("x", PaneAxis::horizontal, "nowhere"));
    EXPECT_EQ(tabs.state()[0].panes.size(), 4u);

    tabs.addTab("z");
    // A tab opened after the tab holding "a" goes directly after it; with an unknown pane it goes
    // at the end.
    tabs.addTab("y", std::string("a"));        // right after a's tab
    tabs.addTab("w", std::string("unknown"));  // at the end
    std::vector<std::string> firsts;
    for (const auto& t : tabs.state()) firsts.push_back(t.panes[0]);
    EXPECT_EQ(firsts, (Panes{"a", "y", "z", "w"}));

    // Removing the focused pane focuses the first remaining one; another keeps the focus.
    SessionTabs three;
    three.addTab("a");
    three.addPane("b", PaneAxis::horizontal, "a");
    three.addPane("c", PaneAxis::horizontal, "b");
    three.focus("b");
    three.remove("b");
    EXPECT_EQ(three.state()[0].panes, (Panes{"a", "c"}));
    EXPECT_EQ(three.state()[0].focused, "a");
    three.addPane("b", PaneAxis::horizontal, "a");
    three.focus("b");
    three.remove("c");
    EXPECT_EQ(three.state()[0].focused, "b");

    // Broadcast needs two panes and ends by itself below two.
    three.setBroadcast(three.state()[0].id, true);
    EXPECT_TRUE(three.state()[0].broadcast);
    three.remove("a");
    EXPECT_FALSE(three.state()[0].broadcast);
    three.setBroadcast(three.state()[0].id, true);
    EXPECT_FALSE(three.state()[0].broadcast);
    three.remove("b");
    EXPECT_TRUE(three.state().empty());
}

// Only "env:" entries in the rejected list are exported, each name once. A name the host does not
// set is exported empty, and a name that is not a valid shell identifier ("MY-VAR", "1BAD") is
// dropped. The parts are joined with " && " and end with a newline; nothing at all gives nullopt.
TEST(StartupLine, ExportsCdAndCommand) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> rejected;
        std::string path, command;
        std::optional<std::string> expected;
    } cases[] = {
        {{}, {}, "", "", std::nullopt},
        {{}, {}, "  /srv/app  ", "", "cd '/srv/app'\n"},
        {{{"LANG", "en_US.UTF-8"}, {"MY-VAR", "x"}},
         {"env:LANG", "env:MY-VAR", "agent", "env:LANG"},
         "",
         "",
         "export LANG='en_US.UTF-8'\n"},
        {{{"A", "it's"}},
         {"env:A", "env:MISSING"},
         "it's",
         " make run ",
         "export A='it'\\''s' && export MISSING='' && cd 'it'\\''s' && make run\n"},
        {{}, {"env:1BAD", "env:_ok9"}, "", "top", "export _ok9='' && top\n"},
    };
    for (const Case& c : cases) {
        HostPayload host;
        host.environment = c.environment;
        host.initialPath = c.path;
        host.startupCommand = c.command;
        EXPECT_EQ(startupLine(host, c.rejected), c.expected);
    }
    // A quote inside the value closes the quoting, adds an escaped quote and opens it again, so
    // it's becomes 'it'\''s'.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

// feed returns the line when Enter ends it, or nullopt when the line cannot be known. Cursor
// movement, a paste with a line break and an empty line give nullopt; after Tab even current() is
// unknown, until Ctrl-U starts afresh.
TEST(LineTracker, RebuildsTheTypedLine) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::optional<std::string> finished;  // of the last input
        std::optional<std::string> current;
    } cases[] = {
        {"typed", {"ls -la", "\r"}, "ls -la", ""},
        {"backspace", {"lsx", "\x7f", "\r"}, "ls", ""},
        {"ctrl-h on a wide character", {"caf\xc3\xa9", "\b", "\r"}, "caf", ""},
        {"left arrow", {"ls", "\x1b[D", "\r"}, std::nullopt, ""},
        {"tab", {"gi", "\t"}, std::nullopt, std::nullopt},
        {"ctrl-u starts afresh", {"junk\x1b[D", "\x15", "pwd", "\r"}, "pwd", ""},
        {"ctrl-c", {"abc", "\x03"}, std::nullopt, ""},
        {"one-line paste", {"\x1b[200~git status\x1b[201~", "\r"}, "git status", ""},
        {"paste with a line break", {"\x1b[200~a\nb\x1b[201~", "\r"}, std::nullopt, ""},
        {"several in one text", {"one\rtwo\r"}, "two", ""},
        {"empty line", {"\r"}, std::nullopt, ""},
        {"while typing", {"echo hi"}, std::nullopt, "echo hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineTracker tracker;
        std::optional<std::string> finished;
        for (const auto& input : c.inputs) finished = tracker.feed(input);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(tracker.current(), c.current);
    }
}

// A line is remembered only when it shows on the cursor's line, so a password typed without echo
// is left out. Lines with a leading space, empty lines and lines over 500 characters are not kept;
// trailing spaces are trimmed off.
TEST(ShouldRemember, EchoedTrimmedAndBounded) {
    const std::string long500(500, 'x'), long501(501, 'x');
    struct Case {
        std::string line, cursor;
        bool expected;
    } cases[] = {
        {"ls -la", "$ ls -la", true},
        {" secret", "$  secret", false},
        {"hunter2", "Password: ", false},
        {"ls  ", "$ ls", true},
        {long500, "$ " + long500, true},
        {long501, "$ " + long501, false},
        {"", "$ ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shouldRemember(c.line, c.cursor), c.expected) << c.line;
}

TEST(Utf8Stream, JoinsSplitCharactersAndReplacesMalformedBytes) {
    // One stream for the whole test: the four-byte character split over two calls below relies on
    // the bytes held back in between.
    Utf8Stream stream;
    const std::string euro = "\xe2\x82\xac";
    std::string out;
    // Fed one byte at a time, the three-byte euro sign comes out whole once its last byte arrives.
    for (char c : "a" + euro + "b") out += stream.decode(std::string(1, c));
    EXPECT_EQ(out, "a" + euro + "b");
    // Each of 0xff, 0xc0 and 0xaf gives its own replacement character: 0xc0 0xaf is an overlong
    // form and is not decoded.
    EXPECT_EQ(stream.decode("x\xff"
                            "y\xc0\xafz"),
              "x\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbdz");
    EXPECT_EQ(stream.decode("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // no surrogates
    EXPECT_EQ(stream.decode("\xf0\x9f"), "");
    EXPECT_EQ(stream.decode("\x98\x80!"), "\xf0\x9f\x98\x80!");
    EXPECT_EQ(stream.decode("\xe2"), "");
    // finish flushes an unfinished character as a single replacement character.
    EXPECT_EQ(stream.finish(), "\xef\xbf\xbd");
}

// Output chunks: whole valid text is passed on as the same buffer; anything else is
// decoded as above.
TEST(Utf8Stream, ChunksOfValidTextPassThroughUncopied) {
    // A whole valid chunk comes back sharing the input's data, as the pointer check shows; only
    // partial or malformed chunks cost a copy.
    Utf8Stream stream;
    const QByteArray plain = QByteArray("ls -l\r\n\xe2\x82\xac 42 ").repeated(1000);
    const QByteArray same = stream.decodeChunk(plain);
    EXPECT_EQ(same, plain);
    EXPECT_EQ(same.constData(), plain.constData()) << "not copied";

    struct Case {
        QByteArray in, out;
    } cases[] = {
        {"a\xe2\x82", "a"},                                        // the start of a character is held back
        {"\xac!", "\xe2\x82\xac!"},                                // and joined to the next chunk
        {"x\xffy", "x\xef\xbf\xbdy"},                              // a malformed byte is replaced
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // no surrogates
    };
    // The cases run in order on one stream: the second depends on the two bytes the first held
    // back.
    for (const Case& c : cases) EXPECT_EQ(stream.decodeChunk(c.in), c.out) << c.in.toHex().toStdString();
}

Json readSettings(const QString& folder) {
    QFile f(QDir(folder).filePath("settings.json"));
    // A missing file gives an empty Json, so indexing the result still works in the checks.
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
}

void writeSettings(const QString& folder, const std::string& text) {
    QFile f(QDir(folder).filePath("settings.json"));
    // ASSERT in a helper only returns from the helper, so the test using it goes on after a
    // failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(text));
}

// The default font size is 14 and stored sizes are clamped to 9–28. An unknown scheme falls back
// to halvo, and the other preferences keep their defaults.
TEST(TerminalPrefs, LoadsClampsAndKeepsOtherSettings) {
    struct Case {
        const char* stored;
        double fontSize;
        TerminalScheme scheme;
    } cases[] = {
        {nullptr, 14.0, TerminalScheme::halvo},
        {R"({"server_url":"x"})", 14.0, TerminalScheme::halvo},
        {R"({"terminal":{"font_size":40}})", 28.0, TerminalScheme::halvo},
        {R"({"terminal":{"font_size":3}})", 9.0, TerminalScheme::halvo},
        {R"({"terminal":{"font_size":16,"scheme":"solarized_light"}})", 16.0, TerminalScheme::solarizedLight},
        {R"({"terminal":{"scheme":"nope"}})", 14.0, TerminalScheme::halvo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no file)");
        QTemporaryDir folder;
        if (c.stored) writeSettings(folder.path(), c.stored);
        TerminalPrefsController controller(folder.path());
        runTask(controller.load());
        EXPECT_EQ(controller.state().fontSize, c.fontSize);
        EXPECT_EQ(controller.state().scheme, c.scheme);
        EXPECT_EQ(controller.state().fontFamily, "JetBrains Mono");
        EXPECT_TRUE(controller.state().suggestions);
        EXPECT_FALSE(controller.state().recordSessions);
        EXPECT_FALSE(controller.state().copyOnSelect);
    }

    QTemporaryDir folder;
    writeSettings(
        folder.path(),
        R"({"server_url":"http://127.0.0.1:1","quick_unlock":true,"theme_mode":"dark","terminal":{"font_size":27.5}})");
    TerminalPrefsController controller(folder.path());
    runTask(controller.load());
    // 27.5 plus one step is 28.5, clamped to 28; a second zoom stays at 28.
    runTask(controller.zoom(1));
    EXPECT_EQ(controller.state().fontSize, 28.0);
    runTask(controller.zoom(1));
    EXPECT_EQ(controller.state().fontSize, 28.0);
    runTask(controller.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = true}); }));
    const Json settings = readSettings(folder.path());
    // Saving the terminal preferences rewrites only the "terminal" member; the file's other keys
    // stay as they were.
    EXPECT_EQ(settings["server_url"], "http://127.0.0.1:1");
    EXPECT_EQ(settings["quick_unlock"], true);
    EXPECT_EQ(settings["theme_mode"], "dark");
    EXPECT_EQ(
        settings["terminal"].dump(),
        R"({"font_size":28.0,"font_family":"JetBrains Mono","scheme":"halvo","suggestions":true,"record_sessions":true,"copy_on_select":false,"extra_keys":true})");

    // A member of the wrong shape fails the load; the defaults stay, the next change rewrites it.
    QTemporaryDir bad;
    writeSettings(bad.path(), R"({"terminal":{"font_size":"big"}})");
    TerminalPrefsController broken(bad.path());
    // A font size stored as text throws FormatError and leaves the defaults in place; the next
    // zoom, 14 down to 13, rewrites the file.
    EXPECT_THROW(runTask(broken.load()), FormatError);
    EXPECT_EQ(broken.state(), TerminalPrefs());
    runTask(broken.zoom(-1));
    EXPECT_EQ(readSettings(bad.path())["terminal"]["font_size"], 13.0);
}

}  // namespace

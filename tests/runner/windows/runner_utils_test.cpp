/*
 * Tests the runner's pure helpers with no real window system: UTF-16 to UTF-8 conversion against a
 * shared case table, argument extraction through a Win32Api whose only real answer is a canned
 * split, frame scaling by DPI, and the title-bar choice from the theme value. Each table-driven
 * test streams the case name or DPI into the failure message, so a failing row can be found.
 */
#include "runner_utils.h"
#include "to_utf8_cases.h"
#include "win32_api.h"

#include <gtest/gtest.h>

namespace halvo::runner {
namespace {

// Runs every row of the shared table, which covers the 32767-unit cut and lone or swapped
// surrogates, then checks that a null pointer gives an empty string.
TEST(ToUtf8, ConvertsStrictlyWithinTheLimit) {
    for (const auto& c : cases::kToUtf8Cases) EXPECT_EQ(ToUtf8(c.input.c_str()), c.expected) << c.name;
    EXPECT_EQ(ToUtf8(nullptr), "");
}

// Only the split is the system's; the rest is ours.
class SplitOnly : public Win32Api {
  public:
    // Whatever a test stores here is returned as the system's split; std::nullopt stands for a
    // split that failed.
    std::optional<std::vector<std::u16string>> split;
    std::optional<std::vector<std::u16string>> commandLine() override { return split; }

    // These overrides only satisfy the interface: each does nothing or returns a null, empty or
    // absent value.
    void registerWindowClass() override {}
    void unregisterWindowClass() override {}
    MonitorHandle monitorFromPoint(Point) override { return nullptr; }
    WindowHandle createWindow(const std::wstring&, Rect, void*) override { return nullptr; }
    void destroyWindow(WindowHandle) override {}
    LResult defaultProcedure(WindowHandle, Message, WParam, LParam) override { return 0; }
    void* creationParameter(LParam) override { return nullptr; }
    void* userData(WindowHandle) override { return nullptr; }
    void setUserData(WindowHandle, void*) override {}
    void enableNonClientDpiScaling(WindowHandle) override {}
    Rect clientRect(WindowHandle) override { return {}; }
    void setParent(WindowHandle, WindowHandle) override {}
    void moveWindow(WindowHandle, Rect, bool) override {}
    void setFocus(WindowHandle) override {}
    bool showWindow(WindowHandle) override { return false; }
    void setWindowPosition(WindowHandle, Rect) override {}
    Rect suggestedRect(LParam) override { return {}; }
    void postQuitMessage(int) override {}
    std::optional<std::uint32_t> appsUseLightTheme() override { return std::nullopt; }
    void setDarkTitleBar(WindowHandle, bool) override {}
};

TEST(CommandLineArguments, DropsTheProgramAndKeepsEveryPlace) {
    // A lone high surrogate cannot become UTF-8, so the last case expects an empty string in its
    // slot while the following argument keeps its position.
    const std::u16string unpaired(1, char16_t(0xD800));
    struct Case {
        const char* name;
        std::optional<std::vector<std::u16string>> split;
        std::vector<std::string> expected;
    };
    // The first element of a split is the program and is dropped, so an absent split, an empty one
    // and one holding only the program all give no arguments.
    const Case cases[] = {
        {"the split fails", std::nullopt, {}},
        {"nothing at all", std::vector<std::u16string>{}, {}},
        {"only the program", std::vector<std::u16string>{u"C:\\Halvo\\halvo.exe"}, {}},
        {"a flag and a quoted text",
         std::vector<std::u16string>{u"halvo.exe", u"--a", u"b c"},
         {"--a", "b c"}},
        {"a failed conversion leaves an empty text in its place",
         std::vector<std::u16string>{u"halvo.exe", u"x", unpaired, u"\u00e9"},
         {"x", "", "\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        // A fresh api for each row, so no split carries over from the previous case.
        SplitOnly api;
        api.split = c.split;
        EXPECT_EQ(CommandLineArguments(api), c.expected) << c.name;
    }
}

TEST(ScaledFrame, ScalesAndTruncatesTowardZero) {
    struct Case {
        unsigned dpi;
        Rect expected;
    };
    // Origin and size are scaled by dpi/96 separately, and the far edges are the truncated origin
    // plus the scaled size: at 120 DPI, 10 becomes 12.5 and truncates to 12, and 1280 becomes
    // 1600, so the right edge is 12 + 1600 = 1612; at 100 DPI, 1280 gives 1333.
    const Case cases[] = {
        {96, {10, 10, 1290, 730}},   {120, {12, 12, 1612, 912}},
        {144, {15, 15, 1935, 1095}}, {168, {17, 17, 2257, 1277}},  // 17.5 and 1260: the origin truncates
        {100, {10, 10, 1343, 760}},                                // 1333.33 and 750
    };
    for (const auto& c : cases) {
        const Rect r = scaledFrame({10, 10}, {1280, 720}, c.dpi);
        EXPECT_EQ(r, c.expected) << c.dpi << " DPI gave " << r.left << "," << r.top << " " << r.width() << "x"
                                 << r.height();
    }
}

// A theme value of 0 asks for a dark bar, any other number for a light one, and no value gives no
// decision at all.
TEST(TitleBar, DarkOnlyWhenAppsUseTheDarkTheme) {
    EXPECT_EQ(darkTitleBarFor(std::nullopt), std::nullopt);
    EXPECT_EQ(darkTitleBarFor(0u), true);
    EXPECT_EQ(darkTitleBarFor(1u), false);
    EXPECT_EQ(darkTitleBarFor(2u), false);
}

}  // namespace
}  // namespace halvo::runner

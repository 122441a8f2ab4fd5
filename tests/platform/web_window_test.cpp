/*
 * Tests the check window from several sides: which navigations complete it, how its request
 * crosses a process boundary as command-line arguments and a token line on output, and where it is
 * placed on screen. It also checks how the parent turns the way the child process ended into a
 * token, nothing, or a Failure. The process tests write small shell scripts into a temporary
 * folder and run them in place of the window program. ScopedEnv lets the last test run the real
 * program against a display that does not exist, without leaving that environment behind for later
 * tests.
 */
#include "platform/web_window.h"

#include "core/errors/failure.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// The request every test starts from: a loopback page on port 8787 with completion path
// /turnstile/done; the navigation cases are judged against this page's scheme, host and port.
WebWindowRequest check() {
    WebWindowRequest request;
    request.page = QUrl(QStringLiteral("http://127.0.0.1:8787/turnstile?theme=dark"));
    request.title = QStringLiteral("Confirm you are a person");
    request.completionPath = QStringLiteral("/turnstile/done");
    return request;
}

TEST(WebWindowTest, CompletesOnlyOnItsOwnOriginWithAToken) {
    struct Case {
        const char* target;
        bool mainFrame;
        NavigationVerdict verdict;
        const char* token;
    };
    // Origin is scheme, host and port together: changing any one of them refuses, as the
    // evil.example, port 9999 and https rows show. A prefix before the completion path still
    // completes, and the token is percent-decoded, so a%20b gives a b.
    const Case cases[] = {
        {"http://127.0.0.1:8787/turnstile/done?token=abc", true, NavigationVerdict::complete, "abc"},
        {"http://127.0.0.1:8787/base/turnstile/done?token=a%20b", true, NavigationVerdict::complete, "a b"},
        // No token, or an empty one: allowed, not complete.
        {"http://127.0.0.1:8787/turnstile/done", true, NavigationVerdict::allow, ""},
        {"http://127.0.0.1:8787/turnstile/done?token=", true, NavigationVerdict::allow, ""},
        // Another origin never completes, and cannot take the window away.
        {"http://evil.example/turnstile/done?token=abc", true, NavigationVerdict::refuse, ""},
        {"http://127.0.0.1:9999/turnstile/done?token=abc", true, NavigationVerdict::refuse, ""},
        {"https://127.0.0.1:8787/turnstile/done?token=abc", true, NavigationVerdict::refuse, ""},
        {"http://127.0.0.1:8787/turnstile/done?token=abc", false, NavigationVerdict::complete, "abc"},
        // Frames may load the check's own provider.
        {"https://challenges.example/frame", false, NavigationVerdict::allow, ""},
        {"http://127.0.0.1:8787/turnstile?theme=light", true, NavigationVerdict::allow, ""},
    };
    for (const Case& c : cases) {
        const auto decision = decideNavigation(check(), QUrl(QString::fromLatin1(c.target)), c.mainFrame);
        EXPECT_EQ(decision.verdict, c.verdict) << c.target;
        EXPECT_EQ(decision.token, QString::fromLatin1(c.token)) << c.target;
    }
}

TEST(WebWindowTest, ArgumentsAndTokenLineRoundTrip) {
    const WebWindowRequest request = check();
    // The first entry takes the place of the program name, as in a real argv.
    const auto parsed =
        parseWebWindowArguments(QStringList{QStringLiteral("halvo")} + webWindowArguments(request));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->page, request.page);
    EXPECT_EQ(parsed->title, request.title);
    // check() sets no size, so 420x360 is the value the request carries by default.
    EXPECT_EQ(parsed->size, QSize(420, 360));
    EXPECT_EQ(parsed->completionPath, request.completionPath);
    EXPECT_FALSE(parsed->over.has_value());
    // The marker alone, with no arguments after it, does not parse as a request.
    EXPECT_FALSE(parseWebWindowArguments({QStringLiteral("halvo"), QString::fromLatin1(kWebWindowMarker)}));
    WebWindowRequest over = request;
    // A negative x, as for a window on a monitor left of the primary one, must survive the
    // encoding.
    over.over = QRect(-1280, 40, 1280, 800);
    const auto placed =
        parseWebWindowArguments(QStringList{QStringLiteral("halvo")} + webWindowArguments(over));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->over, QRect(-1280, 40, 1280, 800));

    // The token holds a slash, a space, a newline and an equals sign and sits between other output
    // lines, so tokenLine must keep it on one line and tokenFromOutput must give back exactly
    // these characters.
    EXPECT_EQ(tokenFromOutput("noise\n" + tokenLine(QStringLiteral("t/k n\n=")) + "more\n"),
              QStringLiteral("t/k n\n="));
    EXPECT_FALSE(tokenFromOutput("nothing here\n").has_value());
}

TEST(WebWindowTest, OpensCentredOnTheProgramsWindowAndWhollyOnTheScreen) {
    // Centring 420x400 on the screen gives x = (1920-420)/2 = 750 and y = (1080-400)/2 = 340. The
    // small window's centre (1850,1050) would put the box at (1640,850), which is pulled back to
    // 1920-420 = 1500 and 1080-400 = 680. The off-screen window's centre (-100,-50) is pulled back
    // to 0,0.
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(420, 400);
    struct Case {
        const char* what;
        std::optional<QRect> over;
        QRect placed;
    };
    const Case cases[] = {
        {"no window: the screen's centre", std::nullopt, QRect(750, 340, 420, 400)},
        {"a window in the middle", QRect(320, 140, 1280, 800), QRect(750, 340, 420, 400)},
        {"a small window at the bottom-right corner", QRect(1700, 950, 300, 200), QRect(1500, 680, 420, 400)},
        {"a window partly off the top-left", QRect(-400, -300, 600, 500), QRect(0, 0, 420, 400)},
    };
    for (const Case& c : cases) EXPECT_EQ(webWindowPlace(size, c.over, screen), c.placed) << c.what;
    // A screen that does not start at the origin, smaller than the window: its top-left corner.
    EXPECT_EQ(webWindowPlace(size, QRect(2000, 0, 800, 600), QRect(1920, 0, 400, 300)),
              QRect(1920, 0, 420, 400));
}

// Restores one environment variable when it goes.
class ScopedEnv {
  public:
    // Records whether the variable was set at all, not only its value, so a variable that was
    // unset before is unset again rather than left as an empty string.
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : _name(name), _old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { _old ? qputenv(_name, *_old) : qunsetenv(_name); }

  private:
    const char* _name;
    std::optional<QByteArray> _old;
};

// How the child ended decides what the parent reports: a token, nothing (closed by the
// user), or a failure (the window could not be shown).
TEST(WebWindowTest, ParentTellsAClosedWindowFromOneThatCouldNotOpen) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* script;
        const char* token;  // null: nothing
        bool fails;
    };
    // trimmed drops the line ending, which printf '%s\n' in the script adds back.
    const std::string tokenOut = tokenLine(QStringLiteral("person")).trimmed().toStdString();
    const std::string withToken = "printf '%s\\n' '" + tokenOut + "'";
    const Case cases[] = {
        {"closed by the user", "exit 0", nullptr, false},
        {"completed", withToken.c_str(), "person", false},
        {"exits with a code", "exit 2", nullptr, true},
        {"crashes", "kill -SEGV $$", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own script, named after the case with dashes for spaces.
        const QString program = dir.filePath(QString::fromLatin1(c.name).replace(' ', '-'));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
        file.close();
        // The owner execute bit lets runWebWindow start the script as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        try {
            // runTask drives the coroutine to its end, and a Failure thrown inside reaches the
            // catch below. Exit 0 with no output means the user closed the window, while a
            // non-zero code or a signal is a failure carrying the fixed message.
            const auto token = test::runTask(runWebWindow(check(), program));
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(token, c.token ? std::optional(QString::fromLatin1(c.token)) : std::nullopt);
        } catch (const Failure& f) {
            EXPECT_TRUE(c.fails) << f.detail().toStdString();
            EXPECT_EQ(f.message(), QStringLiteral("The check window could not be opened."));
        }
    }
}

#ifdef HALVO_BINARY
// The program's own window process, on a display that does not exist, cannot open its
// window: that reaches the parent as a failure, not as a window the user closed.
TEST(WebWindowTest, TheRealWindowWithoutADisplayIsAFailure) {
    // xcb with display :4711 and no Wayland display leaves the real program only an X11 display
    // that is not there.
    ScopedEnv platform("QT_QPA_PLATFORM", QByteArray("xcb"));
    ScopedEnv display("DISPLAY", QByteArray(":4711"));
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    try {
        const auto token =
            test::runTask(runWebWindow(check(), QStringLiteral(HALVO_BINARY)), std::chrono::seconds(120));
        ADD_FAILURE() << "a window without a display came back as "
                      << (token ? token->toStdString() : std::string("closed by the user"));
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), QStringLiteral("The check window could not be opened."));
        EXPECT_FALSE(f.detail().isEmpty());
    }
}
#endif

}  // namespace

#include "platform/web_window.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {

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
    const auto parsed =
        parseWebWindowArguments(QStringList{QStringLiteral("halvo")} + webWindowArguments(request));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->page, request.page);
    EXPECT_EQ(parsed->title, request.title);
    EXPECT_EQ(parsed->size, QSize(420, 360));
    EXPECT_EQ(parsed->completionPath, request.completionPath);
    EXPECT_FALSE(parseWebWindowArguments({QStringLiteral("halvo"), QString::fromLatin1(kWebWindowMarker)}));

    EXPECT_EQ(tokenFromOutput("noise\n" + tokenLine(QStringLiteral("t/k n\n=")) + "more\n"),
              QStringLiteral("t/k n\n="));
    EXPECT_FALSE(tokenFromOutput("nothing here\n").has_value());
}

}  // namespace

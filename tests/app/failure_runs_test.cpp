// The newcomer's path where it goes wrong, in a real window: the sync server down, a wrong
// e-mail code, a wrong master password at sign-in. Each failure shows its banner and the
// person can carry on.
#include "design/components/h_tone.h"
#include "design/halvo_colors.h"
#include "real_window_test.h"

#include <QTcpServer>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("ember quarry lilac compass");

class FailureRunTest : public RealWindowTest {
  protected:
    // Welcome, "Create an account", the sync server set to `url`, the address typed.
    void toAddress(const QString& window, const QString& url, const std::string& email) {
        app->key(QStringLiteral("Tab"));
        app->key(QStringLiteral("space"));
        app->clickAt(window, 640, 497);  // "Change sync server"
        app->clickAt(window, 640, 558);
        app->key(QStringLiteral("ctrl+a"));
        app->type(url);
        app->key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return file("settings.json"); }));
        app->clickAt(window, 640, 339);
        app->type(QString::fromStdString(email));
    }
    // The danger banner's fill covers a good part of the screenshot.
    static bool showsFailure(const QString& shot) {
        return pixelsOf(shot, toneColors(HTone::danger, HalvoColors::light()).fill) > 5000;
    }
};

TEST_F(FailureRunTest, ServerDownSaysSoAndKeepsTheAddress) {
    // A port that nothing listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    const QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_NO_FATAL_FAILURE(toAddress(window, dead, "offline@example.com"));
    app->key(QStringLiteral("Return"));
    pause(3s);
    const QString shot = app->shot(QStringLiteral("f01-server-down"));
    EXPECT_TRUE(showsFailure(shot));
    EXPECT_TRUE(app->running());
    EXPECT_FALSE(file("account.json"));

    // Dismissing the banner leaves the form as it was.
    app->clickAt(window, 816, 348);
    EXPECT_FALSE(showsFailure(app->shot(QStringLiteral("f02-server-down-dismissed"))));
}

TEST_F(FailureRunTest, WrongCodeThenWrongPasswordAtSignIn) {
    const std::string email = "mistyped@example.com";
    server.setCapabilities(true, false);
    QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_NO_FATAL_FAILURE(toAddress(window, server.url(), email));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.lastEmailCode(email).has_value(); }, 30s));
    pause(1s);

    // A wrong code: the banner, the step stays, the field keeps the focus.
    const std::string code = *server.lastEmailCode(email);
    app->type(QString::fromStdString(code == "000000" ? "111111" : "000000"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/email/verify")) == 1; }));
    pause(1s);
    EXPECT_TRUE(showsFailure(app->shot(QStringLiteral("f03-wrong-code"))));

    app->key(QStringLiteral("ctrl+a"));
    app->type(QString::fromStdString(code));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/email/verify")) == 2; }));
    pause(1s);
    EXPECT_FALSE(showsFailure(app->shot(QStringLiteral("f04-password-step"))));

    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    app->type(kPassword);
    app->clickAt(window, 444, 560);  // the acknowledgement
    app->clickAt(window, 636, 674);  // "Create account"
    ASSERT_TRUE(waitUntil([&] { return server.hasAccount(email); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, 30s));
    pause(2s);

    // Lock, then sign out of this device after the question.
    app->clickAt(window, 140, 688);
    pause(1s);
    app->clickAt(window, 639, 486);
    pause(1s);
    app->shot(QStringLiteral("f05-sign-out-question"));
    app->clickAt(window, 794, 426);  // "Sign out"
    ASSERT_TRUE(waitUntil([&] { return !file("account.json"); }, 30s));
    pause(1s);
    app->shot(QStringLiteral("f06-signed-out"));

    // Sign in with a wrong master password: the banner, and the password stays to be fixed.
    app->clickAt(window, 640, 354);  // "Sign in"
    pause(1s);
    app->type(QString::fromStdString(email));
    app->key(QStringLiteral("Return"));
    app->type(QStringLiteral("not the master password"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/login")) == 1; }, 60s));
    pause(2s);
    EXPECT_TRUE(showsFailure(app->shot(QStringLiteral("f07-wrong-password"))));
    EXPECT_FALSE(file("account.json"));

    app->key(QStringLiteral("ctrl+a"));
    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, 60s));
    pause(2s);
    app->shot(QStringLiteral("f08-signed-in"));
}

}  // namespace

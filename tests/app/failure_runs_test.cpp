// The newcomer's path where it goes wrong, in a real window: the sync server down, a wrong
// e-mail code, a wrong master password at sign-in. Each failure shows its banner and the
// person can carry on.
#include "design/components/h_tone.h"
#include "design/halvo_colors.h"
#include "models/json.h"
#include "real_window_test.h"

#include <QTcpServer>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString kFailurePassword = QStringLiteral("ember quarry lilac compass");

class FailureRunTest : public RealWindowTest {
  protected:
    // Welcome, "Create an account", the sync server set to `url`, the address typed.
    void toAddress(const QString& url, const std::string& email) {
        app->key(QStringLiteral("Tab"));
        app->key(QStringLiteral("space"));
        press(QStringLiteral("Change sync server"));
        press(QStringLiteral("Sync server"));
        app->key(QStringLiteral("ctrl+a"));
        app->type(url);
        app->key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return file("settings.json"); }));
        press(QStringLiteral("Email"));
        app->type(QString::fromStdString(email));
    }
    // The danger banner's fill covers a good part of the screenshot.
    static bool showsFailure(const QString& shot) { return showsFailure(QImage(shot)); }
    static bool showsFailure(const QImage& shot) {
        return pixelsOf(shot, toneColors(HTone::danger, HalvoColors::light()).fill) > 5000;
    }
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows) {
        return app->shotShows(name, shows, 30);
    }
    // The code step: the accent "Confirm code" under the field, the outlined "Send another code"
    // under that.
    static bool showsCodeStep(const QImage& shot) {
        return accent(shot.pixelColor(445, 424)) && shot.pixel(445, 484) == qRgb(255, 255, 255);
    }
    // The welcome page: its accent "Create an account", nothing over it.
    static bool showsWelcome(const QImage& shot) {
        return accent(shot.pixelColor(640, 296)) && sheetClosed(shot) && !showsLockScreen(shot) &&
               !showsHosts(shot);
    }
    // A step after the welcome page: its "Back" at the top, the welcome's button gone.
    static bool showsBack(const QImage& shot) {
        int ink = 0;
        for (int y = 60; y < 75; ++y)
            for (int x = 470; x < 520; ++x) ink += shot.pixelColor(x, y).lightness() < 150;
        return ink > 20 && !accent(shot.pixelColor(640, 296));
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
    ASSERT_NO_FATAL_FAILURE(toAddress(dead, "offline@example.com"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("f01-server-down"), [](const QImage& shot) {
        return showsFailure(shot);
    })) << "the server being down was never shown";
    EXPECT_TRUE(app->running());
    EXPECT_FALSE(file("account.json"));

    // Dismissing the banner leaves the form as it was.
    press(QStringLiteral("Dismiss this message"));
    EXPECT_TRUE(shotShows(QStringLiteral("f02-server-down-dismissed"), [](const QImage& shot) {
        return !showsFailure(shot);
    })) << "the banner never went";
}

TEST_F(FailureRunTest, WrongCodeThenWrongPasswordAtSignIn) {
    const std::string email = "mistyped@example.com";
    server.setCapabilities(true, false);
    QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_NO_FATAL_FAILURE(toAddress(server.url(), email));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.lastEmailCode(email).has_value(); }, 30s));
    ASSERT_TRUE(shotShows(QStringLiteral("f02b-code-step"), showsCodeStep)) << "the code step never showed";

    // A wrong code: the banner, the step stays, the field keeps the focus.
    const std::string code = *server.lastEmailCode(email);
    app->type(QString::fromStdString(code == "000000" ? "111111" : "000000"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(
        waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/email/verify")) == 1; }, 30s));
    EXPECT_TRUE(shotShows(QStringLiteral("f03-wrong-code"), [](const QImage& shot) {
        return showsFailure(shot);
    })) << "the wrong code was never refused on screen";

    app->key(QStringLiteral("ctrl+a"));
    app->type(QString::fromStdString(code));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(
        waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/email/verify")) == 2; }, 30s));
    EXPECT_TRUE(shotShows(QStringLiteral("f04-password-step"), [](const QImage& shot) {
        return showsPasswordStep(shot) && !showsFailure(shot);
    })) << "the password step never showed without the banner";

    app->type(kFailurePassword);
    app->key(QStringLiteral("Return"));
    app->type(kFailurePassword);
    press(kAcknowledgement);
    press(QStringLiteral("Create account"));
    ASSERT_TRUE(waitUntil([&] { return server.hasAccount(email); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, 30s));
    ASSERT_TRUE(shotShows(QStringLiteral("f04b-shell"), showsHosts)) << "the shell never showed the hosts";

    // Lock, then sign out of this device after the question.
    press(QStringLiteral("Lock"));
    ASSERT_TRUE(shotShows(QStringLiteral("f04c-locked"), showsLockScreen)) << "the vault never locked";
    press(QStringLiteral("Sign out of this device"));
    ASSERT_TRUE(shotShows(QStringLiteral("f05-sign-out-question"), asksToSignOut))
        << "the sign-out question never showed";
    press(QStringLiteral("Sign out"));
    ASSERT_TRUE(waitUntil([&] { return !file("account.json"); }, 30s));
    ASSERT_TRUE(shotShows(QStringLiteral("f06-signed-out"), showsWelcome))
        << "the welcome page never came back";

    // Sign in with a wrong master password: the banner, and the password stays to be fixed.
    press(QStringLiteral("Sign in"));
    ASSERT_TRUE(shotShows(QStringLiteral("f06b-sign-in"), showsBack)) << "the sign-in page never showed";
    app->type(QString::fromStdString(email));
    app->key(QStringLiteral("Return"));
    app->type(QStringLiteral("not the master password"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/login")) == 1; }, 60s));
    EXPECT_TRUE(shotShows(QStringLiteral("f07-wrong-password"), [](const QImage& shot) {
        return showsFailure(shot);
    })) << "the wrong master password was never refused on screen";
    EXPECT_FALSE(file("account.json"));

    app->key(QStringLiteral("ctrl+a"));
    app->type(kFailurePassword);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, 60s));
    EXPECT_TRUE(shotShows(QStringLiteral("f08-signed-in"), showsHosts))
        << "the shell never showed after signing in";
}

}  // namespace

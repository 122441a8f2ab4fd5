// The newcomer's path in a real window: welcome, the local sync server, registration with
// the human check and the e-mail code, the shell, lock and unlock, a restart, sign-out.
#include "models/json.h"
#include "real_window_test.h"

#include <QMap>
#include <QRect>

using namespace halvo::test;

namespace {

using NewcomerTest = RealWindowTest;

TEST_F(NewcomerTest, RegistersLocksUnlocksRestartsAndSignsOut) {
    const std::string email = "newcomer@example.com";
    QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(painted(app->shot(QStringLiteral("01-welcome"))));

    // Welcome: the first button is "Create an account".
    app->key(QStringLiteral("Tab"));
    app->key(QStringLiteral("space"));
    app->shot(QStringLiteral("02-register-address"));

    // "Change sync server", pointed at the local server.
    press(QStringLiteral("Change sync server"));
    app->shot(QStringLiteral("03a-server-open"));
    press(QStringLiteral("Sync server"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(server.url());
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return file("settings.json"); }));
    app->shot(QStringLiteral("03-server-changed"));

    // Back to the address.
    press(QStringLiteral("Email"));
    app->type(QString::fromStdString(email));
    app->shot(QStringLiteral("04-address-typed"));
    app->key(QStringLiteral("Return"));

    // The human check in its own window.
    const QString check = app->waitForWindow(QStringLiteral("Confirm you are a person"), 60);
    ASSERT_FALSE(check.isEmpty()) << "no human-check window";
    {
        // Over the middle of the program's window, and wholly on the screen.
        const auto geometry = [&](const QString& id) {
            const QString out =
                app->xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            QMap<QString, int> values;
            for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                values[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1).toInt();
            return QRect(values[QStringLiteral("X")], values[QStringLiteral("Y")],
                         values[QStringLiteral("WIDTH")], values[QStringLiteral("HEIGHT")]);
        };
        ASSERT_TRUE(waitUntil([&] { return geometry(check).width() == 420; }));
        const QRect shown = geometry(check);
        const QRect main = geometry(window);
        EXPECT_NEAR(shown.center().x(), main.center().x(), 2);
        EXPECT_NEAR(shown.center().y(), main.center().y(), 32) << "the room kept for a title bar";
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(shown)) << "partly off the screen";
    }
    waitUntil([&] { return server.count(QStringLiteral("/turnstile")) > 0; }, std::chrono::seconds(30));
    waitUntil([] { return false; }, std::chrono::seconds(2));
    app->focus(check);
    app->shot(QStringLiteral("05-human-check"));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.lastEmailCode(email).has_value(); }, std::chrono::seconds(30)));
    app->focus(window);
    app->shot(QStringLiteral("06-code-step"));

    app->type(QString::fromStdString(*server.lastEmailCode(email)));
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/auth/email/verify")) > 0; }));
    waitUntil([] { return false; }, std::chrono::seconds(1));
    app->shot(QStringLiteral("07-password-step"));

    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    app->type(kPassword);
    press(kAcknowledgement);
    app->shot(QStringLiteral("08-password-filled"));
    press(QStringLiteral("Create account"));
    ASSERT_TRUE(waitUntil([&] { return server.hasAccount(email); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(app->shotShows(QStringLiteral("09-shell"), showsHosts)) << "the shell never showed the hosts";

    // Lock from the sidebar: the lock screen in password mode (no quick unlock on Linux).
    press(QStringLiteral("Lock"));
    ASSERT_TRUE(app->shotShows(QStringLiteral("10-locked"), showsLockScreen)) << "the vault never locked";

    // A wrong password first, then the right one. The field takes no focus by itself.
    press(QStringLiteral("Master password"));
    app->type(QStringLiteral("not the password"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(app->shotShows(QStringLiteral("11-wrong-password"), showsRefusal))
        << "a wrong password was never refused on screen";
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/auth/prelogin")), 0);  // unlocking stays on the device
    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(app->shotShows(QStringLiteral("12-unlocked"), showsHosts))
        << "the right password never unlocked";

    // A restart opens on the lock screen.
    app->stop();
    window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(app->shotShows(QStringLiteral("13-restarted-locked"), showsLockScreen))
        << "the restart never opened on the lock screen";
    press(QStringLiteral("Master password"));
    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(app->shotShows(QStringLiteral("14-unlocked-again"), showsHosts))
        << "the vault never unlocked after the restart";

    // Lock, then sign out of this device after its question: the welcome page again.
    press(QStringLiteral("Lock"));
    ASSERT_TRUE(app->shotShows(QStringLiteral("15-sign-out-question"), showsLockScreen))
        << "the vault never locked";
    press(QStringLiteral("Sign out of this device"));
    ASSERT_TRUE(app->shotShows(QStringLiteral("15-sign-out-question"), asksToSignOut))
        << "the sign-out question never showed";
    press(QStringLiteral("Sign out"));
    ASSERT_TRUE(waitUntil([&] { return !file("account.json"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(app->shotShows(QStringLiteral("16-signed-out"), [](const QImage& shot) {
        return !asksToSignOut(shot) && !showsLockScreen(shot) && !showsHosts(shot);
    })) << "the welcome page never came back";
}

}  // namespace

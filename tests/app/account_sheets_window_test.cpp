// Changing the master password and deleting the account in a real window: a wrong current
// password first, the change, a lock and an unlock with the new password, then the
// deletion that ends on the signed-out page.
#include "models/json.h"
#include "real_window_test.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString kNewPassword = QStringLiteral("harbour quiver meadow tinsel");

class AccountSheetsWindowTest : public RealWindowTest {
  protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        server.setCapabilities(false, false);
    }
    QString shot(const QString& name) { return app->shot(name, QStringLiteral("account")); }
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows) {
        return app->shotShows(name, shows, 30, QStringLiteral("account"));
    }
    static QColor at(const QString& shot, int x, int y) { return QImage(shot).pixelColor(x, y); }
    // The sidebar's selected "Settings" row, tinted with the accent, shows only while the vault is open.
    static bool vaultOpen(const QString& shot) { return vaultOpen(QImage(shot)); }
    static bool vaultOpen(const QImage& shot) {
        const QColor c = shot.pixelColor(140, 224);
        return c.green() - c.red() > 20;
    }
    // The sheet's danger banner at `y`, over its fields: the server refused what was sent.
    static bool sheetRefuses(const QImage& shot, int y) {
        const QColor banner = shot.pixelColor(640, y);
        return sheetOpen(shot) && banner.red() - banner.green() > 20 && banner.red() - banner.blue() > 20;
    }
    void scrollDown(const QString& window, int clicks) {
        app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("800"),
                  QStringLiteral("400")});
        for (int i = 0; i < clicks; ++i) app->xdo({QStringLiteral("click"), QStringLiteral("5")});
    }
    // The page's end: the red "Delete account" button where the test clicks it, nothing red just
    // above or below it.
    static bool showsPageEnd(const QImage& shot) {
        const auto red = [&](int x, int y) {
            const QColor c = shot.pixelColor(x, y);
            return c.red() - c.green() > 80;
        };
        return red(480, 330) && red(625, 348) && !red(553, 310) && !red(553, 366);
    }
};

TEST_F(AccountSheetsWindowTest, ChangesThePasswordThenDeletesTheAccount) {
    QDir().mkpath(app->dataFolder());
    {
        QFile settings(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("{\"server_url\":\"%1\"}").arg(server.url()).toUtf8());
    }
    const std::string email = "account-window@example.com";
    const QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    createAccount(email, kPassword);
    if (HasFatalFailure()) return;

    press(QStringLiteral("Settings"));
    EXPECT_TRUE(shotShows(QStringLiteral("account-01-settings"), [](const QImage& shot) {
        return vaultOpen(shot);
    })) << "the settings never showed";

    // A wrong current password first: the server refuses it and the sheet says so.
    press(QStringLiteral("Change"));
    ASSERT_TRUE(shotShows(QStringLiteral("account-02-change-sheet"), sheetOpen))
        << "the password change sheet never opened";
    app->type(QStringLiteral("not the password"));  // the current field has the focus
    press(QStringLiteral("New master password"));
    app->type(kNewPassword);
    app->key(QStringLiteral("Tab"));  // past the field's reveal button
    app->key(QStringLiteral("Tab"));
    app->type(kNewPassword);
    shot(QStringLiteral("account-02-change-sheet"));
    app->key(QStringLiteral("Return"));  // Enter in the repetition submits
    EXPECT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/account/rekey")) == 1; }, 30s))
        << "the change with a wrong current password never reached the server";
    ASSERT_TRUE(shotShows(QStringLiteral("account-03-wrong-current"), [](const QImage& shot) {
        return sheetRefuses(shot, 250);
    })) << "the sheet never said the current password was wrong";

    // The fields keep their text: the right current password, then Enter in the repetition.
    press(QStringLiteral("Current master password"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(kPassword);
    press(QStringLiteral("New master password again"));
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/account/rekey")) == 2; }, 30s))
        << "the change with the right current password never reached the server";
    ASSERT_TRUE(shotShows(QStringLiteral("account-04-changed"), sheetClosed)) << "the sheet never closed";

    // Locked, the vault opens with the new password only.
    press(QStringLiteral("Lock"));
    ASSERT_TRUE(shotShows(QStringLiteral("account-05-locked"), showsLockScreen)) << "the vault never locked";
    press(QStringLiteral("Master password"));
    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("account-05-old-password-refused"), showsRefusal))
        << "the old password was never refused on screen";
    EXPECT_FALSE(vaultOpen(shot(QStringLiteral("account-05-old-password-refused"))));
    app->type(kNewPassword);
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(shotShows(QStringLiteral("account-06-unlocked-with-new"), [](const QImage& shot) {
        return vaultOpen(shot);
    })) << "the new password never unlocked";

    // Deleting the account, at the end of the page.
    scrollDown(window, 60);
    ASSERT_TRUE(shotShows(QStringLiteral("account-07-page-end"), showsPageEnd))
        << "the page never showed its end with the deletion button";
    press(QStringLiteral("Delete account"));
    ASSERT_TRUE(shotShows(QStringLiteral("account-08-delete-sheet"), sheetOpen))
        << "the deletion sheet never opened";
    app->type(kPassword);  // the old one; the field has the focus
    shot(QStringLiteral("account-08-delete-sheet"));
    // Without the tick the button does nothing: a short settle, as nothing is to come.
    press(QStringLiteral("Delete account"));  // the sheet's
    pause(1s);
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/account")), 0);
    press(QStringLiteral("Erase this account and everything in it."));
    press(QStringLiteral("Delete account"));
    EXPECT_TRUE(waitUntil([&] { return server.count(QStringLiteral("/api/v1/account")) == 1; }, 30s))
        << "the deletion with the old password never reached the server";
    ASSERT_TRUE(shotShows(QStringLiteral("account-09-old-password-refused"), [](const QImage& shot) {
        return sheetRefuses(shot, 372);
    })) << "the sheet never said the old password was wrong";
    EXPECT_TRUE(server.hasAccount(email));
    EXPECT_TRUE(file("account.json"));

    // The tick stays; the new password deletes the account and signs this device out.
    press(QStringLiteral("Master password"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(kNewPassword);
    press(QStringLiteral("Delete account"));
    ASSERT_TRUE(waitUntil([&] { return !server.hasAccount(email); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return !file("account.json"); }, 30s));
    EXPECT_TRUE(shotShows(QStringLiteral("account-10-signed-out"), [](const QImage& shot) {
        return sheetClosed(shot) && !showsLockScreen(shot);
    })) << "the signed-out page never showed";
    const QString signedOut = shot(QStringLiteral("account-10-signed-out"));
    EXPECT_FALSE(vaultOpen(signedOut));
    EXPECT_FALSE(file("vault.json"));
}

}  // namespace

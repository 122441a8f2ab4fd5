// Changing the master password and deleting the account in a real window: a wrong current
// password first, the change, a lock and an unlock with the new password, then the
// deletion that ends on the signed-out page.
#include "real_window_test.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const bool grabbed = grabScreenIfAsked();
const QString kPassword = QStringLiteral("orbit lantern cactus velvet");
const QString kNewPassword = QStringLiteral("harbour quiver meadow tinsel");

class AccountSheetsWindowTest : public RealWindowTest {
  protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        server.setCapabilities(false, false);
    }
    QString shot(const QString& name) { return app->shot(name, QStringLiteral("account")); }
    static QColor at(const QString& shot, int x, int y) { return QImage(shot).pixelColor(x, y); }
    // The sidebar's selected "Settings" row, tinted with the accent, shows only while the vault is open.
    static bool vaultOpen(const QString& shot) {
        const QColor c = at(shot, 140, 224);
        return c.green() - c.red() > 20;
    }
    void scrollDown(const QString& window, int clicks) {
        app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("800"),
                  QStringLiteral("400")});
        for (int i = 0; i < clicks; ++i) app->xdo({QStringLiteral("click"), QStringLiteral("5")});
        pause(500ms);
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
    createAccount(window, email, kPassword);
    if (HasFatalFailure()) return;

    app->clickAt(window, 87, 224);  // Settings
    pause(2s);
    EXPECT_TRUE(vaultOpen(shot(QStringLiteral("account-01-settings"))));

    // A wrong current password first: the server refuses it and the sheet says so.
    app->clickAt(window, 1033, 603);  // "Change"
    pause(1s);
    app->type(QStringLiteral("not the password"));  // the current field has the focus
    app->clickAt(window, 600, 410);                 // "New master password"
    app->type(kNewPassword);
    app->key(QStringLiteral("Tab"));  // past the field's reveal button
    app->key(QStringLiteral("Tab"));
    app->type(kNewPassword);
    shot(QStringLiteral("account-02-change-sheet"));
    app->key(QStringLiteral("Return"));  // Enter in the repetition submits
    pause(3s);
    shot(QStringLiteral("account-03-wrong-current"));
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/account/rekey")), 1);

    // The fields keep their text: the right current password, then Enter in the repetition.
    app->clickAt(window, 600, 351);
    app->key(QStringLiteral("ctrl+a"));
    app->type(kPassword);
    app->clickAt(window, 600, 587);
    app->key(QStringLiteral("Return"));
    pause(3s);
    shot(QStringLiteral("account-04-changed"));
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/account/rekey")), 2);

    // Locked, the vault opens with the new password only.
    app->clickAt(window, 140, 688);  // "Lock"
    pause(1s);
    app->clickAt(window, 640, 275);
    app->type(kPassword);
    app->key(QStringLiteral("Return"));
    pause(3s);
    EXPECT_FALSE(vaultOpen(shot(QStringLiteral("account-05-old-password-refused"))));
    app->type(kNewPassword);
    app->key(QStringLiteral("Return"));
    pause(3s);
    EXPECT_TRUE(vaultOpen(shot(QStringLiteral("account-06-unlocked-with-new"))));

    // Deleting the account, at the end of the page.
    scrollDown(window, 60);
    shot(QStringLiteral("account-07-page-end"));
    app->clickAt(window, 553, 338);  // "Delete account"
    pause(1s);
    app->type(kPassword);  // the old one; the field has the focus
    shot(QStringLiteral("account-08-delete-sheet"));
    // Without the tick the button does nothing.
    app->clickAt(window, 773, 546);
    pause(1s);
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/account")), 0);
    app->clickAt(window, 442, 483);  // "Erase this account and everything in it."
    app->clickAt(window, 773, 546);
    pause(3s);
    shot(QStringLiteral("account-09-old-password-refused"));
    EXPECT_EQ(server.count(QStringLiteral("/api/v1/account")), 1);
    EXPECT_TRUE(server.hasAccount(email));
    EXPECT_TRUE(file("account.json"));

    // The tick stays; the new password deletes the account and signs this device out.
    app->clickAt(window, 600, 444);
    app->key(QStringLiteral("ctrl+a"));
    app->type(kNewPassword);
    app->clickAt(window, 773, 588);
    ASSERT_TRUE(waitUntil([&] { return !server.hasAccount(email); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return !file("account.json"); }, 30s));
    pause(2s);
    const QString signedOut = shot(QStringLiteral("account-10-signed-out"));
    EXPECT_FALSE(vaultOpen(signedOut));
    EXPECT_FALSE(file("vault.json"));
}

}  // namespace

#pragma once
// A test that runs the real application: its own display, keyring, home and account server.
#include "real_window.h"

#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QColor>
#include <QFile>
#include <QImage>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace halvo::test {

// The registration's box that says the master password cannot be recovered.
inline const QString kAcknowledgement = QStringLiteral("This master password cannot be reset or recovered.");

class RealWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        display.start();
        keyring.start();
        ASSERT_NE(server.start(), 0);
        server.setCapabilities(true, true);
        app = std::make_unique<RealApp>(display, keyring, home.path());
    }
    void TearDown() override { app.reset(); }

    // Clicks the shown widget whose accessible name is `name` (of role `role`, when given);
    // when none shows, the failure lists what does.
    void press(const QString& name, const QString& role = {}) { halvo::test::press(*app, name, role); }

    QString openWindow() {
        app->start();
        const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
        EXPECT_FALSE(window.isEmpty());
        // Mapped is not yet ready for input: painted is.
        EXPECT_TRUE(app->shotShows(QStringLiteral("opened"), [](const QImage& shot) {
            return painted(shot);
        })) << "the window never painted";
        app->focus(window);
        return window;
    }
    // From the welcome page through the registration steps until the account exists on the
    // server and on the device. `passwordStep` is called when the password step shows.
    void createAccount(const std::string& email, const QString& password,
                       const std::function<void()>& passwordStep = {}) {
        app->key(QStringLiteral("Tab"));
        app->key(QStringLiteral("space"));
        ASSERT_TRUE(app->shotShows(QStringLiteral("register-address"), showsAddressStep))
            << "the registration's address step never showed";
        press(QStringLiteral("Email"));
        app->type(QString::fromStdString(email));
        app->key(QStringLiteral("Return"));
        ASSERT_TRUE(app->shotShows(QStringLiteral("register-password"), showsPasswordStep))
            << "the registration's password step never showed";
        if (passwordStep) passwordStep();
        app->type(password);
        app->key(QStringLiteral("Return"));
        app->type(password);
        press(kAcknowledgement);
        press(QStringLiteral("Create account"));
        ASSERT_TRUE(waitUntil([&] { return server.hasAccount(email); }, std::chrono::seconds(60)));
        ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, std::chrono::seconds(30)));
        ASSERT_TRUE(app->shotShows(QStringLiteral("register-done"), showsHosts))
            << "the shell never showed the hosts after the registration";
    }
    static void pause(std::chrono::milliseconds time) {
        waitUntil([] { return false; }, time);
    }
    // Whether the screenshot shows something other than one flat colour.
    static bool painted(const QString& path) { return painted(QImage(path)); }
    static bool painted(const QImage& image) {
        if (image.isNull()) return false;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixel(x, y) != first) return true;
        return false;
    }
    // How many pixels of the screenshot have exactly this colour.
    static int pixelsOf(const QString& path, const QColor& color) { return pixelsOf(QImage(path), color); }
    static int pixelsOf(const QImage& shot, const QColor& color) {
        const QImage image = shot.convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == color.rgb()) ++count;
        return count;
    }
    static bool accent(const QColor& c) { return c.green() - c.red() > 60; }
    // The open vault on the hosts: the sidebar's selected "Hosts" row, tinted with the accent.
    static bool showsHosts(const QImage& shot) {
        const QColor row = shot.pixelColor(140, 86);
        return row.green() - row.red() > 20 && !accent(row);
    }
    // The lock screen with nothing to say: no sidebar, the accent "Unlock" button right under the field.
    static bool showsLockScreen(const QImage& shot) {
        const QColor sidebar = shot.pixelColor(140, 86);
        return sidebar.green() - sidebar.red() < 10 && accent(shot.pixelColor(500, 362));
    }
    // The lock screen with the refusal's banner above the field, which moves the button down.
    static bool showsRefusal(const QImage& shot) {
        const QColor banner = shot.pixelColor(640, 264);
        return banner.red() - banner.green() > 20 && banner.red() - banner.blue() > 20 &&
               accent(shot.pixelColor(500, 454));
    }
    // The sign-out question's red "Sign out" button.
    static bool asksToSignOut(const QImage& shot) {
        const QColor button = shot.pixelColor(760, 426);
        return button.red() - button.green() > 80;
    }
    // The registration's address step: its accent "Send code" button under the field.
    static bool showsAddressStep(const QImage& shot) { return accent(shot.pixelColor(640, 428)); }
    // The password step: no "Send code" any more, the "Create account" button not yet enabled
    // where the page's background would be (below the strength meter's room, kept from the start).
    static bool showsPasswordStep(const QImage& shot) {
        return !accent(shot.pixelColor(640, 428)) && shot.pixel(640, 690) != shot.pixel(5, 5);
    }
    // A sheet or question over the page: its scrim fully faded in over the top right corner,
    // in either theme.
    static bool sheetOpen(const QImage& shot) {
        const QRgb corner = shot.pixel(1200, 50);
        return corner == qRgb(149, 149, 150) || corner == qRgb(11, 11, 11);
    }
    // No scrim: the page's own background in the top right corner, in either theme.
    static bool sheetClosed(const QImage& shot) {
        const QRgb corner = shot.pixel(1200, 50);
        return corner == qRgb(248, 249, 250) || corner == qRgb(18, 18, 18);
    }
    bool file(const char* name) const {
        return QFile::exists(QDir(app->dataFolder()).filePath(QLatin1String(name)));
    }

    QTemporaryDir home;
    XDisplay display;
    KeyringSession keyring;
    FakeAccountServer server;
    std::unique_ptr<RealApp> app;
};

}  // namespace halvo::test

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

    QString openWindow() {
        app->start();
        const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
        EXPECT_FALSE(window.isEmpty());
        // Mapped is not yet ready for input.
        pause(std::chrono::seconds(2));
        app->focus(window);
        return window;
    }
    // From the welcome page through the registration steps until the account exists on the
    // server and on the device. `passwordStep` is called when the password step shows.
    void createAccount(const QString& window, const std::string& email, const QString& password,
                       const std::function<void()>& passwordStep = {}) {
        app->key(QStringLiteral("Tab"));
        app->key(QStringLiteral("space"));
        pause(std::chrono::seconds(1));
        app->clickAt(window, 640, 339);
        app->type(QString::fromStdString(email));
        app->key(QStringLiteral("Return"));
        pause(std::chrono::seconds(2));
        if (passwordStep) passwordStep();
        app->type(password);
        app->key(QStringLiteral("Return"));
        app->type(password);
        app->clickAt(window, 444, 560);  // "I understand..."
        app->clickAt(window, 636, 674);  // "Create account"
        ASSERT_TRUE(waitUntil([&] { return server.hasAccount(email); }, std::chrono::seconds(60)));
        ASSERT_TRUE(waitUntil([&] { return file("account.json"); }, std::chrono::seconds(30)));
        pause(std::chrono::seconds(2));
    }
    static void pause(std::chrono::milliseconds time) {
        waitUntil([] { return false; }, time);
    }
    // Whether the screenshot shows something other than one flat colour.
    static bool painted(const QString& path) {
        const QImage image(path);
        if (image.isNull()) return false;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixel(x, y) != first) return true;
        return false;
    }
    // How many pixels of the screenshot have exactly this colour.
    static int pixelsOf(const QString& path, const QColor& color) {
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == color.rgb()) ++count;
        return count;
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

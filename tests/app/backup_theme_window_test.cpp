// The settings destination in a real window: a stored dark theme, each section, the theme
// switch, and a backup saved and restored through the real file dialogs.
#include "real_window_test.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const bool grabbed = grabScreenIfAsked();
const QString kPassword = QStringLiteral("orbit lantern cactus velvet");

class SettingsWindowTest : public RealWindowTest {
  protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        server.setCapabilities(false, false);
    }
    static QColor at(const QString& shot, int x, int y) { return QImage(shot).pixelColor(x, y); }
    void scroll(const QString& window, int clicks, bool down = true) {
        app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("800"),
                  QStringLiteral("400")});
        for (int i = 0; i < clicks; ++i)
            app->xdo({QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")});
        pause(500ms);
    }
    QString settingsText() const {
        QFile f(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_F(SettingsWindowTest, SectionsThemeAndABackupRoundTrip) {
    // A stored dark theme, read at start.
    QDir().mkpath(app->dataFolder());
    {
        QFile settings(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("{\"server_url\":\"%1\",\"theme_mode\":\"dark\"}").arg(server.url()).toUtf8());
    }
    const std::string email = "settings-window@example.com";
    QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    // The stored theme is in force before the first screen is built.
    const QString welcome = app->shot(QStringLiteral("settings-01-welcome-dark"));
    EXPECT_LT(at(welcome, 5, 5).lightness(), 60);  // dark

    createAccount(window, email, kPassword, [&] { app->shot(QStringLiteral("settings-02-password-step")); });
    if (HasFatalFailure()) return;

    app->clickAt(window, 87, 224);
    pause(2s);
    app->shot(QStringLiteral("settings-03-top"));
    const QString top = app->shot(QStringLiteral("settings-03-top"));
    EXPECT_LT(at(top, 700, 30).lightness(), 60);

    // Appearance: light, then back to dark.
    scroll(window, 18);
    app->clickAt(window, 984, 333);
    pause(1s);
    const QString light = app->shot(QStringLiteral("settings-04-light"));
    EXPECT_GT(at(light, 700, 30).lightness(), 200);
    EXPECT_TRUE(
        waitUntil([&] { return settingsText().contains(QStringLiteral("\"theme_mode\":\"light\"")); }));
    EXPECT_TRUE(settingsText().contains(server.url()));  // the other keys stay
    app->clickAt(window, 1041, 333);
    pause(1s);
    EXPECT_LT(at(app->shot(QStringLiteral("settings-05-dark-again")), 700, 30).lightness(), 60);

    // Export through the real save dialog.
    scroll(window, 12, false);
    app->clickAt(window, 1025, 545);
    pause(1s);
    app->shot(QStringLiteral("settings-06-export-sheet"));
    const QString backupPassword = QStringLiteral("tenletters");
    app->clickAt(window, 600, 374);
    app->type(backupPassword);
    app->clickAt(window, 600, 486);
    app->type(backupPassword);
    app->key(QStringLiteral("Return"));
    pause(3s);
    app->shot(QStringLiteral("settings-07-save-dialog"));
    const QString saved = home.filePath(QStringLiteral("mine.halvobackup"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(saved);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(saved); }, 20s));
    pause(1s);
    app->shot(QStringLiteral("settings-08-exported"));
    QFile backup(saved);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_FALSE(backup.readAll().isEmpty());

    // And back in through the real open dialog.
    app->clickAt(window, 1025, 622);
    pause(3s);
    app->shot(QStringLiteral("settings-09-open-dialog"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(saved);
    app->key(QStringLiteral("Return"));
    pause(2s);
    const QString sheetShot = app->shot(QStringLiteral("settings-10-import-sheet"));
    const QColor sheetPixel = at(sheetShot, 640, 420);
    app->clickAt(window, 600, 420);
    app->type(backupPassword);
    app->key(QStringLiteral("Return"));
    pause(3s);
    const QString imported = app->shot(QStringLiteral("settings-11-imported"));
    // The sheet is gone: where its field was, the page shows again.
    EXPECT_NE(at(imported, 640, 420), sheetPixel);
}

}  // namespace

// The settings destination in a real window: a stored dark theme, each section, the theme
// switch, and a backup saved and restored through the real file dialogs.
#include "models/json.h"
#include "real_window_test.h"
#include "screen_pixels.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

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
    }
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows) {
        return app->shotShows(name, shows, 30);
    }
    // The sidebar's "Settings" row, tinted with the accent.
    static bool showsSettings(const QImage& shot) {
        const QColor row = shot.pixelColor(140, 224);
        return row.green() - row.red() > 20;
    }
    // The theme switch scrolled to where the test clicks it: "Dark", chosen, in the accent there
    // and not a little above or below.
    static bool showsDarkChosen(const QImage& shot) {
        return accentIn(shot, QRect(1016, 322, 50, 22)) > 3 &&
               accentIn(shot, QRect(1016, 290, 50, 22)) == 0 && accentIn(shot, QRect(1016, 354, 50, 22)) == 0;
    }
    // A file dialog over the page, painted, its file name field focused.
    static bool showsFileDialog(const QImage& shot) {
        return shot.pixel(330, 300) == qRgb(28, 28, 30) && shot.pixel(640, 460) == qRgb(32, 45, 44);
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

    createAccount(email, kPassword, [&] { app->shot(QStringLiteral("settings-02-password-step")); });
    if (HasFatalFailure()) return;

    press(QStringLiteral("Settings"));
    EXPECT_TRUE(shotShows(QStringLiteral("settings-03-top"), showsSettings)) << "the settings never showed";
    const QString top = app->shot(QStringLiteral("settings-03-top"));
    EXPECT_LT(at(top, 700, 30).lightness(), 60);

    // Appearance: light, then back to dark.
    scroll(window, 18);
    ASSERT_TRUE(shotShows(QStringLiteral("settings-03b-appearance"), showsDarkChosen))
        << "the theme switch never showed with dark chosen";
    press(QStringLiteral("Light"));
    EXPECT_TRUE(shotShows(QStringLiteral("settings-04-light"), [](const QImage& shot) {
        return shot.pixelColor(700, 30).lightness() > 200;
    })) << "the light theme never showed";
    EXPECT_TRUE(
        waitUntil([&] { return settingsText().contains(QStringLiteral("\"theme_mode\":\"light\"")); }));
    EXPECT_TRUE(settingsText().contains(server.url()));  // the other keys stay
    press(QStringLiteral("Dark"));
    EXPECT_TRUE(shotShows(QStringLiteral("settings-05-dark-again"), [](const QImage& shot) {
        return shot.pixelColor(700, 30).lightness() < 60;
    })) << "the dark theme never came back";

    // Export through the real save dialog.
    scroll(window, 12, false);
    press(QStringLiteral("Export"));
    ASSERT_TRUE(shotShows(QStringLiteral("settings-06-export-sheet"), sheetOpen))
        << "the export sheet never opened";
    const QString backupPassword = QStringLiteral("tenletters");
    press(QStringLiteral("Backup password"));
    app->type(backupPassword);
    press(QStringLiteral("Backup password again"));
    app->type(backupPassword);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("settings-07-save-dialog"), showsFileDialog))
        << "the save dialog never showed";
    const QString saved = home.filePath(QStringLiteral("mine.halvobackup"));
    app->key(QStringLiteral("ctrl+a"));
    app->type(saved);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(saved); }, 30s));
    ASSERT_TRUE(shotShows(QStringLiteral("settings-08-exported"), [](const QImage& shot) {
        return sheetClosed(shot) && !showsFileDialog(shot);
    })) << "the export sheet never closed";
    QFile backup(saved);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_FALSE(backup.readAll().isEmpty());

    // And back in through the real open dialog.
    press(QStringLiteral("Import"));
    ASSERT_TRUE(shotShows(QStringLiteral("settings-09-open-dialog"), showsFileDialog))
        << "the open dialog never showed";
    app->key(QStringLiteral("ctrl+a"));
    app->type(saved);
    app->key(QStringLiteral("Return"));
    ASSERT_TRUE(shotShows(QStringLiteral("settings-10-import-sheet"), [](const QImage& shot) {
        return sheetOpen(shot) && !showsFileDialog(shot);
    })) << "the import sheet never opened";
    const QString sheetShot = app->shot(QStringLiteral("settings-10-import-sheet"));
    const QColor sheetPixel = at(sheetShot, 640, 420);
    press(QStringLiteral("Backup password"));
    app->type(backupPassword);
    app->key(QStringLiteral("Return"));
    // The sheet is gone: where its field was, the page shows again.
    EXPECT_TRUE(shotShows(QStringLiteral("settings-11-imported"), [&](const QImage& shot) {
        return sheetClosed(shot) && shot.pixelColor(640, 420) != sheetPixel;
    })) << "the import sheet never closed";
}

}  // namespace

// The real window at 800 and 420 pixels wide, in the dark theme and then the light one, each
// from a cold start with the theme stored: the lock screen, the hosts destination, the
// host-key panel of a first connection and the settings. Screenshots go to artefacts/narrow.
#include "models/json.h"
#include "prepared_account.h"
#include "real_window.h"
#include "screen_pixels.h"

#include "core/vault/vault_providers.h"
#include "design/halvo_colors.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

constexpr int kHeight = 720;

class NarrowWindowTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        display.start();
        ASSERT_NE(server.start(), 0);
        server.setCapabilities(false, false);
        app = std::make_unique<RealApp>(display, *KeyringEnvironment::session(), home.path());
        // The account and a host exist before the application starts; the host key is not
        // pinned, so connecting asks about it.
        saved = vaultProviderOptions();
        vaultProviderOptions().dataFolder = app->dataFolder();
        prepareAccountWithHost(server, sshd, "narrow-window@example.com", kPasswordUtf8);
    }
    void TearDown() override {
        app.reset();
        vaultProviderOptions() = saved;
    }

    int width() const { return GetParam(); }
    QString name(const QString& step) const { return QStringLiteral("%1-%2").arg(width()).arg(step); }

    void storeTheme(const QString& mode) {
        QFile settings(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        QJsonObject doc;
        if (settings.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(settings.readAll()).object();
        settings.close();
        doc[QStringLiteral("theme_mode")] = mode;
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    }
    // A cold start, the window then sized to the test's width.
    QString start() {
        app->start();
        const QString window = app->waitForWindow(QStringLiteral("Halvo"), 30);
        EXPECT_FALSE(window.isEmpty());
        waitUntil([] { return false; }, 2s);  // mapped is not yet ready for input
        app->xdo({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QString::number(width()),
                  QString::number(kHeight)});
        app->focus(window);
        return window;
    }
    // Photographs the screen until `seen` holds for the picture, for at most `deadline`;
    // the last picture stays as artefacts/narrow/<width>-<step>.png.
    bool shotUntil(const QString& step, const std::function<bool(const QImage&)>& seen,
                   std::chrono::seconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        do {
            // The window's part of the screen only, kept as the artefact too.
            const QString path = app->shot(name(step), QStringLiteral("narrow"));
            const QImage image =
                QImage(path).convertToFormat(QImage::Format_RGB32).copy(0, 0, width(), kHeight);
            image.save(path);
            if (!image.isNull() && seen(image)) {
                last = image;
                return true;
            }
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // The lock screen's "Unlock" title: the first line of the centred column of at most 420
    // pixels, under the wordmark.
    QRect titleBox() const { return {16 + std::max(0, (width() - 32 - 420) / 2), 136, 200, 40}; }
    // Starts the application until the lock screen's title is drawn, then checks it reads in
    // the stored theme.
    void lockScreen(const QString& step, bool dark) {
        const QString window = start();
        ASSERT_FALSE(window.isEmpty());
        const QRect box = titleBox();
        const QPoint beside(box.right() + 60, box.top());
        ASSERT_TRUE(shotUntil(
            step, [&](const QImage& i) { return inkContrast(i, box, i.pixelColor(beside)) > 1.1; }, 60s))
            << "the lock screen's title never showed";
        const QColor page = last.pixelColor(beside);
        EXPECT_TRUE(dark ? page.lightness() < 40 : page.lightness() > 220)
            << step.toStdString() << ": the page is " << page.name().toStdString();
        EXPECT_GE(inkContrast(last, box, page), 7.0) << step.toStdString() << ": \"Unlock\" is hard to read";
    }

    QImage last;
    QTemporaryDir home;
    XDisplay display;
    FakeAccountServer server;
    SshdServer sshd;
    VaultOptions saved;
    std::unique_ptr<RealApp> app;
};

TEST_P(NarrowWindowTest, LockHostsSessionAndSettingsInBothThemes) {
    const QRect content(0, 48, width(), 608);  // under the tab strip, above the navigation bar
    for (const bool dark : {true, false}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        app->stop();
        storeTheme(theme);
        lockScreen(theme + QStringLiteral("-1-lock"), dark);
        if (HasFatalFailure()) return;
        if (dark) {
            // And again after a restart.
            app->stop();
            lockScreen(theme + QStringLiteral("-1-lock-restarted"), dark);
            if (HasFatalFailure()) return;
        }
        const QString window = app->waitForWindow(QStringLiteral("Halvo"));
        const QColor page = last.pixelColor(5, 5);

        // Unlocked: the hosts destination with its accent "Add host" and the saved host's row.
        press(*app, QStringLiteral("Master password"));
        app->type(QString::fromStdString(kPasswordUtf8));
        app->key(QStringLiteral("Return"));
        ASSERT_TRUE(
            shotUntil(theme + QStringLiteral("-2-hosts"),
                      [&](const QImage& i) { return accentIn(i, QRect(width() - 170, 20, 165, 52)) > 1500; }))
            << theme.toStdString() << ": the hosts destination with \"Add host\"";
        EXPECT_GE(inkContrast(last, QRect(64, 202, 60, 18), page), 7.0)
            << theme.toStdString() << ": the host's name";

        // The row's terminal button connects. The first time the key is unknown: the panel
        // asks, and "Accept and pin" opens the terminal; the second time it opens at once.
        press(*app, QStringLiteral("Connect to fixture"));
        if (dark) {
            ASSERT_TRUE(shotUntil(theme + QStringLiteral("-3-host-key"), [&](const QImage& i) {
                return accentIn(i, content) > 2500;
            })) << "the host-key panel with its primary button";
            press(*app, QStringLiteral("Accept and pin"));
        }
        // The shell's prompt in the terminal's first lines, on the terminal's background.
        const QRect lines(12, 56, width() - 40, 44);
        ASSERT_TRUE(shotUntil(theme + QStringLiteral("-4-terminal"),
                              [&](const QImage& i) {
                                  return accentIn(i, content) < 1000 &&
                                         inkContrast(i, lines, i.pixelColor(8, 120)) >= 4.5;
                              }))
            << theme.toStdString() << ": the remote shell's first lines";

        // Settings: its title readable on the theme's page, and the page scrolled down to the
        // terminal section.
        press(*app, QStringLiteral("Settings"));
        ASSERT_TRUE(shotUntil(theme + QStringLiteral("-5-settings"),
                              [&](const QImage& i) {
                                  return i.pixelColor(5, 5) == page &&
                                         inkContrast(i, QRect(16, 26, 100, 30), page) >= 7.0;
                              }))
            << theme.toStdString() << ": the settings' title";
        app->xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                  QString::number(width() / 2), QStringLiteral("400")});
        for (int screenful = 6; screenful <= 9; ++screenful) {
            for (int i = 0; i < 8; ++i) app->xdo({QStringLiteral("click"), QStringLiteral("5")});
            EXPECT_TRUE(shotUntil(theme + QStringLiteral("-%1-settings").arg(screenful),
                                  [&](const QImage& i) { return i.pixelColor(5, 400) == page; }))
                << theme.toStdString() << ": the settings page, scrolled";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowWindowTest, ::testing::Values(800, 420),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace

// Cold starts with a stored theme: the lock screen's first frame is already in that theme,
// its "Unlock" title readable against its background, start after start.
#include "models/json.h"
#include "real_window_test.h"
#include "screen_pixels.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// The title's row of the lock screen at 1280 pixels: the page's centred 420-pixel column,
// 140 pixels from the top (margin, back button's room, wordmark and their gaps).
const QRect kTitleBox(430, 136, 200, 40);

struct TitleInk {
    QColor background, ink;
    bool found = false;
};

// The background beside the title and the title pixel that stands out most from it.
TitleInk titleInk(const QString& shot) {
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    TitleInk out;
    if (image.isNull()) return out;
    out.background = image.pixelColor(kTitleBox.right() + 60, kTitleBox.top());
    double best = 1.0;
    for (int y = kTitleBox.top(); y <= kTitleBox.bottom(); ++y)
        for (int x = kTitleBox.left(); x <= kTitleBox.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double k = contrast(c, out.background);
            if (k > best) {
                best = k;
                out.ink = c;
            }
        }
    out.found = out.ink.isValid();
    return out;
}

class ThemeRestartTest : public RealWindowTest {
  protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        server.setCapabilities(false, false);
    }
    void storeTheme(const QString& mode) {
        QDir().mkpath(app->dataFolder());
        QFile settings(QDir(app->dataFolder()).filePath(QStringLiteral("settings.json")));
        QJsonObject doc;
        if (settings.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(settings.readAll()).object();
        settings.close();
        doc[QStringLiteral("server_url")] = server.url();
        doc[QStringLiteral("theme_mode")] = mode;
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    }
    // Starts the application and photographs it until the lock screen's title is drawn;
    // returns the first such shot.
    QString firstLockScreen(const QString& name) {
        app->start();
        EXPECT_FALSE(app->waitForWindow(QStringLiteral("Halvo"), 30).isEmpty());
        QString shot;
        const bool shown = waitUntil(
            [&] {
                shot = app->shot(name);
                const TitleInk t = titleInk(shot);
                // Any ink at all: the title has been painted, in whatever colours.
                return t.found && contrast(t.ink, t.background) > 1.1;
            },
            60s);
        EXPECT_TRUE(shown) << "the lock screen's title never showed (" << name.toStdString() << ")";
        return shot;
    }
};

TEST_F(ThemeRestartTest, TheLockScreenOpensInTheStoredThemeOnEveryColdStart) {
    storeTheme(QStringLiteral("dark"));
    const QString window = openWindow();
    ASSERT_FALSE(window.isEmpty());
    createAccount("theme-restart@example.com", kPassword);
    if (HasFatalFailure()) return;

    // The stored theme used to land some time after the first screen was built, leaving the
    // title in the light theme's ink on the dark page; every start has to be right at once.
    for (int start = 1; start <= 5; ++start) {
        app->stop();
        const QString shot = firstLockScreen(QStringLiteral("theme-restart-dark-%1").arg(start));
        const TitleInk t = titleInk(shot);
        EXPECT_LT(t.background.lightness(), 40) << "start " << start << ": the page is not dark";
        EXPECT_GE(contrast(t.ink, t.background), 7.0)
            << "start " << start << ": \"Unlock\" in " << t.ink.name().toStdString() << " on "
            << t.background.name().toStdString();
    }

    // And the light theme, stored while the application is closed.
    app->stop();
    storeTheme(QStringLiteral("light"));
    const QString shot = firstLockScreen(QStringLiteral("theme-restart-light"));
    const TitleInk t = titleInk(shot);
    EXPECT_GT(t.background.lightness(), 220) << "the page is not light";
    EXPECT_GE(contrast(t.ink, t.background), 7.0)
        << "\"Unlock\" in " << t.ink.name().toStdString() << " on " << t.background.name().toStdString();
}

}  // namespace
